// What a claim start costs from the tick's decision to obs://started, and the
// client's own share of one call beside the stand-in's answer time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include "platform/system_files.h"
#include "engine/claim_requests.h"
#include "api/client.h"
#include "core/app.h"
#include "core/server_records.h"
#include "support/standin.h"

namespace {

constexpr const char* WORKSPACE = R"({"context":{"spaces":[
  {"id":"s1","key":"acme","name":"Acme","keywords":["acme","roadrunner"],"addresses":["acme.example"]},
  {"id":"s2","key":"globex","name":"Globex","keywords":["globex"],"addresses":["globex.example/portal"]}],
  "tasks":[{"id":"t1","ref":"A-1","name":"Quarterly report","spaceId":"s1"},
           {"id":"t2","ref":"G-7","name":"Portal migration","spaceId":"s2"}]}})";

class CountingShell final : public qv::Shell {
 public:
  void show_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void emit_to(std::string_view, std::string_view event, std::string) override {
    if (event == "obs://started") ++started;
  }
  qv::Status open_url(std::string_view) override { return {}; }
  void exit(int) override {}
  void restart() override {}
  std::atomic<uint64_t> started{0};
};

qv::test::StandIn& server() {
  static qv::test::StandIn s(WORKSPACE);
  return s;
}

void BM_ClaimStartToStarted(benchmark::State& st) {
  qv::AppState state;
  qv::PendingUpdate pending;
  CountingShell shell;
  qv::SystemClock clock;
  qv::Http http;
  qv::App app{.state = &state, .pending = &pending, .shell = &shell, .clock = &clock, .files = &qv::system_files(), .http = &http};
  auto dir = std::filesystem::temp_directory_path() / "qv-bench-api";
  std::filesystem::create_directories(dir);
  {
    qv::MutexLock g(state.mutex);
    state.data_dir = dir;
    state.current_day = "2025-01-02";
    state.settings.server = server().url();
    state.settings.token = "tok";
    state.settings.observing = true;
  }
  server().clear_requests();
  for (auto _ : st) {
    {
      qv::MutexLock g(state.mutex);
      qv::ClaimEntry& e = state.claims["client:s1"];
      e.label = e.display_label = "Acme · Quarterly report";
      e.kind = "task";
      e.target = "t1";
      e.started = false;
      e.busy = true;  // as the tick leaves it
    }
    qv::auto_start_claim(app, "client:s1");
  }
  st.counters["requests_per_start"] =
      static_cast<double>(server().requests().size()) / static_cast<double>(st.iterations());
  st.counters["started_events_per_start"] =
      static_cast<double>(shell.started.load()) / (2.0 * static_cast<double>(st.iterations()));
  server().clear_requests();
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ClaimStartToStarted)->Unit(benchmark::kMicrosecond);

void BM_PostClaim(benchmark::State& st) {
  const qv::Http http;
  auto target = qv::claim_target_of("task", "t1");
  for (auto _ : st) {
    auto r = qv::post_claim(http, {server().url(), "tok"}, "start", 240, target);
    if (!r) st.SkipWithError(r.error().c_str());
  }
  server().clear_requests();
}
BENCHMARK(BM_PostClaim)->Unit(benchmark::kMicrosecond);

void BM_FetchContext(benchmark::State& st) {
  const qv::Http http;
  for (auto _ : st) {
    auto r = qv::fetch_context(http, {server().url(), "tok"});
    if (!r) st.SkipWithError(r.error().c_str());
    benchmark::DoNotOptimize(r);
  }
  server().clear_requests();
}
BENCHMARK(BM_FetchContext)->Unit(benchmark::kMicrosecond);

// The same claim start written to a plain socket: the stand-in's answer time
// over loopback, without any HTTP client.
void BM_StandInAnswerRawSocket(benchmark::State& st) {
  std::string body = qv::request_body(qv::claim_body("start", 240, qv::claim_target_of("task", "t1")));
  std::string request = "POST /api/observer/claim HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: " + qv::user_agent() +
                        "\r\nAuthorization: Bearer tok\r\nContent-Type: application/json\r\nContent-Length: " +
                        std::to_string(body.size()) + "\r\n\r\n" + body;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server().port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  char buf[4096];
  for (auto _ : st) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) st.SkipWithError("connect");
    (void)!::write(fd, request.data(), request.size());
    while (::read(fd, buf, sizeof buf) > 0) {
    }
    ::close(fd);
  }
  server().clear_requests();
}
BENCHMARK(BM_StandInAnswerRawSocket)->Unit(benchmark::kMicrosecond);

// The client's work that is not waiting: building a body, reading an answer.
void BM_BuildClaimBody(benchmark::State& st) {
  auto target = qv::claim_target_of("label", "Acme · Quarterly report");
  for (auto _ : st) benchmark::DoNotOptimize(qv::request_body(qv::claim_body("start", 240, target)));
}
BENCHMARK(BM_BuildClaimBody);

void BM_ReadContextAnswer(benchmark::State& st) {
  std::string body = nlohmann::json::parse(WORKSPACE)["context"].dump();
  for (auto _ : st) benchmark::DoNotOptimize(qv::parse_observer_context(body));
}
BENCHMARK(BM_ReadContextAnswer);

}  // namespace

BENCHMARK_MAIN();
