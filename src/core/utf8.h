// Small UTF-8 walking helpers. A byte that does not start a valid sequence
// reads as U+FFFD of length one, so no walk can run past the end or stall.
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
// The length of the valid sequence at byte i, or 0 when none starts there.
inline size_t utf8_valid_length(std::string_view s, size_t i) {
  auto [cp, len] = utf8_decode(s, i);
  return cp == 0xFFFD && len == 1 && static_cast<unsigned char>(s[i]) >= 0x80 ? 0 : len;
}
// Unicode's White_Space property.
bool is_unicode_white_space(char32_t cp);

}  // namespace qv
