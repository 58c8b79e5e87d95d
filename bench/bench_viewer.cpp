// The viewer's hot paths on a model of the real size (random weights):
// embedding one and six texts of 128 tokens, the same passes in torch on one
// thread, the encoder's arithmetic rate against one large matrix product of
// the same build, loading the model, and offering a request to the queue.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "tiny_model.h"
#include "viewer/bert.h"
#include "core/viewer_queue.h"

namespace {

using namespace qv;

constexpr uint64_t VOCAB = 30522, HIDDEN = 384, LAYERS = 6, HEADS = 12, INTER = 1536, TOKENS = 128;

struct Fixture {
  test::TempDir dir;
  ViewerModel model;
  std::vector<std::string> one, six;

  Fixture() : model(make()) {
    one = {text(0)};
    for (int i = 0; i < 6; ++i) six.push_back(text(i));
  }

  // 126 words of one letter each, so that every text is 128 tokens with its two special tokens.
  static std::string text(int shift) {
    std::string s;
    for (uint64_t i = 0; i < TOKENS - 2; ++i) s += std::string(1, static_cast<char>('a' + (i * 7 + shift) % 26)) + " ";
    return s;
  }

  ViewerModel make() {
    test::TinySpec spec;
    spec.hidden = HIDDEN, spec.layers = LAYERS, spec.heads = HEADS, spec.inter = INTER, spec.positions = 512;
    spec.vocab_extra = VOCAB - test::tiny_vocab().size();
    auto m = test::make_tiny_model(spec);
    // A vocabulary of the real size, so that reading tokenizer.json costs what it will.
    auto tok = nlohmann::ordered_json::parse(m.tokenizer);
    for (uint64_t id = test::tiny_vocab().size(); id < VOCAB; ++id) tok["model"]["vocab"]["tok" + std::to_string(id)] = id;
    m.tokenizer = tok.dump(2);
    test::write_model(dir.path, m);
    auto loaded = load_model(dir.path);
    if (!loaded) {
      std::fprintf(stderr, "%s\n", loaded.error().c_str());
      std::abort();
    }
    return std::move(*loaded);
  }

  void write_input(const std::vector<std::string>& texts, const std::filesystem::path& path) {
    auto enc = model.tokenizer.encode_batch(texts);
    nlohmann::json in;
    for (const auto& e : *enc) {
      in["ids"].push_back(e.ids);
      in["type_ids"].push_back(e.type_ids);
      in["mask"].push_back(e.attention_mask);
    }
    std::ofstream(path) << in.dump();
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

// Multiply-adds of the matrix products of one pass, counted as two flops each.
double pass_flops(double texts) {
  double rows = texts * TOKENS;
  double linear = rows * (4.0 * HIDDEN * HIDDEN + 2.0 * HIDDEN * INTER);
  double attention = texts * 2.0 * TOKENS * TOKENS * HIDDEN;
  return 2.0 * LAYERS * (linear + attention);
}

void embed(benchmark::State& state, const std::vector<std::string>& texts) {
  auto& f = fixture();
  auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    auto v = embed_texts(f.model, texts);
    benchmark::DoNotOptimize(v);
  }
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() /
              static_cast<double>(state.iterations());
  state.counters["ms_per_text"] = ms / static_cast<double>(texts.size());
  state.counters["GFLOPS"] = pass_flops(static_cast<double>(texts.size())) / (ms * 1e6);
  state.SetLabel(encoder_kernel_name());
}

void BM_EmbedOneText128(benchmark::State& state) { embed(state, fixture().one); }
void BM_EmbedSixTexts128(benchmark::State& state) { embed(state, fixture().six); }

// The portable builds, for comparison with the one this machine picks.
void embed_with(benchmark::State& state, const char* kernel, const std::vector<std::string>& texts) {
  std::string before = encoder_kernel_name();
  if (!use_encoder_kernel(kernel)) {
    state.SkipWithError("this machine cannot run that build");
    return;
  }
  embed(state, texts);
  use_encoder_kernel(before);
}
void BM_EmbedSixTexts128Avx2(benchmark::State& state) { embed_with(state, "avx2", fixture().six); }
void BM_EmbedSixTexts128Generic(benchmark::State& state) { embed_with(state, "generic", fixture().six); }

// The same passes in torch on one thread, timed inside the interpreter.
void torch(benchmark::State& state, const std::vector<std::string>& texts, const char* tag) {
  auto& f = fixture();
  auto input = f.dir.path / (std::string(tag) + ".json");
  f.write_input(texts, input);
  std::string cmd = std::string("OMP_NUM_THREADS=1 /usr/bin/python3 ") + QV_BENCH_TORCH_PY + " " + f.dir.path.string() +
                    " " + input.string() + " 10 2>/dev/null";
  double ms = -1;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    if (std::fscanf(p, "%lf", &ms) != 1) ms = -1;
    pclose(p);
  }
  if (ms <= 0) {
    state.SkipWithError("torch is not available in /usr/bin/python3");
    return;
  }
  for (auto _ : state) state.SetIterationTime(ms / 1000);
  state.counters["ms_per_text"] = ms / static_cast<double>(texts.size());
  state.counters["GFLOPS"] = pass_flops(static_cast<double>(texts.size())) / (ms * 1e6);
}

void BM_TorchOneText128(benchmark::State& state) { torch(state, fixture().one, "one"); }
void BM_TorchSixTexts128(benchmark::State& state) { torch(state, fixture().six, "six"); }

// One large product of the build that the encoder runs, as the yardstick.
void BM_LargeMatmul(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<float> a(n * n, 0.5f), b(n * n, 0.25f), c(n * n);
  auto mm = encoder_matmul();
  for (auto _ : state) {
    mm(a.data(), b.data(), c.data(), n, n, n);
    benchmark::ClobberMemory();
  }
  state.counters["GFLOPS"] = benchmark::Counter(2.0 * double(n) * double(n) * double(n), benchmark::Counter::kIsIterationInvariantRate,
                                                benchmark::Counter::OneK::kIs1000);
  state.SetLabel(encoder_kernel_name());
}

long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * sysconf(_SC_PAGESIZE) / 1024;
}

