#include "observer/text_forms.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "observer/outside_names.h"

namespace qv {

namespace {

using detail::ascii_alnum;
using detail::next_char;

void append_icu_lower(std::string& out, std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX))));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

}  // namespace

char32_t detail::decode_multibyte(std::string_view s, size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  int32_t len = static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX));
  UChar32 c;
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), pos, len, c);
  i = static_cast<size_t>(pos);
  return static_cast<char32_t>(c);
}

bool is_alnum_char(char32_t c) {
  if (c < 0x80) return ascii_alnum(static_cast<unsigned char>(c));
  if (c < 0xAA) return false;
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_space_char(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

namespace {

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(buf, static_cast<size_t>(n));
}

// Lowers a piece with the simple per-character mapping, which equals the
// full default mapping for every character but U+0130 (which becomes two) and
// capital sigma (which looks at its neighbours); false for such a piece.
bool append_simple_lower(std::string& out, std::string_view piece) {
  size_t mark = out.size();
  size_t i = 0;
  while (i < piece.size()) {
    auto b = static_cast<unsigned char>(piece[i]);
    if (b < 0x80) {
      out.push_back((b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t c = detail::decode_multibyte(piece, i);
    if (c == 0x130 || c == 0x3A3) {
      out.resize(mark);
      return false;
    }
    append_utf8(out, u_tolower(static_cast<UChar32>(c)));
  }
  return true;
}

}  // namespace

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

void append_lower_text(std::string& out, std::string_view s) {
  // White space is neither cased nor case-ignorable, so it bounds every
  // context of the mapping (final sigma): pieces between ASCII white space are
  // lowered on their own, and only those that need ICU's full mapping get it.
  // Runs of ASCII are lowered in bulk; a piece is only looked at character by
  // character from its first non-ASCII byte on.
  const size_t n = s.size();
  size_t i = 0;
  size_t resume = 0;  // where the current stretch began: 0 or just past a piece
  while (i < n) {
    size_t j = i;
    while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    if (j > i) {
      size_t o = out.size();
      out.resize(o + (j - i));
      char* d = out.data() + o;
      for (size_t k = i; k < j; ++k) {
        char c = s[k];
        d[k - i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      }
      i = j;
      if (i == n) break;
    }
    // The piece holding this non-ASCII byte: back to the last ASCII white
    // space (all ASCII so far, so output and input lengths agree), on to the next.
    size_t start = i;
    while (start > resume && !ascii_space(s[start - 1])) --start;
    size_t end = i;
    while (end < n && !ascii_space(s[end])) ++end;
    size_t mark = out.size() - (i - start);
    if (!append_simple_lower(out, s.substr(i, end - i))) {
      out.resize(mark);
      append_icu_lower(out, s.substr(start, end - start));
    }
    i = end;
    resume = end;
  }
}

std::string lower_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_lower_text(out, s);
  return out;
}

std::string_view trim_space(std::string_view s) {
  size_t i = 0;
  size_t first = s.size();
  while (i < s.size()) {
    size_t at = i;
    if (!is_space_char(next_char(s, i))) {
      first = at;
      break;
    }
  }
  if (first == s.size()) return s.substr(s.size());
  size_t end = s.size();
  while (end > first) {
    size_t start = end - 1;
    while (start > first && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t k = start;
    if (!is_space_char(next_char(s, k))) break;
    end = start;
  }
  return s.substr(first, end - first);
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_word(s, [&](std::string_view w) { out.push_back(w); });
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    next_char(s, i);
    ++n;
  }
  return n;
}

std::string_view cut_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) next_char(s, i);
  return s.substr(0, i);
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

bool is_browser(std::string_view app) {
  std::string lower = lower_text(app);
  for (auto piece : BROWSER_NAMES)
    if (lower.find(piece) != std::string::npos) return true;
  return false;
}

}  // namespace qv
