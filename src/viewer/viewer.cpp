#include "viewer/viewer.h"

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "base/clock.h"
#include "viewer/bert.h"
#include "viewer/judge.h"
#include "viewer/model_files.h"
#include "viewer/stats.h"

namespace qv {

namespace {

void serve(ViewerReceiver& rx, const ViewerModel& model, const ViewerStart& start) {
  ViewerOutputs& out = *start.outputs;
  const Clock& clock = *start.clock;
  Files& files = *start.files;
  ViewerReference reference;
  uint64_t unsaved = 0;
  while (auto req = rx.take()) {
    if (auto* r = std::get_if<SharedReference>(&*req)) {
      auto built = build_reference(model, (*r)->spaces, (*r)->tasks);
      if (built)
        reference = std::move(*built);
      else
        out.set_status("ready", "reference: " + built.error());
      continue;
    }
    auto& j = std::get<JudgeRequest>(*req);
    if (reference.spaces.empty()) continue;
    uint64_t started = clock.monotonic_millis();
    auto texts = query_texts(j.text, j.ocr);
    auto vectors = embed_texts(model, texts);
    if (!vectors) {
      out.set_status("ready", "embed: " + vectors.error());
      continue;
    }
    ViewerVerdict verdict = judge_window(reference, *vectors);
    out.update_stats([&](Stats& s) {
      s.windows += 1;
      if (verdict.space_id) s.confident += 1;
      s.embed_ms += clock.monotonic_millis() - started;
      if (++unsaved == STATS_SAVE_EVERY) {
        unsaved = 0;
        save_viewer_stats(files, start.stats_dir, s);
      }
    });
    out.store_verdict(j.key, std::move(verdict));
  }
}

}  // namespace

void viewer_worker(ViewerReceiver rx, ViewerStart start) {
  ViewerOutputs& out = *start.outputs;
  Stats loaded = load_viewer_stats(*start.files, start.stats_dir);
  if (loaded.since_unix == 0) loaded.since_unix = start.clock->unix_seconds();
  out.publish_stats(loaded);
  auto folder = start.model_root / "models" / MODEL_DIR_NAME;
  if (!model_files_ready(*start.files, start.source, folder)) {
    out.set_status("downloading", "Downloading the viewer model");
    // The download runs on this thread: it has nothing else to do meanwhile,
    // and the progress texts then come from here as they should.
    auto progress = [&out](std::string message) { out.set_status("downloading", std::move(message)); };
    if (auto s = ensure_model(*start.files, *start.http, start.source, folder, progress); !s) {
      out.set_status("failed", s.error());
      return;  // dropping rx closes the queue
    }
  }
  out.set_status("loading", "");
  auto model = load_model(*start.files, folder);
  if (!model) {
    out.set_status("failed", model.error());
    return;
  }
  out.set_status("ready", "");
  serve(rx, *model, start);
}

ViewerSender start_viewer(ViewerStart start) {
  auto [tx, rx] = make_viewer_channel();
  try {
    std::thread(viewer_worker, std::move(rx), std::move(start)).detach();
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::exit(1);
  }
  return tx;
}

}  // namespace qv
