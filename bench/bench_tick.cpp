// One observer pass against a large workspace: the whole pass with its
// decision phase under the state lock, the events and a steady window.
#include <benchmark/benchmark.h>

#include <memory>

#include "platform/system_files.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "support/doubles.h"
#include "core/held_context.h"
#include "large_workspace.h"
#include "engine/tick.h"
#include "platform/http.h"
#include "viewer/outputs.h"

namespace qv {
namespace {

void BM_ObserverPass(benchmark::State& st) {
  auto state = std::make_unique<AppState>();
  {
    MutexLock g(state->mutex);
    replace_context(*state, big_context());
    state->settings.token = "tok";
    state->settings.server = "http://127.0.0.1:9";  // never reached: nothing is due in the measured passes
    state->settings.observing = true;
    state->settings.auto_start = false;
    state->settings.ocr = true;
    state->settings.ai = false;
    state->current_day = "2025-10-09";
    state->data_dir = "/nonexistent/qv-bench";
    for (int p = 0; p < 2000; ++p)
      state->known_places["place-" + std::to_string(p) + ".example.org"] =
          Place{"space-" + std::to_string(p % 300), 3, 0, false, 1'760'000'000, "2025-10-09"};
  }
  FakeClock fake(1'760'000'000);

  RecordingShell shell;
  PendingUpdate pending;
  Http http;
  ViewerOutputs viewer;
  AsioRuntime runtime;  // the first pass's presence report
  App app{.state = state.get(), .pending = &pending, .shell = &shell, .clock = &fake, .files = &system_files(), .runtime = &runtime,
          .http = &http, .viewer = &viewer};
  const std::string text = screen_text(3000);
  TickSenses senses;
  senses.sample = [] { return std::optional<Sample>(Sample{"winword", "Annual plan for client 42 - Word", 0}); };
  senses.recent_tab = [] { return std::optional<TabReport>(); };
  senses.ocr_head = [&](const std::string&) { return std::optional<std::string>(text); };
  senses.ocr_tail = senses.ocr_head;
  senses.onair = [](const std::string&, uint64_t) { return OnAir::off; };
  senses.has_verdict = [](const std::string&) { return true; };
  TickMemory memory;
  observer_tick(app, senses, memory);  // prepares the context once
  // The recorded events are dropped every so many passes: asking the shell
  // for them copies them all, which cost more than the pass itself.
  size_t passes = 0;
  for (auto _ : st) {
    fake.advance_millis(10);  // the same second over many passes: nothing falls due
    observer_tick(app, senses, memory);
    if (++passes % 256 == 0) shell.clear();
  }
}
BENCHMARK(BM_ObserverPass)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
