// The viewer thread: it publishes the saved statistics, makes sure the model
// files are intact, loads the model and serves its queue. Its only outputs are
// the status, the statistics and the verdict cache.
#pragma once

#include <filesystem>
#include <string>

#include "base/clock.h"
#include "core/viewer_queue.h"
#include "viewer/service.h"

namespace qv {

inline constexpr uint64_t STATS_SAVE_EVERY = 10;

void set_viewer_status(std::string state, std::string detail);
void report_download_progress(std::string message);

// The thread body; returns when the model cannot be had or every sender is gone.
void viewer_worker(Files& files, ViewerReceiver rx, std::filesystem::path model_root, std::filesystem::path stats_dir,
                   const Clock& clock);

// Back to the state at program start (tests only).
void reset_viewer_for_test();

}  // namespace qv
