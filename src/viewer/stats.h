// The viewer's agreement statistics: the process-wide counters, their file
// viewer-stats.json, and the comparison of one AI answer with the viewer.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/json_read.h"
#include "core/viewer_queue.h"

namespace qv {

inline constexpr const char* VIEWER_STATS_FILE = "viewer-stats.json";

// The counters under their own lock; none until the viewer thread publishes.
struct ViewerStatsCell {
  std::mutex mutex;
  std::optional<Stats> stats;
};
ViewerStatsCell& VIEWER_STATS();

// All zero when the file is missing or does not read as the record.
Stats load_viewer_stats(Files& files, const std::filesystem::path& dir);
// The record as pretty JSON, two-space indent, no final line break.
std::string stats_text(const Stats& s);
// Replaces the file whole; a failed write is ignored. The directory is not made.
void save_viewer_stats(Files& files, const std::filesystem::path& dir, const Stats& s);

// Counts one AI answer for a window against the viewer's verdict for it, then
// saves the statistics; nothing happens when the viewer has no verdict.
void compare_with_ai(Files& files, const std::filesystem::path& data_dir, const std::string& key,
                     const std::optional<std::string>& ai_space_id);

}  // namespace qv
