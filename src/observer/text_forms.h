// Word forms of window texts, names and keywords: lower-casing, trimming,
// word and alphanumeric runs, title words, and the browser test by app name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace qv {

// The full default lower-case mapping of the whole text (final sigma included).
std::string lower_text(std::string_view s);
// Appends lower_text(s) to out.
void append_lower_text(std::string& out, std::string_view s);
// The text with Unicode white space removed at both ends.
std::string_view trim_space(std::string_view s);
// The non-empty pieces between runs of Unicode white space.
std::vector<std::string_view> split_words(std::string_view s);
// Number of Unicode scalar values.
size_t char_count(std::string_view s);
// The first n characters (never splits a character).
std::string_view cut_chars(std::string_view s, size_t n);
// An ASCII letter or digit, or from U+00AA on an Alphabetic or numeric character.
bool is_alnum_char(char32_t c);
bool is_space_char(char32_t c);

// The maximal runs of alphanumeric characters, in order.
std::vector<std::string> alnum_words(std::string_view s);

namespace detail {
// Decodes the non-ASCII scalar value at i and moves i past it (ill-formed
// bytes read as U+FFFD, as ICU's conversions read them).
char32_t decode_multibyte(std::string_view s, size_t& i);
inline char32_t next_char(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  return decode_multibyte(s, i);
}
inline bool ascii_alnum(unsigned char b) {
  return (b >= '0' && b <= '9') || (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z');
}
}  // namespace detail

// Calls f(run) for every maximal run of alphanumeric characters, in order.
template <class F>
void for_each_alnum_run(std::string_view s, F&& f) {
  size_t i = 0, start = 0;
  bool in_run = false;
  while (i < s.size()) {
    size_t at = i;
    char32_t c = detail::next_char(s, i);
    bool a = c < 0x80 ? detail::ascii_alnum(static_cast<unsigned char>(c)) : is_alnum_char(c);
    if (a && !in_run) {
      start = at;
      in_run = true;
    } else if (!a && in_run) {
      f(s.substr(start, at - start));
      in_run = false;
    }
  }
  if (in_run) f(s.substr(start));
}
// Calls f(word) for every non-empty piece between runs of Unicode white
// space, in order (the words of split_words).
template <class F>
void for_each_word(std::string_view s, F&& f) {
  size_t i = 0, start = 0;
  bool in_word = false;
  while (i < s.size()) {
    size_t at = i;
    auto b = static_cast<unsigned char>(s[i]);
    bool sp;
    if (b < 0x80) {
      ++i;
      sp = b == ' ' || (b >= 0x09 && b <= 0x0D);
    } else {
      sp = is_space_char(detail::decode_multibyte(s, i));
    }
    if (!sp && !in_word) {
      start = at;
      in_word = true;
    } else if (sp && in_word) {
      f(s.substr(start, at - start));
      in_word = false;
    }
  }
  if (in_word) f(s.substr(start));
}
// The per-word filter of title_words: at least 3 bytes and not a stop word.
bool collect_title_words(std::string_view lowered_word);
// The distinct alnum_words of the lower-cased text that pass collect_title_words.
std::unordered_set<std::string> title_words(std::string_view s);
// " w1 w2 ... " of the lower-cased text: a substring test on two of these is a
// whole-word phrase test.
std::string spaced_words(std::string_view s);
// The text without its non-alphanumeric characters (case kept).
std::string alnum_only(std::string_view s);

bool is_browser(std::string_view app);

}  // namespace qv