// Map, validate and build; the files are in the page cache after the first run.
void BM_LoadModel(benchmark::State& state) {
  auto& f = fixture();
  long added = 0, after_embed = 0;
  for (auto _ : state) {
    long before = resident_kib();
    auto m = load_model(f.dir.path);
    if (!m) {
      state.SkipWithError(m.error().c_str());
      return;
    }
    state.PauseTiming();
    added = resident_kib() - before;
    auto v = embed_texts(*m, f.one);
    benchmark::DoNotOptimize(v);
    after_embed = resident_kib() - before;
    state.ResumeTiming();
  }
  state.counters["rss_added_kib"] = static_cast<double>(added);
  state.counters["rss_after_embed_kib"] = static_cast<double>(after_embed);
}

void BM_OfferToAFullQueue(benchmark::State& state) {
  auto [tx, rx] = make_viewer_channel();
  for (size_t i = 0; i < VIEWER_QUEUE_CAPACITY; ++i) tx->offer(JudgeRequest{"k", "t", ""});
  for (auto _ : state) benchmark::DoNotOptimize(tx->offer(JudgeRequest{"key", "window text", ""}));
}

// A queue filled from empty to its capacity; drained outside the timing.
void BM_OfferAccepted(benchmark::State& state) {
  auto [tx, rx] = make_viewer_channel();
  for (auto _ : state) {
    for (size_t i = 0; i < VIEWER_QUEUE_CAPACITY; ++i)
      benchmark::DoNotOptimize(tx->offer(JudgeRequest{"key", "window text", ""}));
    state.PauseTiming();
    for (size_t i = 0; i < VIEWER_QUEUE_CAPACITY; ++i) (void)rx.take();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * VIEWER_QUEUE_CAPACITY));
}

BENCHMARK(BM_EmbedOneText128)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TorchOneText128)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_EmbedSixTexts128)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_TorchSixTexts128)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);
BENCHMARK(BM_EmbedSixTexts128Avx2)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_EmbedSixTexts128Generic)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_LargeMatmul)->Arg(1024)->Arg(1536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OfferToAFullQueue);
BENCHMARK(BM_OfferAccepted);

}  // namespace

BENCHMARK_MAIN();
