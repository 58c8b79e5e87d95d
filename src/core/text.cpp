#include "core/text.h"

#include "core/utf8.h"

namespace qv {

std::string_view trim_unicode(std::string_view s) {
  size_t b = 0;
  while (b < s.size()) {
    auto [cp, len] = utf8_decode(s, b);
    if (!is_unicode_space(cp)) break;
    b += len;
  }
  size_t e = s.size();
  while (e > b) {
    size_t start = utf8_prev(s, e);
    if (!is_unicode_space(utf8_decode(s, start).first)) break;
    e = start;
  }
  return s.substr(b, e - b);
}

}  // namespace qv
