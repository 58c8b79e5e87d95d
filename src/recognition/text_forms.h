// Word forms of window texts, names and keywords: alphanumeric runs, title
// words, compact forms, and the browser test by app name.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/unicode.h"

namespace qv {

// An ASCII letter or digit, or from U+00AA on an Alphabetic or numeric character.
bool is_alnum_char(char32_t c);

// The maximal runs of alphanumeric characters, in order.
std::vector<std::string> alnum_words(std::string_view s);

// Calls f(run) for every maximal run of alphanumeric characters, in order.
template <class F>
void for_each_alnum_run(std::string_view s, F&& f) {
  for_each_run(
      s, [](char32_t c) { return c < 0x80 ? ascii_alnum(static_cast<char>(c)) : is_alnum_char(c); },
      f);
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

// Whether needle occurs in hay.
inline bool contains(std::string_view hay, std::string_view needle) { return hay.find(needle) != std::string_view::npos; }

// The pieces between the bytes sep, empty ones included.
std::vector<std::string_view> split_at(std::string_view s, char sep);

bool is_browser(std::string_view app);

}  // namespace qv
