// The viewer's hot paths on a model of the real size (random weights):
// embedding batches of one and eight texts, of 128 tokens and of the lengths
// real texts have, in rounds that alternate with the same passes in torch on
// one thread of OpenBLAS and with one large matrix product of the same build
// (the yardstick of the encoder's arithmetic rate); loading the model,
// verifying the model files at start beside sha256sum of the same files, and
// offering a request to the queue.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <spawn.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/system_files.h"
#include "support/temp_dir.h"
#include "tiny_model.h"
#include "viewer/bert.h"
#include "viewer/model_files.h"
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
  test::TempDir dir{"qv-bench-viewer"};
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
    test::write_model(dir.path(), m);
    auto loaded = load_model(system_files(), dir.path());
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

// Destroyed at exit, so that its folder of some 90 MB goes with the run.
Fixture& fixture() {
  static Fixture f;
  return f;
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

// Torch on one thread of OpenBLAS in an interpreter of its own that stays
// up for the whole run, on the same weights and ids; it times a case (CPU
// time of its process) when asked, so that its passes and ours alternate.
// OPENBLAS_CORETYPE and OPENBLAS_L2_SIZE pin an old kernel on some machines;
// the peer runs with the kernel OpenBLAS picks for this processor, and
// tells which one that is.
class TorchPeer {
 public:
  std::string blas;

  static TorchPeer& get() {
    static TorchPeer* peer = new TorchPeer();
    return *peer;
  }
  bool up() const { return to_ != nullptr; }
  // CPU milliseconds per pass of case i over `repeats` passes; < 0 when the peer is gone.
  double time(size_t i, int repeats) {
    double ms = -1;
    if (!up() || std::fprintf(to_, "%zu %d\n", i, repeats) < 0 || std::fflush(to_) != 0 || std::fscanf(from_, "%lf", &ms) != 1)
      return -1;
    return ms;
  }

 private:
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;

  TorchPeer() {
    auto& f = fixture();
    std::vector<std::string> args = {"/usr/bin/env", "-u", "OPENBLAS_CORETYPE", "-u", "OPENBLAS_L2_SIZE",
                                     "OPENBLAS_NUM_THREADS=1", "OMP_NUM_THREADS=1", "/usr/bin/python3",
                                     QV_BENCH_TORCH_PY, f.dir.path().string()};
    for (size_t i = 0; i < cases().size(); ++i) {
      auto path = f.dir.path() / (std::string(cases()[i].name) + ".json");
      f.write_input(f.texts[i], path);
      args.push_back(path.string());
    }
    std::signal(SIGPIPE, SIG_IGN);  // a peer that went away fails its requests instead of ending the run
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
      close(in[0]), close(in[1]);
      return;
    }
    pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], 0), dup2(out[1], 1);
      int null = open("/dev/null", O_WRONLY);
      if (null >= 0) dup2(null, 2);
      close(in[0]), close(in[1]), close(out[0]), close(out[1]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]), close(out[1]);
    if (pid < 0) {
      close(in[1]), close(out[0]);
      return;
    }
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
    char line[256];
    if (!to_ || !from_ || !std::fgets(line, sizeof line, from_) || std::string_view(line).find("blas") == std::string_view::npos) {
      to_ = nullptr;  // torch did not start; the process ends with the benchmark
      return;
    }
    blas = line;
    while (!blas.empty() && (blas.back() == '\n' || blas.back() == '\r')) blas.pop_back();
  }
};

// The rate of one large product (1024 x 1024 x 1024) of the build that the
// encoder runs.
double matmul_gflops() {
  const size_t n = 1024;
  static std::vector<float> a(n * n, 0.5f), b(n * n, 0.25f), c(n * n);
  auto mm = encoder_matmul();
  double t0 = cpu_ms();
  mm(a.data(), b.data(), c.data(), n, n, n);
  benchmark::DoNotOptimize(c.data());
  return 2.0 * double(n) * double(n) * double(n) / (cpu_ms() - t0) / 1e6;
}

