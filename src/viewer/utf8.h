// Small UTF-8 walking helpers for the viewer's text handling. A byte that does
// not start a valid sequence reads as U+FFFD of length one, so no walk can
// run past the end or stall.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qv {

// The scalar value at byte i and its length in bytes.
std::pair<char32_t, size_t> utf8_decode(std::string_view s, size_t i);
// The start of the scalar value that ends at byte i (i > 0).
size_t utf8_prev(std::string_view s, size_t i);
// The first n scalar values of s.
std::string_view utf8_prefix(std::string_view s, size_t n);
void utf8_append(std::string& out, char32_t cp);
bool utf8_valid(std::string_view s);
// Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);

}  // namespace qv
