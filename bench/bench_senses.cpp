// Costs of the senses: one look at the front window, one screen-text pass
// over windows full of text (fresh and unchanged), and bridge requests.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/app_state.h"
#include "base/clock.h"
#include "support/doubles.h"
#include "senses/bridge.h"
#include "senses/ocr.h"
#include "senses/watcher.h"
#include "platform/linux/tesseract_engine.h"
#include "platform/linux/x11_desktop.h"
#include "text_scenes.h"
#include "x_test_session.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

testing::XTestSession& session() {
  static testing::XTestSession s(1920, 1080);
  return s;
}

// An xterm of the given size in front, full of ordinary text, dark on light
// or, reversed, light on dark.
std::optional<FrontWindow> text_window(X11Desktop& desktop, int width, int height, bool reversed = false) {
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
  session().spawn({"xterm", "-class", cls, "-T", "bench", reversed ? "-rv" : "+rv", "-fa", "DejaVu Sans Mono", "-fs",
                   "11", "-geometry", "300x100+0+0", "-e", "sh", "-c", "cat " + file.string() + "; sleep 3600"},
                  {"LC_ALL=C.UTF-8"});
  std::string id;
  for (int i = 0; i < 300 && id.empty(); ++i) {
    id = session().xdotool({"search", "--onlyvisible", "--class", cls});
    if (id.empty()) std::this_thread::sleep_for(10ms);
  }
  session().xdotool({"windowsize", "--sync", id, std::to_string(width), std::to_string(height)});
  session().xdotool({"windowactivate", "--sync", id});
  std::this_thread::sleep_for(500ms);
  auto f = sample_front(desktop);
  desktop.capture_foreground(f->window);  // starts reading the window off-screen
  std::this_thread::sleep_for(200ms);
  return f;
}

void BM_SampleForeground(benchmark::State& state) {
  auto desktop = X11Desktop::open(session().display().c_str());
  testing::TestWindow w(session().display(), "Sampled window — title", 400, 300, 0x336699);
  session().xdotool({"windowactivate", "--sync", w.id_text()});
  for (auto _ : state) benchmark::DoNotOptimize(sample_front(*desktop));
}
BENCHMARK(BM_SampleForeground)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ScreenTextFreshPass(benchmark::State& state) {
  auto desktop = X11Desktop::open(session().display().c_str());
  auto front = text_window(*desktop, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                           state.range(2) != 0);
  auto engine = TesseractEngine::create();
  size_t chars = 0;
  for (auto _ : state) {
    auto c = desktop->capture_foreground(front->window);
    auto text = c ? recognize_text(*engine, std::move(*c)) : std::nullopt;
    chars = text ? text->size() : 0;
  }
  state.counters["text_bytes"] = static_cast<double>(chars);
  if (state.range(2)) state.SetLabel("light on dark");
}
BENCHMARK(BM_ScreenTextFreshPass)
    ->Args({800, 600, 0})
    ->Args({1920, 1080, 0})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();

