// What the on-device viewer offers the rest of the program: its start, and
// its outputs (viewer/outputs.h), which the program owns and hands in.
#pragma once

#include <filesystem>

#include "base/clock.h"
#include "base/files.h"
#include "core/viewer_queue.h"
#include "viewer/model_files.h"
#include "viewer/outputs.h"

namespace qv {

class Http;

// What the viewer thread starts with; everything it points at outlives the
// thread.
struct ViewerStart {
  std::filesystem::path model_root;  // the model's folder is under models/ here
  std::filesystem::path stats_dir;   // where viewer-stats.json is kept
  ModelSource source;                // where missing or damaged model files come from
  const Clock* clock = nullptr;
  Files* files = nullptr;      // the model's files and the statistics
  const Http* http = nullptr;  // the model's download
  ViewerOutputs* outputs = nullptr;
};

// Starts the viewer thread; answers the sender of its bounded queue.
ViewerSender start_viewer(ViewerStart start);

}  // namespace qv
