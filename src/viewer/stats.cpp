#include "viewer/stats.h"

#include "core/files.h"

namespace qv {

Stats load_viewer_stats(const std::filesystem::path& dir) {
  auto bytes = read_file(dir / VIEWER_STATS_FILE);
  if (!bytes) return Stats{};
  auto s = json::parse<Stats>(*bytes);
  return s ? *s : Stats{};
}

std::string stats_text(const Stats& s) { return json::to_json(s).dump(2); }

void save_viewer_stats(const std::filesystem::path& dir, const Stats& s) {
  // Creating the folder is start-up's business; without it the write fails
  // and the counters stay in memory until the next save.
  std::error_code ec;
  if (!std::filesystem::is_directory(dir, ec)) return;
  (void)write_file_atomic(dir / VIEWER_STATS_FILE, stats_text(s));
}

void compare_with_ai(ViewerOutputs& viewer, const std::filesystem::path& data_dir, const std::string& key,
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
    save_viewer_stats(data_dir, s);
  });
}

}  // namespace qv
