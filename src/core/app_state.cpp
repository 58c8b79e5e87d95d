#include "core/app_state.h"

#include <algorithm>

namespace qv {

std::atomic<bool> TOKEN_REJECTED{false};
Guarded<std::string> TOKEN_REFUSAL;
Guarded<std::optional<Versions>> LATEST_VERSIONS;
std::atomic<bool> BRIDGE_OBSERVING{false};
std::atomic<bool> BRIDGE_PORT_TAKEN{false};
std::atomic<uint64_t> BRIDGE_THROTTLED{0};

std::vector<std::string> live_claim_ids(const AppState& s) {
  std::vector<std::string> ids;
  for (const auto& [id, c] : s.claims)
    if (c.started && !c.busy) ids.push_back(id);
  std::sort(ids.begin(), ids.end());
  return ids;
}

void drop_old_places(Places& places, uint64_t now) {
  if (now == 0) return;
  std::erase_if(places, [now](const auto& kv) {
    uint64_t last = kv.second.last_at;
    return now > last && now - last > PLACE_KEEP_SECS;
  });
}

}  // namespace qv
