// The program's one home for Unicode text rules, over ICU: UTF-8 decoding
// and validation, repair of ill-formed sequences, white space, trimming,
// full lower-casing, and cuts that never split a character.
//
// Ill-formed UTF-8 (stray continuation bytes, overlong forms, encoded
// surrogates, values past U+10FFFF, cut sequences) reads as U+FFFD, one for
// each maximal ill-formed part, as ICU's conversions read it. Noncharacters
// are valid scalar values and read as themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// ---- Decoding and validation ----

namespace detail {
char32_t utf8_next_multibyte(std::string_view s, size_t& i);
}  // namespace detail

// The scalar value at byte i (i < s.size()); moves i past it.
inline char32_t utf8_next(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return detail::utf8_next_multibyte(s, i);
}
// The scalar value at byte i and its length in bytes.
inline std::pair<char32_t, size_t> utf8_decode(std::string_view s, size_t i) {
  size_t at = i;
  char32_t c = utf8_next(s, at);
  return {c, at - i};
}
// The start of the scalar value that ends at byte i (0 < i <= s.size()).
size_t utf8_prev(std::string_view s, size_t i);
// The length of the well-formed sequence at byte i, or 0 when none starts there.
size_t utf8_valid_length(std::string_view s, size_t i);
bool utf8_valid(std::string_view s);
// s with every ill-formed part replaced by U+FFFD.
std::string valid_utf8(std::string_view s);
// Appends the UTF-8 form of a scalar value.
void utf8_append(std::string& out, char32_t c);

// ---- White space ----

namespace detail {
bool is_unicode_space_beyond_ascii(char32_t c);
}  // namespace detail

// Unicode's White_Space property.
inline bool is_unicode_space(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  // Outside these bounds only U+0085 and U+00A0 are white space: most text
  // never needs the property lookup.
  if (c < 0x1680 || c > 0x3000) return c == 0x85 || c == 0xA0;
  return detail::is_unicode_space_beyond_ascii(c);
}
// s without Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s);

// Calls f(run) for every maximal run of scalar values that keep(c) accepts,
// in order.
template <class Keep, class F>
void for_each_run(std::string_view s, Keep&& keep, F&& f) {
  size_t i = 0, start = 0;
  bool in_run = false;
  while (i < s.size()) {
    size_t at = i;
    bool k = keep(utf8_next(s, i));
    if (k && !in_run) {
      start = at;
      in_run = true;
    } else if (!k && in_run) {
      f(s.substr(start, at - start));
      in_run = false;
    }
  }
  if (in_run) f(s.substr(start));
}
// Calls f(word) for every non-empty piece between runs of Unicode white
// space, in order.
template <class F>
void for_each_word(std::string_view s, F&& f) {
  for_each_run(s, [](char32_t c) { return !is_unicode_space(c); }, f);
}
// The words of for_each_word.
std::vector<std::string_view> split_words(std::string_view s);

// ---- Lower-casing ----

// The full default lower-case mapping of the whole text (language-neutral,
// final sigma and U+0130 included).
std::string lower_text(std::string_view s);
// Appends lower_text(s) to out.
void append_lower_text(std::string& out, std::string_view s);
// The full lower-case mapping of one scalar value on its own, without
// looking at its neighbours (capital sigma always becomes U+03C3).
void append_lower_char(std::string& out, char32_t c);
// The text with its first scalar value upper-cased (full mapping), the rest kept.
std::string upper_first(std::string_view s);
// ASCII classes of one byte (protocol texts, host names, keys).
constexpr bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool ascii_alnum(char c) { return ascii_letter(c) || ascii_digit(c); }
// ASCII letters lowered, every other byte kept (protocol texts, host names).
constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string ascii_lower(std::string_view s);
// Equal but for the case of ASCII letters (header names and values).
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}
constexpr bool ascii_istarts_with(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && ascii_iequals(s.substr(0, prefix.size()), prefix);
}

// ---- Lengths and cuts ----

// The number of scalar values.
size_t char_count(std::string_view s);
// The first / last n scalar values.
std::string_view cut_chars(std::string_view s, size_t n);
std::string_view last_chars(std::string_view s, size_t n);
// The longest prefix that fits in units UTF-16 code units.
std::string_view cut_utf16_units(std::string_view s, size_t units);

}  // namespace qv
