// How long the state lock is held, and how long a thread that takes it every
// millisecond waits for it, while the large workspace scaled 1x, 16x and 64x
// comes in through the resync against the loopback stand-in and the observer
// passes after it run: a changed context every time, and the same one again
// (the 15-minute refresh of a workspace nobody edited).
//
// Counters, the largest of all iterations but total_held_ms (per iteration):
// longest_hold_ms  the longest stretch in which another thread held the lock
// total_held_ms    all of those stretches of one resync and its passes
// longest_wait_ms  the longest wait of the thread that wants it every 1 ms
// answer_mb        the size of the context answer
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "platform/system_files.h"
#include "api/context.h"
#include "base/runtime.h"
#include "engine/tick.h"
#include "large_workspace.h"
#include "platform/http.h"
#include "support/doubles.h"
#include "support/standin.h"
#include "viewer/outputs.h"

namespace qv {
namespace {

using Steady = std::chrono::steady_clock;
constexpr int PASSES = 3;  // observer passes after each resync

std::string context_answer(const ObserverContext& c) {
  nlohmann::json spaces = nlohmann::json::array(), tasks = nlohmann::json::array();
  for (const auto& s : c.spaces)
    spaces.push_back({{"id", s.id}, {"key", s.key}, {"name", s.name}, {"keywords", s.keywords},
                      {"addresses", s.addresses}, {"never", s.never}, {"private", s.is_private}});
  for (const auto& t : c.tasks)
    tasks.push_back({{"id", t.id}, {"ref", t.ref}, {"name", t.name}, {"spaceId", t.space_id}});
  return nlohmann::json{{"spaces", std::move(spaces)}, {"tasks", std::move(tasks)}}.dump();
}

double millis(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Watches a mutex from two threads: one tries it without pause and times each
// stretch in which some other thread holds it (the other watcher's own short
// holds left out); one takes it every millisecond and times its wait.
class LockWatch {
 public:
  struct Figures {
    double longest_hold_ms = 0, total_held_ms = 0, longest_wait_ms = 0;
  };

  explicit LockWatch(Mutex& mu) : mu_(mu), spinner_([this] { spin(); }), waiter_([this] { wait(); }) {}
  ~LockWatch() {
    stop_ = true;
    spinner_.join();
    waiter_.join();
  }
  // The figures since the last take.
  Figures take() {
    std::lock_guard g(figures_mu_);
    return std::exchange(figures_, Figures{});
  }

 private:
  void spin() {
    bool busy = false;
    Steady::time_point since;
    while (!stop_) {
      // Tested once where it is tried: the analysis takes each later test of
      // try_lock's answer for another try.
      bool got = false;
      Steady::time_point now;
      if (mu_.try_lock()) {
        now = Steady::now();
        mu_.unlock();
        got = true;
      } else {
        now = Steady::now();
      }
      if (!got && !waiter_holds_.load()) {
        if (!busy) since = now;
        busy = true;
      } else if (busy) {
        busy = false;
        double ms = millis(now - since);
        std::lock_guard g(figures_mu_);
        figures_.longest_hold_ms = std::max(figures_.longest_hold_ms, ms);
        figures_.total_held_ms += ms;
      }
      std::this_thread::yield();
    }
  }
  void wait() {
    Steady::time_point next = Steady::now();
    while (!stop_) {
      next = std::max(next + std::chrono::milliseconds(1), Steady::now());
      std::this_thread::sleep_until(next);
      Steady::time_point asked = Steady::now();
      mu_.lock();
      waiter_holds_ = true;
      Steady::time_point got = Steady::now();
      waiter_holds_ = false;
      mu_.unlock();
      std::lock_guard g(figures_mu_);
      figures_.longest_wait_ms = std::max(figures_.longest_wait_ms, millis(got - asked));
    }
  }

  Mutex& mu_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> waiter_holds_{false};
  std::mutex figures_mu_;
  Figures figures_;
  std::thread spinner_, waiter_;
};

// A connected state against a stand-in that answers one of two contexts of the
// scaled workspace, which differ in one keyword.
struct World {
  explicit World(int k) {
    ObserverContext c = scaled_context(300 * k, 20, 3000 * k);
    answers[0] = context_answer(c);
    c.spaces[0].keywords[0] += "x";
    answers[1] = context_answer(c);
    server.answer_with("/api/observer/context", [this](const test::RecordedRequest&) {
      return std::optional<test::Scripted>(test::Scripted{200, answers[serving.load()]});
    });
    state.settings.server = server.url();
    state.settings.token = "tok";
    state.settings.observing = true;
    state.settings.auto_start = false;
    state.settings.ocr = true;
    state.settings.ai = false;
    state.current_day = "2025-10-09";
    state.data_dir = "/nonexistent/qv-bench";
    state.viewer_tx = queue;
    text = screen_text(3000);
    senses.sample = [] { return std::optional<Sample>(Sample{"winword", "Annual plan for client 42 - Word", 0}); };
    senses.recent_tab = [] { return std::optional<TabReport>(); };
    senses.ocr_head = [this](const std::string&) { return std::optional<std::string>(text); };
    senses.ocr_tail = senses.ocr_head;
    senses.onair = [](const std::string&, uint64_t) { return OnAir::off; };
    senses.has_verdict = [](const std::string&) { return true; };
  }

  // One resync and the passes after it.
  bool refresh_and_pass() {
    if (!sync_context(app, "observer")) return false;
    for (int i = 0; i < PASSES; ++i) {
      clock.advance_seconds(2);
      observer_tick(app, senses, memory);
    }
    while (queue->size() > 0) queue->take();
    shell.clear();
    server.clear_requests();
    return true;
  }

  test::StandIn server;
  std::string answers[2];
  std::atomic<int> serving{0};
  AppState state;
  PendingUpdate pending;
  RecordingShell shell;
  FakeClock clock{1'760'000'000};
  Http http;
  ViewerOutputs viewer;
  AsioRuntime runtime;
  App app{.state = &state, .pending = &pending, .shell = &shell, .clock = &clock, .files = &system_files(), .runtime = &runtime, .http = &http,
          .viewer = &viewer};
  std::shared_ptr<ViewerQueue> queue = std::make_shared<ViewerQueue>(VIEWER_QUEUE_CAPACITY);
  std::string text;
  TickSenses senses;
  TickMemory memory;
};

// Built and connected once per scale: the framework may call a benchmark more than once.
World& world(int k) {
  static std::map<int, std::unique_ptr<World>> worlds;
  auto& w = worlds[k];
  if (!w) {
    w = std::make_unique<World>(k);
    if (!w->refresh_and_pass()) std::abort();
  }
  return *w;
}

void lock_while_installing(benchmark::State& st, bool changed) {
  World& w = world(static_cast<int>(st.range(0)));
  LockWatch watch(w.state.mutex);
  LockWatch::Figures worst;
  for (auto _ : st) {
    if (changed) w.serving = 1 - w.serving;
    watch.take();
    if (!w.refresh_and_pass()) {
      st.SkipWithError("the resync failed");
      return;
    }
    LockWatch::Figures f = watch.take();
    worst.longest_hold_ms = std::max(worst.longest_hold_ms, f.longest_hold_ms);
    worst.total_held_ms = std::max(worst.total_held_ms, f.total_held_ms);
    worst.longest_wait_ms = std::max(worst.longest_wait_ms, f.longest_wait_ms);
  }
  st.counters["longest_hold_ms"] = worst.longest_hold_ms;
  st.counters["total_held_ms"] = worst.total_held_ms;
  st.counters["longest_wait_ms"] = worst.longest_wait_ms;
  st.counters["answer_mb"] = static_cast<double>(w.answers[0].size()) / (1 << 20);
}

void BM_LockInstallingChanged(benchmark::State& st) { lock_while_installing(st, true); }
void BM_LockInstallingUnchanged(benchmark::State& st) { lock_while_installing(st, false); }

void scales(benchmark::internal::Benchmark* b) { b->Arg(1)->Arg(16)->Arg(64); }
BENCHMARK(BM_LockInstallingChanged)->Apply(scales)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LockInstallingUnchanged)->Apply(scales)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
