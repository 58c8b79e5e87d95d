// Costs of the senses: one look at the front window, one screen-text pass
// over windows full of text (fresh and unchanged), and bridge requests.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app_state.h"
#include "core/clock.h"
#include "support/doubles.h"
#include "observer/bridge.h"
#include "observer/ocr.h"
#include "observer/watcher.h"
#include "platform/linux/tesseract_engine.h"
#include "platform/linux/x11_desktop.h"
#include "x_test_session.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

testing::XTestSession& session() {
  static testing::XTestSession s(1920, 1080);
  return s;
}

// An xterm of the given size in front, full of ordinary text.
std::optional<FrontWindow> text_window(X11Desktop& desktop, int width, int height) {
  static int serial = 0;
  auto file = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(getpid()) + ".txt");
  {
    std::ofstream out(file);
    const char* lines[] = {"Quarterly report for Northwind Traders, invoice 4711 due on the 30th of June.",
                           "Meeting notes: budget review, hiring plan, and the roadmap for the next release.",
                           "def handle_request(self, request): return self.router.dispatch(request.path)",
                           "Customer feedback: the export works well, but the import dialog is slow to open."};
    for (int i = 0; i < 80; ++i) out << lines[i % 4] << "\n";
  }
  std::string cls = "qvbench" + std::to_string(++serial);
  session().spawn({"xterm", "-class", cls, "-T", "bench", "-fa", "DejaVu Sans Mono", "-fs", "11", "-geometry",
                   "300x100+0+0", "-e", "sh", "-c", "cat " + file.string() + "; sleep 3600"},
                  {"LC_ALL=C.UTF-8"});
  std::string id;
  for (int i = 0; i < 300 && id.empty(); ++i) {
    id = session().xdotool({"search", "--onlyvisible", "--class", cls});
    if (id.empty()) std::this_thread::sleep_for(10ms);
  }
  session().xdotool({"windowsize", "--sync", id, std::to_string(width), std::to_string(height)});
  session().xdotool({"windowactivate", "--sync", id});
  std::this_thread::sleep_for(500ms);
  auto f = desktop.sample_front();
  desktop.capture_foreground(f->window);  // starts reading the window off-screen
  std::this_thread::sleep_for(200ms);
  return f;
}

void BM_SampleForeground(benchmark::State& state) {
  auto desktop = X11Desktop::open(session().display().c_str());
  testing::TestWindow w(session().display(), "Sampled window — title", 400, 300, 0x336699);
  session().xdotool({"windowactivate", "--sync", w.id_text()});
  for (auto _ : state) benchmark::DoNotOptimize(desktop->sample_front());
}
BENCHMARK(BM_SampleForeground)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScreenTextFreshPass(benchmark::State& state) {
  auto desktop = X11Desktop::open(session().display().c_str());
  auto front = text_window(*desktop, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  auto engine = TesseractEngine::create();
  size_t chars = 0;
  for (auto _ : state) {
    auto c = desktop->capture_foreground(front->window);
    auto text = c ? recognize_text(*engine, std::move(*c)) : std::nullopt;
    chars = text ? text->size() : 0;
  }
  state.counters["text_bytes"] = static_cast<double>(chars);
}
BENCHMARK(BM_ScreenTextFreshPass)
    ->Args({800, 600})
    ->Args({1920, 1080})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();

// A pass over a screen that did not change since the last pass.
void BM_ScreenTextUnchangedPass(benchmark::State& state) {
  auto desktop = X11Desktop::open(session().display().c_str());
  text_window(*desktop, 1920, 1080);
  auto engine = TesseractEngine::create();
  AppState app_state;
  app_state.settings.observing = true;
  app_state.settings.ocr = true;
  app_state.settings.token = "t";
  ScreenTextDeps deps{desktop.get(), desktop.get(), [&]() -> OcrEngine* { return engine.get(); },
                      [](std::string_view) { return false; }, [] { return std::optional<TabReport>(); }};
  ScreenTextMemory memory;
  SystemClock clock;
  App app{&app_state, nullptr, nullptr, nullptr, &clock};
  screen_text_pass(app, deps, memory);
  for (auto _ : state) {
    if (screen_text_pass(app, deps, memory) != PassOutcome::reused) state.SkipWithError("screen changed");
  }
}
BENCHMARK(BM_ScreenTextUnchangedPass)->Unit(benchmark::kMillisecond)->Iterations(10)->MeasureProcessCPUTime();

const std::string KEY = "0123456789abcdef01234567";

size_t ignore(char*, size_t s, size_t n, void*) { return s * n; }

struct BridgeRig {
  explicit BridgeRig(const Clock& clock) : bridge(BridgeOptions{KEY, 0, 2000}, clock) {
    (void)bridge.bind();
    server = std::thread([this] { bridge.serve(); });
    curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore);
  }
  ~BridgeRig() {
    curl_easy_cleanup(curl);
    bridge.stop();
    server.join();
  }
  long get(const std::string& target, std::string* body = nullptr) {
    std::string url = "http://127.0.0.1:" + std::to_string(bridge.port()) + target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, body ? +[](char* p, size_t s, size_t n, void* o) {
      static_cast<std::string*>(o)->append(p, s * n);
      return s * n;
    } : ignore);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, body);
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
  long post(const std::string& nonce) {
    std::string url = "http://127.0.0.1:" + std::to_string(bridge.port()) + "/context";
    std::string proof = "x-observer-proof: " + hmac_hex(KEY, std::string(EXTENSION_PROOF_LABEL) + nonce);
    std::string n = "x-observer-nonce: " + nonce;
    curl_slist* h = curl_slist_append(nullptr, n.c_str());
    h = curl_slist_append(h, proof.c_str());
    h = curl_slist_append(h, "x-observer-ext-version: 1.2.3");
    h = curl_slist_append(h, "Expect:");
    static const std::string body = R"({"url":"https://example.org/work/item/42","title":"Item 42","hint":"Board"})";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, ignore);
    curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(h);
    return status;
  }

  Bridge bridge;
  std::thread server;
  CURL* curl;
};

void BM_BridgeChallenge(benchmark::State& state) {
  SystemClock clock;
  BridgeRig rig(clock);
  for (auto _ : state)
    if (rig.get("/challenge?n=abcdef0123456789") != 200) state.SkipWithError("challenge refused");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BridgeChallenge)->UseRealTime();

void BM_BridgeContext(benchmark::State& state) {
  FakeClock fake;
  BRIDGE_OBSERVING = true;
  BridgeRig rig(fake);
  for (auto _ : state) {
    state.PauseTiming();
    fake.advance_millis(1600);  // within the rate limit
    std::string body;
    rig.get("/challenge?n=1", &body);
    size_t at = body.find("\"nonce\":\"") + 9;
    std::string nonce = body.substr(at, body.find('"', at) - at);
    state.ResumeTiming();
    if (rig.post(nonce) != 204) state.SkipWithError("report refused");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BridgeContext)->UseRealTime();

}  // namespace
}  // namespace qv

BENCHMARK_MAIN();