// A pass over a screen that did not change since the last pass.
void BM_ScreenTextUnchangedPass(benchmark::State& state) {
  auto desktop = X11Desktop::open(session().display().c_str());
  text_window(*desktop, 1920, 1080);
  auto engine = TesseractEngine::create();
  AppState app_state;
  {
    MutexLock g(app_state.mutex);
    app_state.settings.observing = true;
    app_state.settings.ocr = true;
    app_state.settings.token = "t";
  }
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


// A recorded sequence of captures, one per pass (every 15 seconds), read by
// the band pass and, on the same frames, by a whole pass of each frame.
struct Frame {
  WindowId window;
  Capture image;
};

struct Replay : Foreground, Capturer {
  const Frame* frame = nullptr;
  std::optional<FrontReading> read_front() override { return FrontReading{frame->window, "t", "app", 0}; }
  std::optional<Capture> capture_foreground(WindowId) override { return frame->image; }
};

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

enum Sequence { TYPING, CHAT, SCROLL, SWITCH };

std::vector<Frame> record(Sequence seq, uint32_t w, uint32_t h) {
  using testing::SceneKind;
  std::vector<Frame> out;
  const int passes = 8;
  for (int i = 0; i < passes; ++i) {
    switch (seq) {
      case TYPING: out.push_back({1, testing::render_scene(SceneKind::editor, 4 * i, w, h)}); break;
      case CHAT: out.push_back({2, testing::render_scene(SceneKind::chat, 3 * i, w, h)}); break;
      case SCROLL: out.push_back({3, testing::render_scene(SceneKind::web, i, w, h)}); break;
      // Back and forth between a terminal that gains output and a chat that
      // stays as it was.
      case SWITCH:
        out.push_back(i % 2 == 0 ? Frame{4, testing::render_scene(SceneKind::terminal, i, w, h)}
                                 : Frame{2, testing::render_scene(SceneKind::chat, 0, w, h)});
        break;
    }
  }
  return out;
}

void BM_ScreenTextSequence(benchmark::State& state) {
  const auto seq = static_cast<Sequence>(state.range(0));
  const auto w = static_cast<uint32_t>(state.range(1)), h = static_cast<uint32_t>(state.range(2));
  static const char* NAMES[] = {"typing", "chat", "scroll", "switch"};
  auto frames = record(seq, w, h);
  auto engine = TesseractEngine::create();
  AppState app_state;
  {
    MutexLock g(app_state.mutex);
    app_state.settings.observing = app_state.settings.ocr = true;
    app_state.settings.token = "t";
  }
  SystemClock clock;
  App app{&app_state, nullptr, nullptr, nullptr, &clock};
  Replay replay;
  ScreenTextDeps deps{&replay, &replay, [&]() -> OcrEngine* { return engine.get(); },
                      [](std::string_view) { return false; }, [] { return std::optional<TabReport>(); }};
  double band_ms = 0, band_changed_ms = 0, whole_ms = 0, first_ms = 0;
  int changed = 0, banded = 0;
  for (auto _ : state) {
    ScreenTextMemory memory;
    for (size_t i = 0; i < frames.size(); ++i) {
      replay.frame = &frames[i];
      double t0 = thread_cpu_ms();
      PassOutcome o = screen_text_pass(app, deps, memory);
      double ms = thread_cpu_ms() - t0;
      // The first sight of each window is a whole reading in both.
      bool first = std::none_of(frames.begin(), frames.begin() + static_cast<long>(i),
                                [&](const Frame& f) { return f.window == frames[i].window; });
      if (first) {
        first_ms += ms;
        continue;
      }
      band_ms += ms;
      if (o != PassOutcome::reused) band_changed_ms += ms, ++changed;
      if (o == PassOutcome::stored_bands) ++banded;
    }
    for (size_t i = 0; i < frames.size(); ++i) {
      bool first = std::none_of(frames.begin(), frames.begin() + static_cast<long>(i),
                                [&](const Frame& f) { return f.window == frames[i].window; });
      if (first) continue;
      ScreenTextMemory none;
      replay.frame = &frames[i];
      double t0 = thread_cpu_ms();
      screen_text_pass(app, deps, none);
      whole_ms += thread_cpu_ms() - t0;
    }
  }
  const double later = static_cast<double>(frames.size()) - (seq == SWITCH ? 2 : 1);
  state.SetLabel(std::string(NAMES[seq]) + " " + std::to_string(w) + "x" + std::to_string(h));
  state.counters["whole_ms"] = whole_ms / later;
  state.counters["band_ms"] = band_ms / later;
  state.counters["band_changed_ms"] = changed ? band_changed_ms / changed : 0;
  state.counters["ratio"] = band_ms > 0 ? whole_ms / band_ms : 0;
  state.counters["banded"] = banded;
  state.counters["changed"] = changed;
  // Share of one core with one pass every 15 seconds, the first readings included.
  state.counters["core_pct"] = (first_ms + band_ms) / (static_cast<double>(frames.size()) * 15'000.0) * 100.0;
  state.counters["whole_core_pct"] = (first_ms + whole_ms) / (static_cast<double>(frames.size()) * 15'000.0) * 100.0;
}
BENCHMARK(BM_ScreenTextSequence)
    ->ArgsProduct({{TYPING, CHAT, SCROLL, SWITCH}, {1920}, {1080}})
    ->ArgsProduct({{TYPING, CHAT, SCROLL, SWITCH}, {800}, {600}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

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
