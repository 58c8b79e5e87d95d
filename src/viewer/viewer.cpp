#include "viewer/viewer.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base/clock.h"
#include "viewer/bert.h"
#include "viewer/judge.h"
#include "viewer/model_files.h"
#include "viewer/service.h"
#include "viewer/stats.h"

namespace qv {

namespace {

struct StatusCell {
  std::mutex mutex;
  std::string state;
  std::string detail;
};

StatusCell& VIEWER_STATUS() {
  static StatusCell* cell = new StatusCell();  // lives until exit, also for detached threads
  return *cell;
}

void serve(Files& files, ViewerReceiver& rx, const ViewerModel& model, const std::filesystem::path& stats_dir,
           const Clock& clock) {
  ViewerReference reference;
  uint64_t unsaved = 0;
  while (auto req = rx.take()) {
    if (auto* r = std::get_if<SharedReference>(&*req)) {
      auto built = build_reference(model, (*r)->spaces, (*r)->tasks);
      if (built)
        reference = std::move(*built);
      else
        set_viewer_status("ready", "reference: " + built.error());
      continue;
    }
    auto& j = std::get<JudgeRequest>(*req);
    if (reference.spaces.empty()) continue;
    uint64_t started = clock.monotonic_millis();
    auto texts = query_texts(j.text, j.ocr);
    auto vectors = embed_texts(model, texts);
    if (!vectors) {
      set_viewer_status("ready", "embed: " + vectors.error());
      continue;
    }
    ViewerVerdict verdict = judge_window(reference, *vectors);
    {
      auto& cell = VIEWER_STATS();
      std::lock_guard g(cell.mutex);
      if (!cell.stats) cell.stats = Stats{};
      Stats& s = *cell.stats;
      s.windows += 1;
      if (verdict.space_id) s.confident += 1;
      s.embed_ms += clock.monotonic_millis() - started;
      if (++unsaved == STATS_SAVE_EVERY) {
        unsaved = 0;
        save_viewer_stats(files, stats_dir, s);
      }
    }
    store_verdict(j.key, std::move(verdict));
  }
}

}  // namespace

void set_viewer_status(std::string state, std::string detail) {
  auto& c = VIEWER_STATUS();
  std::lock_guard g(c.mutex);
  c.state = std::move(state);
  c.detail = std::move(detail);
}

ViewerSnapshot viewer_snapshot() {
  ViewerSnapshot snap;
  {
    auto& c = VIEWER_STATUS();
    std::lock_guard g(c.mutex);
    snap.model = c.state.empty() ? "missing" : c.state;
    snap.detail = c.detail;
  }
  auto& s = VIEWER_STATS();
  std::lock_guard g(s.mutex);
  if (s.stats) snap.stats = *s.stats;
  return snap;
}

void report_download_progress(std::string message) { set_viewer_status("downloading", std::move(message)); }

void viewer_worker(Files& files, ViewerReceiver rx, std::filesystem::path model_root, std::filesystem::path stats_dir,
                   const Clock& clock) {
  Stats loaded = load_viewer_stats(files, stats_dir);
  if (loaded.since_unix == 0) loaded.since_unix = clock.unix_seconds();
  {
    auto& cell = VIEWER_STATS();
    std::lock_guard g(cell.mutex);
    cell.stats = loaded;
  }
  auto folder = model_root / "models" / MODEL_DIR_NAME;
  if (!model_files_ready(files, folder)) {
    set_viewer_status("downloading", "Downloading the viewer model");
    // The download runs on this thread: it has nothing else to do meanwhile,
    // and the progress texts then come from here as they should.
    if (auto s = ensure_model(files, folder, report_download_progress); !s) {
      set_viewer_status("failed", s.error());
      return;  // dropping rx closes the queue
    }
  }
  set_viewer_status("loading", "");
  auto model = load_model(files, folder);
  if (!model) {
    set_viewer_status("failed", model.error());
    return;
  }
  set_viewer_status("ready", "");
  serve(files, rx, *model, stats_dir, clock);
}

ViewerSender start_viewer(Files& files, const std::filesystem::path& model_root,
                          const std::filesystem::path& stats_dir, const Clock& clock) {
  auto [tx, rx] = make_viewer_channel();
  try {
    std::thread(viewer_worker, std::ref(files), std::move(rx), model_root, stats_dir, std::cref(clock)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::exit(1);
  }
  return tx;
}

void reset_viewer_for_test() {
  set_viewer_status("", "");
  auto& cell = VIEWER_STATS();
  std::lock_guard g(cell.mutex);
  cell.stats.reset();
}

}  // namespace qv
