// The viewer thread: it publishes the saved statistics, makes sure the model
// files are intact, loads the model and serves its queue. Its only outputs are
// the start's ViewerOutputs: the status, the statistics and the verdicts.
#pragma once

#include <cstdint>

#include "core/viewer_queue.h"
#include "viewer/service.h"

namespace qv {

inline constexpr uint64_t STATS_SAVE_EVERY = 10;

// The thread body; returns when the model cannot be had or every sender is gone.
void viewer_worker(ViewerReceiver rx, ViewerStart start);

}  // namespace qv
