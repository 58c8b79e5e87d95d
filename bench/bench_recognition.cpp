// Recognising one window against a large workspace, and preparing that
// workspace once per context replacement.
#include <benchmark/benchmark.h>

#include <memory>

#include "core/held_context.h"
#include "large_workspace.h"
#include "recognition/recognition.h"

namespace qv {
namespace {

struct World {
  std::unique_ptr<AppState> state = std::make_unique<AppState>();
  RecognitionCache cache;
  World() {
    MutexLock g(state->mutex);
    replace_context(*state, big_context());
    state->settings.ocr = true;
    state->settings.ai = false;
    for (int p = 0; p < 2000; ++p)
      state->known_places["place-" + std::to_string(p) + ".example.org"] =
          Place{"space-" + std::to_string(p % 300), 3, 0, false, 1'760'000'000, "2025-10-09"};
  }
};

void BM_RecognizeWindow(benchmark::State& st) {
  World w;
  MutexLock g(w.state->mutex);  // one thread: held for the whole run
  RecognitionInput in;
  in.sample = Sample{"winword", "Annual plan for client 42 - Word", 0};
  in.ocr_head = screen_text(6000);
  in.ocr_tail = in.ocr_head;
  in.now = 1'760'000'000;
  recognize(*w.state, w.cache, in);  // the one preparation of this context
  for (auto _ : st) {
    auto r = recognize(*w.state, w.cache, in);
    benchmark::DoNotOptimize(r);
  }
  st.counters["preparations"] = static_cast<double>(w.cache.preparations());
}
BENCHMARK(BM_RecognizeWindow)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_RecognizeTab(benchmark::State& st) {
  World w;
  MutexLock g(w.state->mutex);  // one thread: held for the whole run
  w.state->settings.ai = true;
  RecognitionInput in;
  in.sample = Sample{"chrome", "Area 3 dashboard", 0};
  TabReport tab;
  tab.url = "https://client250.example.com/area3/settings?x=1";
  tab.title = "Area 3 dashboard";
  in.recent_tab = tab;
  in.ocr_head = screen_text(6000);
  in.now = 1'760'000'000;
  recognize(*w.state, w.cache, in);
  for (auto _ : st) {
    auto r = recognize(*w.state, w.cache, in);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_RecognizeTab)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_PrepareContext(benchmark::State& st) {
  ObserverContext c = big_context();
  for (auto _ : st) {
    PreparedContext p(c);
    benchmark::DoNotOptimize(p.tasks.data());
  }
}
BENCHMARK(BM_PrepareContext)->Unit(benchmark::kMillisecond);


// The pieces of one pass on the same screen text: 0 lower-casing, 1 redaction,
// 2 word hashes, 3 keyword scoring, 4 the text scan for task references.
void BM_Parts(benchmark::State& st) {
  World w;
  MutexLock g(w.state->mutex);  // one thread: held for the whole run
  std::string text = screen_text(6000);
  const PreparedContext& p = w.cache.prepared(w.state->context, w.state->context_generation);
  int which = static_cast<int>(st.range(0));
  for (auto _ : st) {
    switch (which) {
      case 0: benchmark::DoNotOptimize(lower_text(text)); break;
      case 1: benchmark::DoNotOptimize(redact_screen_text(text)); break;
      case 2: benchmark::DoNotOptimize(word_hashes(text)); break;
      case 3: benchmark::DoNotOptimize(match_keywords(w.state->context, p, text)); break;
      case 4: benchmark::DoNotOptimize(scan_text(p, text)); break;
    }
  }
}
BENCHMARK(BM_Parts)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