// Bytes of weights that one pass reads: every product's, as laid out at load.
double weight_bytes() {
  using kernel::packed_floats;
  const double per_layer = static_cast<double>(packed_floats(3 * HIDDEN, HIDDEN) + packed_floats(HIDDEN, HIDDEN) +
                                               packed_floats(INTER, HIDDEN) + packed_floats(HIDDEN, INTER));
  return per_layer * LAYERS * sizeof(float);
}

// The rate at which this core reads a buffer of that size from memory.
double stream_gbps() {
  static std::vector<float> buf(static_cast<size_t>(weight_bytes() / sizeof(float)), 1.0f);
  typedef float line __attribute__((vector_size(64), aligned(4)));  // one cache line
  double t0 = cpu_ms();
  line sum[4] = {};
  const float* p = buf.data();
  for (size_t i = 0; i + 64 <= buf.size(); i += 64)
    for (int j = 0; j < 4; ++j) sum[j] += *reinterpret_cast<const line*>(p + i + 16 * j);
  benchmark::DoNotOptimize(sum);
  return static_cast<double>(buf.size() * sizeof(float)) / (cpu_ms() - t0) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// One batch through the encoder in rounds; in each round, beside our
// passes, the large product and torch's passes of the same batch, so that
// all three see the machine in the same state. Reported: medians of the
// times and of the per-round ratios (how many times faster than torch, the
// share of the large product's rate), and the weights' read rate beside the
// core's stream rate.
constexpr int ROUNDS = 15;

void embed(benchmark::State& state) {
  auto& f = fixture();
  const size_t i = static_cast<size_t>(state.range(0));
  const auto& texts = f.texts[i];
  auto& torch = TorchPeer::get();
  const double flops = pass_flops(cases()[i].lengths);
  (void)embed_texts(f.model, texts);  // warm up
  std::vector<double> ours, theirs, over, rate, of_matmul, read, stream;
  for (auto _ : state) {
    for (int round = 0; round < ROUNDS; ++round) {
      // Passes enough for some 40 ms of CPU on each side.
      double t0 = cpu_ms();
      int passes = 0;
      do {
        auto v = embed_texts(f.model, texts);
        benchmark::DoNotOptimize(v);
        ++passes;
      } while (cpu_ms() - t0 < 40);
      const double ms = (cpu_ms() - t0) / passes;
      const double gflops = flops / (ms * 1e6);
      const double mm = matmul_gflops();
      ours.push_back(ms);
      rate.push_back(gflops);
      of_matmul.push_back(100.0 * gflops / mm);
      read.push_back(weight_bytes() / (ms * 1e6));
      stream.push_back(stream_gbps());
      if (torch.up()) {
        const double t = torch.time(i, passes);
        if (t > 0) theirs.push_back(t), over.push_back(t / ms);
      }
    }
    state.SetIterationTime(median(ours) / 1e3);
  }
  state.counters["ms"] = median(ours);
  state.counters["GFLOPS"] = median(rate);
  state.counters["of_matmul_pct"] = median(of_matmul);
  state.counters["weights_GBps"] = median(read);
  state.counters["stream_GBps"] = median(stream);
  std::string label = std::string(cases()[i].name) + " " + encoder_kernel_name();
  if (!over.empty()) {
    state.counters["torch_ms"] = median(theirs);
    state.counters["torch_over_ours"] = median(over);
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
    auto m = load_model(system_files(), f.dir.path());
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

// The three files as a user's machine holds them: the real tokenizer.json
// and config.json, and weights of the real layout (about 91 MB).
struct ModelFolder {
  test::TempDir dir{"qv-bench-viewer"};
  ModelSource source;
  uint64_t bytes = 0;
  ModelFolder() {
    source = built_in_model_source();
    std::string weights = test::minilm_layout_safetensors();
    source.files[0].sha256 = test::sha256_hex(weights);
    std::ofstream(dir.path() / "model.safetensors", std::ios::binary)
        .write(weights.data(), static_cast<std::streamsize>(weights.size()));
    for (const char* name : {"tokenizer.json", "config.json"})
      std::filesystem::copy_file(test::real_model_data_dir() / name, dir.path() / name);
    for (const auto& f : source.files) bytes += std::filesystem::file_size(dir.path() / f.name);
  }
};
ModelFolder& model_folder() {
  static ModelFolder f;
  return f;
}

// CPU time, so that the figures hold on a busy machine; the files are in the
// page cache (as they are at a warm start), so this is the reading and hashing.
void report_verify(benchmark::State& state, double cpu_ms_total) {
  const double per = cpu_ms_total / static_cast<double>(state.iterations());
  state.counters["cpu_ms"] = per;
  state.counters["MB_per_s"] = static_cast<double>(model_folder().bytes) / 1e6 / (per / 1e3);
  state.counters["MB"] = static_cast<double>(model_folder().bytes) / 1e6;
}

// What every start does: model_files_ready over the three files.
void BM_VerifyModelFiles(benchmark::State& state) {
  auto& m = model_folder();
  double total = 0;
  for (auto _ : state) {
    double t0 = cpu_ms();
    bool ok = model_files_ready(system_files(), m.source, m.dir.path());
    double t = cpu_ms() - t0;
    if (!ok) {
      state.SkipWithError("the files did not verify");
      return;
    }
    state.SetIterationTime(t / 1e3);
    total += t;
  }
  report_verify(state, total);
}

// The same check reading each file whole before hashing it (as it was done
// before): the same digest, with 91 MB held and copied for nothing.
void BM_VerifyReadingWhole(benchmark::State& state) {
  auto& m = model_folder();
  double total = 0;
  for (auto _ : state) {
    double t0 = cpu_ms();
    for (const auto& f : m.source.files) {
      auto bytes = system_files().read(m.dir.path() / f.name);
      unsigned char md[EVP_MAX_MD_SIZE];
      unsigned int len = 0;
      EVP_Digest(bytes->data(), bytes->size(), md, &len, EVP_sha256(), nullptr);
      benchmark::DoNotOptimize(md);
    }
    double t = cpu_ms() - t0;
    state.SetIterationTime(t / 1e3);
    total += t;
  }
  report_verify(state, total);
}

// The peers: coreutils' sha256sum and OpenSSL's own command over the same
// three files, their CPU time as the children's rusage counts it.
double children_cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

void BM_HashPeer(benchmark::State& state, std::vector<std::string> args) {
  auto& m = model_folder();
  for (const auto& f : m.source.files) args.push_back((m.dir.path() / f.name).string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  double total = 0;
  for (auto _ : state) {
    double t0 = children_cpu_ms();
    pid_t pid = 0;
    int status = 0;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0 ||
        waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      state.SkipWithError("the peer did not run");
      break;
    }
    double t = children_cpu_ms() - t0;
    state.SetIterationTime(t / 1e3);
    total += t;
  }
  posix_spawn_file_actions_destroy(&actions);
  if (total > 0) report_verify(state, total);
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

BENCHMARK(BM_Embed)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_EmbedAvx2)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_EmbedGeneric)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(BM_LargeMatmul)->Arg(1024)->Arg(1536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadModel)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_VerifyModelFiles)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_VerifyReadingWhole)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK_CAPTURE(BM_HashPeer, sha256sum, std::vector<std::string>{"sha256sum"})
    ->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK_CAPTURE(BM_HashPeer, openssl_dgst, std::vector<std::string>{"openssl", "dgst", "-sha256"})
    ->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();
BENCHMARK(BM_OfferToAFullQueue);
BENCHMARK(BM_OfferAccepted);

}  // namespace

BENCHMARK_MAIN();
