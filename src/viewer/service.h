// What the on-device viewer offers the rest of the program.
#pragma once

#include <filesystem>

#include "base/clock.h"
#include "base/files.h"
#include "core/viewer_queue.h"

namespace qv {

// Starts the viewer thread; answers the sender of its bounded queue.
ViewerSender start_viewer(Files& files, const std::filesystem::path& model_root,
                          const std::filesystem::path& stats_dir, const Clock& clock);
// The viewer's state word, detail and statistics; never fails.
ViewerSnapshot viewer_snapshot();

}  // namespace qv
