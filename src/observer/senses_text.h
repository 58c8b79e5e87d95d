// Unicode helpers of the observer's senses: UTF-8 repair, cuts that never split
// a character, Unicode white space and full lower-casing.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view s);
// Unicode scalar values in valid UTF-8 text.
size_t utf8_length(std::string_view s);
// The first / last n characters of valid UTF-8 text.
std::string utf8_first(std::string_view s, size_t n);
std::string utf8_last(std::string_view s, size_t n);
// The longest prefix of valid UTF-8 text that fits in units UTF-16 code units.
std::string utf8_first_utf16(std::string_view s, size_t units);
// The Unicode White_Space property.
bool is_unicode_space(char32_t c);
// Valid UTF-8 text without Unicode white space at both ends.
std::string trim_unicode(std::string_view s);
// The non-empty pieces of valid UTF-8 text between runs of Unicode white space.
std::vector<std::string_view> split_unicode_space(std::string_view s);
// Full Unicode lower-casing (language-neutral) of valid UTF-8 text.
std::string lower_unicode(std::string_view s);

}  // namespace qv
