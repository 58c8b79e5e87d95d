// The address reader: whatever it accepts with an authority is the same
// origin as itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)qv::is_https_address(text);
  auto u = qv::parse_url(text);
  if (!u) return 0;
  (void)qv::effective_port(*u);
  if (u->has_authority && !qv::same_origin(*u, *u)) std::abort();
  return 0;
}
