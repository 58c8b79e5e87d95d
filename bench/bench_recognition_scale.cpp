// How recognition grows with the workspace: one window against the large
// workspace at 1x, 4x, 16x and 64x (spaces, tasks and learned places scaled,
// 20 keywords and 5 addresses a space, 6,000 characters of screen text), the
// spaces alone swept at 20 keywords each, and preparing the context at each
// scale. The per_keyword column is the time divided by the number of
// keywords, so growth faster than the data shows as a rising column;
// page_faults counts the fresh pages a preparation touched.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <map>
#include <tuple>
#include <memory>
#include <utility>

#include "core/held_context.h"
#include "large_workspace.h"
#include "recognition/recognition.h"

namespace qv {
namespace {

struct World {
  std::unique_ptr<AppState> state = std::make_unique<AppState>();
  RecognitionCache cache;
  double keywords = 0;
  World(int spaces, int tasks, int places) {
    MutexLock g(state->mutex);
    replace_context(*state, scaled_context(spaces, 20, tasks));
    keywords = 20.0 * spaces;
    state->settings.ocr = true;
    state->settings.ai = false;
    for (int p = 0; p < places; ++p)
      state->known_places["place-" + std::to_string(p) + ".example.org"] =
          Place{"space-" + std::to_string(p % spaces), 3, 0, false, 1'760'000'000, "2025-10-09"};
  }
};

// Built once per size: the framework calls a benchmark several times.
World& world(int spaces, int tasks, int places) {
  static std::map<std::tuple<int, int, int>, std::unique_ptr<World>> worlds;
  auto& w = worlds[{spaces, tasks, places}];
  if (!w) w = std::make_unique<World>(spaces, tasks, places);
  return *w;
}

void per_keyword(benchmark::State& st, double keywords) {
  st.counters["keywords"] = keywords;
  st.counters["per_keyword"] =
      benchmark::Counter(keywords, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void recognize_in(benchmark::State& st, World& w) {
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
  per_keyword(st, w.keywords);
}

// The whole workspace times the argument.
void BM_RecognizeScaled(benchmark::State& st) {
  int k = static_cast<int>(st.range(0));
  recognize_in(st, world(300 * k, 3000 * k, 2000 * k));
}
BENCHMARK(BM_RecognizeScaled)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMicrosecond);

// The spaces alone, at 20 keywords each, with 3,000 tasks and 2,000 places.
void BM_RecognizeSpaces(benchmark::State& st) {
  recognize_in(st, world(static_cast<int>(st.range(0)), 3000, 2000));
}
BENCHMARK(BM_RecognizeSpaces)
    ->Arg(3000)
    ->Arg(3600)
    ->Arg(4200)
    ->Arg(4350)
    ->Arg(4500)
    ->Arg(4800)
    ->Arg(6000)
    ->Unit(benchmark::kMicrosecond);

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

void BM_PrepareScaled(benchmark::State& st) {
  int k = static_cast<int>(st.range(0));
  ObserverContext c = scaled_context(300 * k, 20, 3000 * k);
  long faults = 0;
  for (auto _ : st) {
    long before = minor_faults();
    {
      PreparedContext p(c);
      benchmark::DoNotOptimize(p.tasks.data());
    }
    faults += minor_faults() - before;
  }
  per_keyword(st, 20.0 * 300 * k);
  st.counters["page_faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PrepareScaled)->Arg(1)->Arg(4)->Arg(16)->Arg(64)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
