#include "recognition/text_forms.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <array>

#include "recognition/outside_names.h"

namespace qv {


bool is_alnum_char(char32_t c) {
  if (c < 0x80) return ascii_alnum(static_cast<char>(c));
  if (c < 0xAA) return false;
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

std::vector<std::string> alnum_words(std::string_view s) {
  std::vector<std::string> out;
  for_each_alnum_run(s, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

bool collect_title_words(std::string_view w) {
  if (w.size() < 3 || w.size() > 11) return w.size() >= 3;
  // Probed for every word of every window text: the stop words by length, so
  // a word meets only the few of its own length.
  static const auto by_length = [] {
    std::array<std::vector<std::string_view>, 12> t;
    for (auto s : STOP_WORDS)
      if (s.size() < t.size()) t[s.size()].push_back(s);
    return t;
  }();
  for (auto s : by_length[w.size()])
    if (s[0] == w[0] && s == w) return false;
  return true;
}

std::unordered_set<std::string> title_words(std::string_view s) {
  std::unordered_set<std::string> out;
  std::string lower = lower_text(s);
  for_each_alnum_run(lower, [&](std::string_view w) {
    if (collect_title_words(w)) out.emplace(w);
  });
  return out;
}

std::string spaced_words(std::string_view s) {
  std::string lower = lower_text(s);
  std::string out = " ";
  bool first = true;
  for_each_alnum_run(lower, [&](std::string_view w) {
    if (!first) out.push_back(' ');
    out.append(w);
    first = false;
  });
  out.push_back(' ');
  return out;
}

std::string alnum_only(std::string_view s) {
  std::string out;
  for_each_alnum_run(s, [&](std::string_view w) { out.append(w); });
  return out;
}

std::vector<std::string_view> split_at(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) return out;
    start = p + 1;
  }
}

bool is_browser(std::string_view app) {
  std::string lower = lower_text(app);
  for (auto piece : BROWSER_NAMES)
    if (lower.find(piece) != std::string::npos) return true;
  return false;
}

}  // namespace qv
