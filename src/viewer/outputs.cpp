#include "viewer/outputs.h"

#include <utility>

namespace qv {

void ViewerOutputs::set_status(std::string state, std::string detail) {
  status_.set(Status{std::move(state), std::move(detail)});
}

ViewerSnapshot ViewerOutputs::snapshot() const {
  ViewerSnapshot snap;
  Status status = status_.get();
  snap.model = status.state.empty() ? "missing" : std::move(status.state);
  snap.detail = std::move(status.detail);
  if (auto stats = stats_.get()) snap.stats = *stats;
  return snap;
}

void ViewerOutputs::publish_stats(Stats stats) { stats_.set(stats); }

void ViewerOutputs::store_verdict(const std::string& key, ViewerVerdict verdict) {
  verdicts_.with([&](std::unordered_map<std::string, ViewerVerdict>& map) {
    if (map.size() >= VERDICT_CACHE_LIMIT) map.clear();
    map.insert_or_assign(key, std::move(verdict));
  });
}

std::optional<ViewerVerdict> ViewerOutputs::verdict(const std::string& key) const {
  return verdicts_.with([&](const std::unordered_map<std::string, ViewerVerdict>& map) -> std::optional<ViewerVerdict> {
    auto it = map.find(key);
    if (it == map.end()) return std::nullopt;
    return it->second;
  });
}

}  // namespace qv
