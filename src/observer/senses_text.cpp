#include "observer/senses_text.h"

#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace qv {

namespace {

// Decodes one character of valid UTF-8 at s[i]; advances i.
char32_t next_char(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  i = static_cast<size_t>(pos);
  return c < 0 ? 0xFFFD : static_cast<char32_t>(c);
}

}  // namespace

std::string valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t start = i;
    UChar32 c;
    int32_t pos = static_cast<int32_t>(i);
    U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
    i = static_cast<size_t>(pos);
    if (c < 0) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

size_t utf8_length(std::string_view s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

std::string utf8_first(std::string_view s, size_t n) {
  size_t i = 0, count = 0;
  while (i < s.size() && count < n) {
    next_char(s, i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::string utf8_last(std::string_view s, size_t n) {
  size_t total = utf8_length(s);
  if (total <= n) return std::string(s);
  size_t skip = total - n, i = 0;
  while (skip > 0 && i < s.size()) {
    next_char(s, i);
    --skip;
  }
  return std::string(s.substr(i));
}

std::string utf8_first_utf16(std::string_view s, size_t units) {
  size_t i = 0, used = 0;
  while (i < s.size()) {
    size_t before = i;
    char32_t c = next_char(s, i);
    size_t w = c > 0xFFFF ? 2 : 1;
    if (used + w > units) return std::string(s.substr(0, before));
    used += w;
  }
  return std::string(s);
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string trim_unicode(std::string_view s) {
  size_t i = 0, first = s.size(), last = 0;
  while (i < s.size()) {
    size_t start = i;
    if (!is_unicode_space(next_char(s, i))) {
      if (first == s.size()) first = start;
      last = i;
    }
  }
  return first == s.size() ? std::string() : std::string(s.substr(first, last - first));
}

std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0, piece = std::string_view::npos;
  while (i < s.size()) {
    size_t start = i;
    bool space = is_unicode_space(next_char(s, i));
    if (space) {
      if (piece != std::string_view::npos) out.push_back(s.substr(piece, start - piece));
      piece = std::string_view::npos;
    } else if (piece == std::string_view::npos) {
      piece = start;
    }
  }
  if (piece != std::string_view::npos) out.push_back(s.substr(piece));
  return out;
}

std::string lower_unicode(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s) ascii = ascii && c < 0x80;
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  int32_t n16 = 0;
  u_strFromUTF8(nullptr, 0, &n16, s.data(), static_cast<int32_t>(s.size()), &err);
  std::u16string in(static_cast<size_t>(n16), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8(in.data(), n16, nullptr, s.data(), static_cast<int32_t>(s.size()), &err);
  if (U_FAILURE(err)) return std::string(s);
  std::u16string low(in.size() * 3 + 1, u'\0');
  err = U_ZERO_ERROR;
  int32_t nlow = u_strToLower(low.data(), static_cast<int32_t>(low.size()), in.data(), n16, "", &err);
  if (U_FAILURE(err)) return std::string(s);
  int32_t n8 = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(nullptr, 0, &n8, low.data(), nlow, &err);
  std::string out(static_cast<size_t>(n8), '\0');
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), n8, nullptr, low.data(), nlow, &err);
  return U_FAILURE(err) ? std::string(s) : out;
}

}  // namespace qv
