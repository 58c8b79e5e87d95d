// The viewer's only outputs: its status word and detail, its agreement
// statistics and its verdict cache by window key, each under a small lock of
// its own (taken, if ever under the state lock, after it). One per process in
// the program, which owns it and hands it in (App::viewer and the viewer's
// start); tests make a fresh one.
#pragma once

#include <optional>
#include <string>
#include <unordered_map>

#include "base/guarded.h"
#include "core/viewer_queue.h"
#include "viewer/judge.h"

namespace qv {

class ViewerOutputs {
 public:
  void set_status(std::string state, std::string detail);
  // The status ("missing" while none was set) and the statistics (all zero
  // while none were published).
  ViewerSnapshot snapshot() const;

  // The statistics as the viewer thread read them at its start.
  void publish_stats(Stats stats);
  // Runs f on the statistics under their lock; all zero first when none were
  // published.
  template <class F>
  void update_stats(F&& f) {
    stats_.with([&](std::optional<Stats>& s) {
      if (!s) s = Stats{};
      f(*s);
    });
  }

  // Emptied whole when a store finds VERDICT_CACHE_LIMIT verdicts.
  void store_verdict(const std::string& key, ViewerVerdict verdict);
  std::optional<ViewerVerdict> verdict(const std::string& key) const;

 private:
  struct Status {
    std::string state;
    std::string detail;
  };
  Guarded<Status> status_;
  Guarded<std::optional<Stats>> stats_;
  Guarded<std::unordered_map<std::string, ViewerVerdict>> verdicts_;
};

}  // namespace qv
