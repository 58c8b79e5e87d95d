// One automatic filing pass over a week of large journals against a stand-in
// that answers at once (its waits skipped), and the making of the two AI
// question bodies for a window with many corrections and tasks.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <functional>

#include "platform/system_files.h"
#include "api/ai_questions.h"
#include "api/filing.h"
#include "core/app.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "base/dates.h"
#include "core/day_files.h"
#include "platform/http.h"
#include "support/standin.h"

namespace {

class QuietShell final : public qv::Shell {
 public:
  void show_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  qv::Status open_url(std::string_view) override { return {}; }
  void exit(int) override {}
  void restart() override {}
};

qv::Journal large_journal(int day) {
  qv::Journal j;
  for (int i = 0; i < 500; ++i) {
    qv::JournalEntry e;
    bool client = i % 3 == 0;
    e.kind = client ? "space" : (i % 50 == 1 ? "meeting" : "app");
    e.space_id = client ? "s" + std::to_string(i % 40) : "";
    e.label = client ? "Client " + std::to_string(i % 40) : "App " + std::to_string(i);
    e.secs = 60 + static_cast<uint64_t>((i * 37 + day) % 900);
    e.sources = {{"code", e.secs / 2}, {"firefox", e.secs - e.secs / 2}};
    j.emplace((client ? "client:s" : "app:app") + std::to_string(i), std::move(e));
  }
  return j;
}

// Every wait ends at once.
class NoWaits final : public qv::TaskRuntime {
 public:
  void spawn(std::function<void()> fn) override { fn(); }
  void spawn_after(std::chrono::milliseconds, std::function<void()> fn) override { fn(); }
};

void BM_AutoFilePassOverAWeek(benchmark::State& st) {
  qv::test::StandIn server(R"({"token":"tok"})");
  qv::AppState state;
  qv::PendingUpdate pending;
  QuietShell shell;
  qv::SystemClock clock;
  // The pauses between posts are not part of the cost.
  NoWaits runtime;
  qv::Http http;
  qv::App app{.state = &state, .pending = &pending, .shell = &shell, .clock = &clock, .files = &qv::system_files(), .runtime = &runtime, .http = &http};
  auto dir = std::filesystem::temp_directory_path() / "qv-bench-filing";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  uint64_t now = clock.unix_seconds();
  for (int d = 1; d <= 7; ++d)
    qv::write_journal(qv::system_files(), dir, qv::day_text(now - d * 86'400ull), large_journal(d));
  {
    qv::MutexLock g(state.mutex);
    state.data_dir = dir;
    state.current_day = qv::day_text(now);
    state.settings.server = server.url();
    state.settings.token = "tok";
  }
  uint64_t posted = 0;
  for (auto _ : st) {
    st.PauseTiming();
    {
      qv::MutexLock g(state.mutex);
      state.filed_days.clear();
    }
    server.clear_requests();
    st.ResumeTiming();
    bool ended = false;
    qv::auto_file_pass(app, [&] { ended = true; });
    benchmark::DoNotOptimize(ended);
    posted += server.requests().size();
  }
  st.counters["posts_per_pass"] = benchmark::Counter(static_cast<double>(posted) / static_cast<double>(st.iterations()));
  server.stop();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_AutoFilePassOverAWeek)->Unit(benchmark::kMillisecond);

void BM_QuestionBodies(benchmark::State& st) {
  qv::Corrections corrections;
  for (int i = 0; i < 20; ++i)
    corrections.push_back({"s" + std::to_string(i), "Client " + std::to_string(i), "Firefox",
                           "Invoice " + std::to_string(i) + " for March - Accounting portal - Mozilla Firefox", 1});
  qv::ObserverContext ctx;
  for (int i = 0; i < 300; ++i)
    ctx.tasks.push_back({"task-" + std::to_string(i), "ACME-" + std::to_string(i), "Quarterly report part " + std::to_string(i),
                         i % 3 == 0 ? "s1" : "s2"});
  const std::string title = "Quarterly report draft (v3) - Acme shared drive - Mozilla Firefox";
  const std::string url = "https://drive.example.com/d/1AbC2dE3fG4h/edit?usp=sharing&resourcekey=0-abc";
  const std::string text = title + " " + url + " Revenue grew 12% over the quarter; see the appendix for the regional split.";
  for (auto _ : st) {
    auto q = qv::question_texts("Firefox", title, url, text);
    auto client = qv::client_question_body(q, qv::correction_examples(corrections), false);
    auto task = qv::task_question_body(q, qv::task_choices(ctx, "s1"));
    benchmark::DoNotOptimize(client);
    benchmark::DoNotOptimize(task);
  }
}
BENCHMARK(BM_QuestionBodies)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
