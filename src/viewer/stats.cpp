#include "viewer/stats.h"

#include "viewer/judge.h"

namespace qv {

Stats load_viewer_stats(Files& files, const std::filesystem::path& dir) {
  auto bytes = files.read(dir / VIEWER_STATS_FILE);
  if (!bytes) return Stats{};
  auto s = json::parse<Stats>(*bytes);
  return s ? *s : Stats{};
}

std::string stats_text(const Stats& s) { return json::to_json(s).dump(2); }

void save_viewer_stats(Files& files, const std::filesystem::path& dir, const Stats& s) {
  // Creating the folder is start-up's business; without it the write fails
  // and the counters stay in memory until the next save.
  (void)files.replace(dir / VIEWER_STATS_FILE, stats_text(s));
}

void compare_with_ai(Files& files, ViewerOutputs& viewer, const std::filesystem::path& data_dir, const std::string& key,
                     const std::optional<std::string>& ai_space_id) {
  auto verdict = viewer.verdict(key);
  if (!verdict) return;
  const auto& mine = verdict->space_id;
  viewer.update_stats([&](Stats& s) {
    if (mine && !ai_space_id) {
      ++s.viewer_only;
    } else if (mine && ai_space_id) {
      if (*mine == *ai_space_id)
        ++s.agree;
      else
        ++s.disagree;
    } else if (!mine && ai_space_id) {
      ++s.ai_only;
    }
    save_viewer_stats(files, data_dir, s);
  });
}

}  // namespace qv
