// The viewer's hot paths on a model of the real size (random weights):
// embedding batches of one and eight texts, of 128 tokens and of the lengths
// real texts have, beside the same passes in torch on one thread of OpenBLAS;
// the encoder's arithmetic rate against one large matrix product of the same
// build, loading the model, and offering a request to the queue.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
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

constexpr uint64_t VOCAB = 30522, HIDDEN = 384, LAYERS = 6, HEADS = 12, INTER = 1536;

// The batches measured, as token counts per text (the two special tokens
// included). Besides full 128-token texts: a window without screen text
// (its title line), and eight texts of the lengths window titles, space and
// task names have, padded for torch only to the batch's longest.
struct Case {
  const char* name;
  std::vector<uint64_t> lengths;
};
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"1x128", {128}},
      {"8x128", std::vector<uint64_t>(8, 128)},
      {"1xtitle", {24}},
      {"8xshort", {7, 9, 12, 16, 21, 28, 37, 52}},
  };
  return all;
}

struct Fixture {
  test::TempDir dir;
  ViewerModel model;
  std::vector<std::vector<std::string>> texts;  // per case

  Fixture() : model(make()) {
    for (const Case& c : cases()) {
      std::vector<std::string> batch;
      for (size_t i = 0; i < c.lengths.size(); ++i) batch.push_back(text(static_cast<int>(i), c.lengths[i]));
      texts.push_back(std::move(batch));
    }
  }

  // One-letter words, one token each, so that the text is `tokens` long with its two special tokens.
  static std::string text(int shift, uint64_t tokens) {
    std::string s;
    for (uint64_t i = 0; i + 2 < tokens; ++i) s += std::string(1, static_cast<char>('a' + (i * 7 + shift) % 26)) + " ";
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

  // The ids, type ids and mask of a batch, padded to its longest, for torch.
  void write_input(const std::vector<std::string>& batch, const std::filesystem::path& path) {
    auto enc = model.tokenizer.encode_batch(batch);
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

// Multiply-adds of the matrix products of one pass over the real tokens,
// counted as two flops each.
double pass_flops(const std::vector<uint64_t>& lengths) {
  double flops = 0;
  for (uint64_t n : lengths) {
    double rows = static_cast<double>(n);
    flops += rows * (4.0 * HIDDEN * HIDDEN + 2.0 * HIDDEN * INTER) + 2.0 * rows * rows * HIDDEN;
  }
  return 2.0 * LAYERS * flops;
}

// CPU time of this process: the encoder runs on the calling thread, and the
// figures stay comparable on a busy machine.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Torch on one thread of OpenBLAS, every case in one interpreter, timed inside
// it (CPU time of the process) on the same weights and ids. OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE pin
// an old kernel on some machines; the peer runs with the kernel OpenBLAS
// picks for this processor, and tells which one that is.
struct TorchTimes {
  std::string blas;
  std::vector<double> ms;  // per case; empty when torch did not run
};

const TorchTimes& torch_times() {
  static TorchTimes* t = [] {
    auto* out = new TorchTimes;
    auto& f = fixture();
    std::string inputs;
    for (size_t i = 0; i < cases().size(); ++i) {
      auto path = f.dir.path / (std::string(cases()[i].name) + ".json");
      f.write_input(f.texts[i], path);
      inputs += " " + path.string();
    }
    std::string cmd = std::string("env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 "
                                  "/usr/bin/python3 ") +
                      QV_BENCH_TORCH_PY + " " + f.dir.path.string() + " 10" + inputs + " 2>/dev/null";
    if (FILE* p = popen(cmd.c_str(), "r")) {
      char line[256];
      if (std::fgets(line, sizeof line, p)) {
        out->blas = line;
        while (!out->blas.empty() && (out->blas.back() == '\n' || out->blas.back() == '\r')) out->blas.pop_back();
      }
      double ms = 0;
      while (std::fscanf(p, "%lf", &ms) == 1) out->ms.push_back(ms);
      pclose(p);
    }
    if (out->ms.size() != cases().size()) out->ms.clear();
    return out;
  }();
  return *t;
}

// The rate of one large product (1024 x 1024 x 1024) of the build that the
// encoder runs, best of a few.
double matmul_gflops() {
  static double rate = [] {
    const size_t n = 1024;
    std::vector<float> a(n * n, 0.5f), b(n * n, 0.25f), c(n * n);
    auto mm = encoder_matmul();
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
      double t0 = cpu_ms();
      mm(a.data(), b.data(), c.data(), n, n, n);
      best = std::min(best, cpu_ms() - t0);
    }
    return 2.0 * double(n) * double(n) * double(n) / best / 1e6;
  }();
  return rate;
}

// One batch through the encoder; beside it torch's time for the same batch,
// how many times faster the encoder is, and its share of the large
// product's rate.
void embed(benchmark::State& state) {
  auto& f = fixture();
  const size_t i = static_cast<size_t>(state.range(0));
  const auto& texts = f.texts[i];
  double start = cpu_ms();
  for (auto _ : state) {
    auto v = embed_texts(f.model, texts);
    benchmark::DoNotOptimize(v);
  }
  double ms = (cpu_ms() - start) / static_cast<double>(state.iterations());
  double gflops = pass_flops(cases()[i].lengths) / (ms * 1e6);
  state.counters["ms"] = ms;
  state.counters["GFLOPS"] = gflops;
  state.counters["of_matmul_pct"] = 100.0 * gflops / matmul_gflops();
  const auto& torch = torch_times();
  std::string label = std::string(cases()[i].name) + " " + encoder_kernel_name();
  if (!torch.ms.empty()) {
    state.counters["torch_ms"] = torch.ms[i];
    state.counters["torch_over_ours"] = torch.ms[i] / ms;
    label += " vs torch on " + torch.blas;
  } else {
    label += " (torch is not available in /usr/bin/python3)";
  }
  state.SetLabel(label);
}

// The portable builds, for comparison with the one this machine picks.
void embed_with(benchmark::State& state, const char* kernel) {
  std::string before = encoder_kernel_name();
  if (!use_encoder_kernel(kernel)) {
    state.SkipWithError("this machine cannot run that build");
    return;
  }
  embed(state);
  use_encoder_kernel(before);
}
void BM_Embed(benchmark::State& state) { embed(state); }
void BM_EmbedAvx2(benchmark::State& state) { embed_with(state, "avx2"); }
void BM_EmbedGeneric(benchmark::State& state) { embed_with(state, "generic"); }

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
    auto v = embed_texts(*m, f.texts[0]);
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

BENCHMARK(BM_Embed)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_EmbedAvx2)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_EmbedGeneric)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1);
BENCHMARK(BM_LargeMatmul)->Arg(1024)->Arg(1536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_OfferToAFullQueue);
BENCHMARK(BM_OfferAccepted);

}  // namespace

BENCHMARK_MAIN();
