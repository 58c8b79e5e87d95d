// Stands in for the on-device viewer until it is built: the queue is closed
// and the viewer reports "missing".
#include "core/services.h"

namespace qv {

ViewerSender start_viewer(const std::filesystem::path&, const std::filesystem::path&) {
  auto q = std::make_shared<ViewerQueue>();
  q->close();
  return q;
}

ViewerSnapshot viewer_snapshot() { return ViewerSnapshot{"missing", "", {}}; }

}  // namespace qv
