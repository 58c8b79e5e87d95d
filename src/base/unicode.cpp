#include "base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <climits>

namespace qv {

namespace {

int32_t icu_length(std::string_view s) { return static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX)); }
const uint8_t* icu_bytes(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

}  // namespace

// ---- Decoding and validation ----

char32_t detail::utf8_next_multibyte(std::string_view s, size_t& i) {
  auto pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT_OR_FFFD(icu_bytes(s), pos, icu_length(s), c);
  i = static_cast<size_t>(pos);
  return static_cast<char32_t>(c);
}

size_t utf8_prev(std::string_view s, size_t i) {
  auto pos = static_cast<int32_t>(i);
  U8_BACK_1(icu_bytes(s), 0, pos);
  return static_cast<size_t>(pos);
}

size_t utf8_valid_length(std::string_view s, size_t i) {
  auto pos = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(icu_bytes(s), pos, icu_length(s), c);
  return c < 0 ? 0 : static_cast<size_t>(pos) - i;
}

bool utf8_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_valid_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t len = utf8_valid_length(s, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      utf8_next(s, i);
    } else {
      out.append(s.substr(i, len));
      i += len;
    }
  }
  return out;
}

void utf8_append(std::string& out, char32_t c) {
  char buf[U8_MAX_LENGTH];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(buf, n, U8_MAX_LENGTH, static_cast<UChar32>(c), error);
  if (error) {
    out += "\xEF\xBF\xBD";
    return;
  }
  out.append(buf, static_cast<size_t>(n));
}

// ---- White space ----

bool detail::is_unicode_space_beyond_ascii(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim_unicode(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    size_t next = b;
    if (!is_unicode_space(utf8_next(s, next))) break;
    b = next;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = utf8_prev(s, e);
    size_t k = start;
    if (!is_unicode_space(utf8_next(s, k))) break;
    e = start;
  }
  return s.substr(b, e - b);
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_word(s, [&](std::string_view w) { out.push_back(w); });
  return out;
}

// ---- Lower-casing ----

namespace {

void append_icu_lower(std::string& out, std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), icu_length(s)));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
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
    char32_t c = detail::utf8_next_multibyte(piece, i);
    if (c == 0x130 || c == 0x3A3) {
      out.resize(mark);
      return false;
    }
    char buf[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, u_tolower(static_cast<UChar32>(c)));
    out.append(buf, static_cast<size_t>(n));
  }
  return true;
}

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

void append_lower_char(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
    return;
  }
  UChar src[2];
  int32_t n = 0;
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  UChar dst[16];
  UErrorCode err = U_ZERO_ERROR;
  int32_t m = u_strToLower(dst, 16, src, n, "", &err);
  if (U_FAILURE(err) || m > 16) {
    utf8_append(out, c);
    return;
  }
  for (int32_t i = 0; i < m;) {
    UChar32 cp;
    U16_NEXT(dst, i, m, cp);
    utf8_append(out, static_cast<char32_t>(cp));
  }
}

std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  size_t i = 0;
  icu::UnicodeString first(static_cast<UChar32>(utf8_next(s, i)));
  first.toUpper(icu::Locale::getRoot());
  std::string out;
  first.toUTF8String(out);
  out.append(s.substr(i));
  return out;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// ---- Lengths and cuts ----

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) utf8_next(s, i);
  return n;
}

std::string_view cut_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) utf8_next(s, i);
  return s.substr(0, i);
}

std::string_view last_chars(std::string_view s, size_t n) {
  size_t i = s.size();
  for (size_t k = 0; k < n && i > 0; ++k) i = utf8_prev(s, i);
  return s.substr(i);
}

std::string_view cut_utf16_units(std::string_view s, size_t units) {
  size_t i = 0, used = 0;
  while (i < s.size()) {
    size_t before = i;
    size_t w = utf8_next(s, i) > 0xFFFF ? 2 : 1;
    if (used + w > units) return s.substr(0, before);
    used += w;
  }
  return s;
}

}  // namespace qv
