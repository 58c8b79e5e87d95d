// The viewer's agreement statistics: their file viewer-stats.json, and the
// comparison of one AI answer with the viewer. The counters themselves are
// among the viewer's outputs (viewer/outputs.h).
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/json_read.h"
#include "core/viewer_queue.h"
#include "viewer/outputs.h"

namespace qv {

inline constexpr const char* VIEWER_STATS_FILE = "viewer-stats.json";

// All zero when the file is missing or does not read as the record.
Stats load_viewer_stats(Files& files, const std::filesystem::path& dir);
// The record as pretty JSON, two-space indent, no final line break.
std::string stats_text(const Stats& s);
// Replaces the file whole; a failed write is ignored. The directory is not made.
void save_viewer_stats(Files& files, const std::filesystem::path& dir, const Stats& s);

// Counts one AI answer for a window against the viewer's verdict for it, then
// saves the statistics; nothing happens when the viewer has no verdict.
void compare_with_ai(Files& files, ViewerOutputs& viewer, const std::filesystem::path& data_dir, const std::string& key,
                     const std::optional<std::string>& ai_space_id);

}  // namespace qv
