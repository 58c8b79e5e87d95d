// The text a window gives: place keys, the matcher's word and address
// handling, and redaction. Input: app, address, title and screen text
// separated by 0x01 bytes, repaired to valid UTF-8 as every sense delivers
// it. Whatever goes into a file or a server body must be valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/unicode.h"
#include "recognition/addresses.h"
#include "recognition/place_keys.h"
#include "recognition/text_forms.h"
#include "recognition/window_text.h"

namespace {

void must_be_utf8(std::string_view what, std::string_view s) {
  if (qv::utf8_valid(s)) return;
  std::fprintf(stderr, "%.*s is not valid UTF-8\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> f;
  for (size_t i = 0; f.size() < 3;) {
    size_t sep = in.find('\x01', i);
    f.push_back(qv::valid_utf8(in.substr(i, sep == std::string_view::npos ? sep : sep - i)));
    if (sep == std::string_view::npos) break;
    i = sep + 1;
    if (f.size() == 3) f.push_back(qv::valid_utf8(in.substr(i)));
  }
  f.resize(4);
  const std::string &app = f[0], &url = f[1], &title = f[2], &screen = f[3];

  for (bool browser : {false, true})
    if (auto key = qv::place_key(app, url, title, browser)) {
      must_be_utf8("place key", *key);
      (void)qv::address_matches(url, url, *key);
    }
  must_be_utf8("counters removed", qv::remove_counters(title));

  std::string lowered;
  std::string redacted = qv::redact_screen_text(screen, &lowered);
  must_be_utf8("redacted text", redacted);
  if (lowered != qv::lower_text(redacted)) {
    std::fprintf(stderr, "lowered copy differs from the lowered redaction\n");
    std::abort();
  }

  must_be_utf8("lowered title", qv::lower_text(title));
  must_be_utf8("trimmed title", qv::trim_unicode(title));
  must_be_utf8("title cut", qv::cut_utf16_units(title, 511));
  must_be_utf8("screen text cut", qv::cut_chars(screen, 300));
  must_be_utf8("screen text end", qv::last_chars(screen, 300));
  must_be_utf8("spaced words", qv::spaced_words(title));
  for (const auto& w : qv::title_words(title)) must_be_utf8("title word", w);
  std::string normalized = qv::normalize_address(url);
  must_be_utf8("address", normalized);
  std::string host = qv::address_host(normalized);
  (void)qv::address_path(normalized, host);
  (void)qv::address_matches(title, url, std::nullopt);
  return 0;
}
