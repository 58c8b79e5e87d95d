#include "senses/desktop_connection.h"

namespace qv {

DesktopReader* DesktopConnection::reader() {
  if (!reader_) {
    uint64_t now = clock_.monotonic_millis();
    if (tried_at_ && now - *tried_at_ < DESKTOP_RETRY_MS) return nullptr;
    tried_at_ = now;
    reader_ = opener_.open();
  }
  return reader_.get();
}

}  // namespace qv
