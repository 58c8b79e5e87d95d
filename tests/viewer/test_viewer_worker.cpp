#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "platform/system_files.h"
#include "base/clock.h"
#include "platform/http.h"
#include "support/doubles.h"
#include "viewer/service.h"
#include "file_server.h"
#include "support/temp_dir.h"
#include "tiny_model.h"
#include "viewer/judge.h"
#include "viewer/model_files.h"
#include "viewer/stats.h"
#include "viewer/viewer.h"

namespace qv {
namespace {

using namespace std::chrono_literals;

// The bound only keeps a broken run from hanging; the tests wait for states.
template <class F>
bool eventually(F f, std::chrono::seconds bound = 10s) {
  auto until = std::chrono::steady_clock::now() + bound;
  while (!f()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct Worker : ::testing::Test {
  test::FileServer server;
  test::TempDir root{"qv-viewer-worker"};
  FakeClock fake{1'700'000'000};
  test::TinyModel model = test::make_tiny_model();
  std::filesystem::path folder = root.path() / "models" / "all-MiniLM-L6-v2";
  Http http;
  std::unique_ptr<ViewerOutputs> viewer = std::make_unique<ViewerOutputs>();
  ModelSource source = built_in_model_source();

  void serve(const test::TinyModel& m) {
    server.put("model.safetensors", {m.safetensors});
    server.put("tokenizer.json", {m.tokenizer});
    server.put("config.json", {m.config});
    source = ModelSource{server.base_url(),
                         {ModelFile{"model.safetensors", test::sha256_hex(m.safetensors)},
                          ModelFile{"tokenizer.json", test::sha256_hex(m.tokenizer)},
                          ModelFile{"config.json", test::sha256_hex(m.config)}},
                         5};
  }
  ViewerStart start() { return {root.path(), root.path(), source, &fake, &system_files(), &http, viewer.get()}; }
  std::thread run(ViewerReceiver rx) { return std::thread(viewer_worker, std::move(rx), start()); }
  static JudgeRequest judge(std::string key, std::string text) { return {std::move(key), std::move(text), ""}; }
  static SharedReference reference() {
    return std::make_shared<const ReferenceRequest>(ReferenceRequest{
        {{"s-budget", {"budget invoice", "client"}}, {"s-design", {"design meeting"}}, {"s-x", {"x", "y"}}},
        {{"s-budget", "t1", "invoice report"}}});
  }
};

TEST_F(Worker, DownloadsLoadsJudgesAndCounts) {
  serve(model);
  save_viewer_stats(system_files(), root.path(), Stats{5, 1, 0, 0, 0, 0, 40, 0});
  auto [tx, rx] = make_viewer_channel();
  EXPECT_EQ(viewer->snapshot().model, "missing");
  auto th = run(std::move(rx));
  ASSERT_TRUE(eventually([&] { return viewer->snapshot().model == "ready"; })) << viewer->snapshot().detail;
  EXPECT_EQ(server.requests("config.json"), 1);
  auto snap = viewer->snapshot();
  EXPECT_EQ(snap.detail, "");
  EXPECT_EQ(snap.stats.windows, 5u);                   // the saved counters are shown
  EXPECT_EQ(snap.stats.since_unix, 1'700'000'000u);  // a zero start becomes this run's

  // Before any reference a window is dropped unjudged.
  EXPECT_EQ(tx->offer(judge("early", "budget invoice")), Offer::accepted);
  EXPECT_EQ(tx->offer(reference()), Offer::accepted);
  EXPECT_EQ(tx->offer(judge("w0", "budget invoice client")), Offer::accepted);
  ASSERT_TRUE(eventually([&] { return viewer->verdict("w0").has_value(); }));
  EXPECT_FALSE(viewer->verdict("early"));
  EXPECT_EQ(viewer->snapshot().stats.windows, 6u);
  EXPECT_EQ(load_viewer_stats(system_files(), root.path()).since_unix, 0u);  // nothing saved yet

  // A window with nothing to embed is still judged, without a space.
  EXPECT_EQ(tx->offer(JudgeRequest{"blank", "   ", "short"}), Offer::accepted);
  ASSERT_TRUE(eventually([&] { return viewer->verdict("blank").has_value(); }));
  EXPECT_FALSE(viewer->verdict("blank")->space_id);
  EXPECT_EQ(viewer->verdict("blank")->score, std::numeric_limits<float>::lowest());

  for (int i = 1; i <= 7; ++i) tx->offer(judge("w" + std::to_string(i), "design meeting"));
  ASSERT_TRUE(eventually([&] { return viewer->verdict("w7").has_value(); }));
  EXPECT_EQ(viewer->snapshot().stats.windows, 14u);
  EXPECT_FALSE(std::filesystem::exists(root.path() / "viewer-stats.json.tmp"));
  EXPECT_EQ(load_viewer_stats(system_files(), root.path()).windows, 5u);  // nine judged this run: no save

  tx->offer(judge("w8", "design"));
  ASSERT_TRUE(eventually([&] { return viewer->verdict("w8").has_value(); }));
  Stats saved = load_viewer_stats(system_files(), root.path());
  EXPECT_EQ(saved.windows, 15u);
  EXPECT_EQ(saved.since_unix, 1'700'000'000u);
  EXPECT_EQ(saved, viewer->snapshot().stats);

  tx.reset();  // the last sender gone ends the thread
  th.join();
}

TEST_F(Worker, FailedReferenceAndEmbedKeepReadyWithTheirText) {
  // One word of the vocabulary points past the word table.
  auto tok = nlohmann::json::parse(model.tokenizer);
  tok["model"]["vocab"]["zzz"] = 5000;
  model.tokenizer = tok.dump();
  test::write_model(folder, model);  // intact on disk: no download at all
  serve(model);
  auto [tx, rx] = make_viewer_channel();
  auto th = run(std::move(rx));
  ASSERT_TRUE(eventually([&] { return viewer->snapshot().model == "ready"; })) << viewer->snapshot().detail;
  EXPECT_EQ(server.total_requests(), 0);

  tx->offer(reference());
  tx->offer(std::make_shared<const ReferenceRequest>(ReferenceRequest{{{"s-bad", {"zzz"}}}, {}}));
  ASSERT_TRUE(eventually([&] { return !viewer->snapshot().detail.empty(); }));
  const std::string bad_token = "token id 5000 is outside the vocabulary of " + std::to_string(test::tiny_vocab().size()) + " tokens";
  EXPECT_EQ(viewer->snapshot().detail, "reference: " + bad_token);
  EXPECT_EQ(viewer->snapshot().model, "ready");

  tx->offer(judge("bad", "zzz"));
  tx->offer(judge("good", "budget"));  // the earlier reference is still in use
  ASSERT_TRUE(eventually([&] { return viewer->verdict("good").has_value(); }));
  EXPECT_FALSE(viewer->verdict("bad"));
  EXPECT_EQ(viewer->snapshot().detail, "embed: " + bad_token);  // a success does not clear it
  EXPECT_EQ(viewer->snapshot().stats.windows, 1u);
  tx.reset();
  th.join();
}

TEST_F(Worker, AFailedDownloadOrLoadEndsTheThreadAndClosesTheQueue) {
  serve(model);
  server.put("tokenizer.json", {"", test::Serve::whole, 404});
  save_viewer_stats(system_files(), root.path(), Stats{3, 2, 1, 0, 0, 0, 9, 77});
  auto [tx, rx] = make_viewer_channel();
  auto th = run(std::move(rx));
  th.join();
  auto snap = viewer->snapshot();
  EXPECT_EQ(snap.model, "failed");
  EXPECT_EQ(snap.detail, "tokenizer.json: the server answered 404 Not Found");
  EXPECT_EQ(snap.stats, (Stats{3, 2, 1, 0, 0, 0, 9, 77}));
  EXPECT_EQ(tx->offer(judge("k", "t")), Offer::closed);

  // A served model whose config does not read.
  auto broken = model;
  broken.config = "{\"vocab_size\": 1.5}";
  serve(broken);
  auto [tx2, rx2] = make_viewer_channel();
  run(std::move(rx2)).join();
  EXPECT_EQ(viewer->snapshot().model, "failed");
  EXPECT_EQ(viewer->snapshot().detail.rfind("config.json: invalid type: floating point `1.5`", 0), 0u)
      << viewer->snapshot().detail;
}

// What a user's first start does, against a host serving the real small
// files and weights of the real layout (the weights through a redirect, as the
// real host sends them): the build's fingerprints for the small files, the
// test's own for its weights.
struct RealFiles : Worker {
  const std::string weights = test::minilm_layout_safetensors();
  const std::string tokenizer = test::read_bytes(test::real_model_data_dir() / "tokenizer.json");
  const std::string config = test::read_bytes(test::real_model_data_dir() / "config.json");
  ModelSource built = built_in_model_source();

  void serve_real(std::string w, std::string t, std::string c) {
    server.put("model.safetensors", {std::move(w), test::Serve::redirected});
    server.put("tokenizer.json", {std::move(t)});
    server.put("config.json", {std::move(c)});
    source = built;
    source.base_url = server.base_url();
    source.files[0].sha256 = test::sha256_hex(weights);
  }
  const std::string& bytes_of(size_t row) const { return row == 0 ? weights : row == 1 ? tokenizer : config; }
  // Compared by digest: a failed comparison of 91 MB would print all of it.
  std::optional<std::string> on_disk(size_t row) const {
    return file_sha256_hex(system_files(), folder / built.files[row].name);
  }
  std::string wanted(size_t row) const { return test::sha256_hex(bytes_of(row)); }
  std::array<int, 3> requests() {
    return {server.requests(built.files[0].name), server.requests(built.files[1].name),
            server.requests(built.files[2].name)};
  }
};

TEST_F(RealFiles, FirstStartDownloadsLoadsAndJudges) {
  serve_real(weights, tokenizer, config);
  auto [tx, rx] = make_viewer_channel();
  auto th = run(std::move(rx));
  ASSERT_TRUE(eventually([&] { return viewer->snapshot().model == "ready"; }, 120s)) << viewer->snapshot().detail;
  EXPECT_EQ(requests(), (std::array<int, 3>{1, 1, 1}));
  for (size_t row = 0; row < 3; ++row) EXPECT_EQ(on_disk(row), wanted(row)) << built.files[row].name;
  EXPECT_EQ(tx->offer(reference()), Offer::accepted);
  EXPECT_EQ(tx->offer(judge("w", "Quarterly budget — invoice #1042.xlsx - LibreOffice Calc")), Offer::accepted);
  ASSERT_TRUE(eventually([&] { return viewer->verdict("w").has_value(); }, 60s)) << viewer->snapshot().detail;
  EXPECT_EQ(viewer->snapshot().stats.windows, 1u);
  EXPECT_EQ(viewer->snapshot().detail, "");
  tx.reset();
  th.join();
}

// One byte changed in what the host serves fails that file with its own
// text; the files before it stay in place, and the next start fetches only
// the failed file and those after it.
TEST_F(RealFiles, OneBadByteFailsThatFileAndKeepsTheGoodOnes) {
  for (size_t bad = 0; bad < 3; ++bad) {
    const std::string& name = built.files[bad].name;
    SCOPED_TRACE(name);
    viewer = std::make_unique<ViewerOutputs>();
    std::filesystem::remove_all(folder);
    std::string damaged = bytes_of(bad);
    damaged[damaged.size() / 2] ^= 0x20;
    std::string served[3] = {weights, tokenizer, config};
    served[bad] = std::move(damaged);
    serve_real(std::move(served[0]), std::move(served[1]), std::move(served[2]));
    auto before = requests();

    auto [tx, rx] = make_viewer_channel();
    run(std::move(rx)).join();  // a failed download ends the thread
    EXPECT_EQ(viewer->snapshot().model, "failed");
    EXPECT_EQ(viewer->snapshot().detail, name + ": the download did not match its fingerprint");
    for (size_t row = 0; row < bad; ++row) EXPECT_EQ(on_disk(row), wanted(row));
    EXPECT_FALSE(std::filesystem::exists(folder / name));
    EXPECT_FALSE(std::filesystem::exists(folder / (name + ".part")));
    auto failed = requests();
    for (size_t row = 0; row < 3; ++row) EXPECT_EQ(failed[row], before[row] + (row <= bad ? 1 : 0)) << row;

    serve_real(weights, tokenizer, config);
    auto [tx2, rx2] = make_viewer_channel();
    auto th = run(std::move(rx2));
    ASSERT_TRUE(eventually([&] { return viewer->snapshot().model == "ready"; }, 120s)) << viewer->snapshot().detail;
    auto again = requests();
    for (size_t row = 0; row < 3; ++row) EXPECT_EQ(again[row], failed[row] + (row >= bad ? 1 : 0)) << row;
    tx2.reset();
    th.join();
  }
}

TEST_F(Worker, StartViewerRunsDetachedAndOffersNeverWait) {
  serve(model);
  // The detached thread may outlive the test, so what it uses does too.
  static const FakeClock detached_clock{1'700'000'000};
  static const Http* detached_http = new Http();
  static ViewerOutputs* detached = new ViewerOutputs();
  ViewerSender tx = start_viewer({root.path(), root.path(), source, &detached_clock, &system_files(), detached_http, detached});
  ASSERT_TRUE(eventually([&] { return detached->snapshot().model == "ready"; })) << detached->snapshot().detail;
  tx->offer(reference());
  // Far more offers than the queue holds: each answers at once.
  auto started = std::chrono::steady_clock::now();
  int full = 0;
  for (int i = 0; i < 500; ++i)
    if (tx->offer(judge("k" + std::to_string(i), "budget invoice")) == Offer::full) ++full;
  EXPECT_LT(std::chrono::steady_clock::now() - started, 200ms);
  EXPECT_GT(full, 0);
  ASSERT_TRUE(eventually([&] { return detached->snapshot().stats.windows == uint64_t(500 - full); }));
  // The thread is detached; it ends when the sender goes.
}

}  // namespace
}  // namespace qv
