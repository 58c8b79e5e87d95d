// Small text helpers shared by the core.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qv {

// True for the code points of Unicode's White_Space property.
constexpr bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// s without leading and trailing Unicode white space (s is UTF-8).
std::string_view trim_unicode(std::string_view s);

// a + b, or the largest value instead of wrapping.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace qv
