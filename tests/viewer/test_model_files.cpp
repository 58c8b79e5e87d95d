#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/system_files.h"
#include "support/failing_files.h"
#include "file_server.h"
#include "platform/http.h"
#include "support/temp_dir.h"
#include "tiny_model.h"
#include "viewer/model_files.h"

namespace qv {
namespace {

using test::FileServer;
using test::Serve;

struct Download : ::testing::Test {
  FileServer server;
  test::TempDir dir{"qv-viewer-files"};
  std::filesystem::path folder = dir.path() / "models" / "all-MiniLM-L6-v2";
  std::vector<std::string> progress;
  std::string weights = std::string(3000, 'w'), tokenizer = "{\"t\": 1}", config = "{\"c\": 2}";
  Http http;

  ModelSource source() {
    return {server.base_url(),
            {ModelFile{"model.safetensors", test::sha256_hex(weights)},
             ModelFile{"tokenizer.json", test::sha256_hex(tokenizer)},
             ModelFile{"config.json", test::sha256_hex(config)}},
            // Each file's whole-time bound: generous, since a loaded run under a
            // sanitizer can take many seconds for 20 MiB; the test of the bound
            // sets its own.
            120};
  }
  void serve_all(Serve how = Serve::whole) {
    server.put("model.safetensors", {weights, how});
    server.put("tokenizer.json", {tokenizer, how});
    server.put("config.json", {config, how});
  }
  Status run() {
    return ensure_model(system_files(), http, source(), folder, [this](std::string s) { progress.push_back(std::move(s)); });
  }
  void put_local(const char* name, const std::string& bytes) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary) << bytes;
  }
  std::string local(const char* name) { return system_files().read(folder / name).value_or("<none>"); }
};

TEST_F(Download, FetchesEverythingThenNothing) {
  serve_all();
  EXPECT_FALSE(model_files_ready(system_files(), source(), folder));
  ASSERT_TRUE(run());
  EXPECT_EQ(progress, (std::vector<std::string>{"Downloading the viewer model: model.safetensors",
                                                "Downloading the viewer model: tokenizer.json",
                                                "Downloading the viewer model: config.json"}));
  EXPECT_EQ(local("model.safetensors"), weights);
  EXPECT_TRUE(model_files_ready(system_files(), source(), folder));
  EXPECT_FALSE(std::filesystem::exists(folder / "config.json.part"));
  int before = server.total_requests();
  ASSERT_TRUE(run());
  EXPECT_EQ(server.total_requests(), before);
}

TEST_F(Download, FetchesOnlyTheEmptyOrDamagedFile) {
  serve_all(Serve::chunked_no_length);
  put_local("model.safetensors", weights);
  put_local("tokenizer.json", tokenizer);
  put_local("config.json", "");
  EXPECT_FALSE(model_files_ready(system_files(), source(), folder));
  ASSERT_TRUE(run());
  EXPECT_EQ(server.requests("model.safetensors"), 0);
  EXPECT_EQ(server.requests("tokenizer.json"), 0);
  EXPECT_EQ(server.requests("config.json"), 1);
  // No length announced: only the text of the file's start.
  EXPECT_EQ(progress, std::vector<std::string>{"Downloading the viewer model: config.json"});
  EXPECT_EQ(local("config.json"), config);
}

TEST_F(Download, BadBytesNeverReplaceAFile) {
  serve_all();
  server.put("tokenizer.json", {"{\"t\": 666}"});
  put_local("model.safetensors", weights);
  put_local("tokenizer.json", "damaged");
  auto s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "tokenizer.json: the download did not match its fingerprint");
  EXPECT_EQ(local("tokenizer.json"), "damaged");
  EXPECT_FALSE(std::filesystem::exists(folder / "tokenizer.json.part"));
  EXPECT_EQ(server.requests("config.json"), 0);
}

TEST_F(Download, StatusOutsideTwoHundredsEndsWithItsText) {
  serve_all();
  server.put("tokenizer.json", {"gone", Serve::whole, 404});
  auto s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "tokenizer.json: the server answered 404 Not Found");
  EXPECT_EQ(local("model.safetensors"), weights);
  EXPECT_FALSE(std::filesystem::exists(folder / "tokenizer.json.part"));
  EXPECT_EQ(server.requests("config.json"), 0);

  server.put("tokenizer.json", {"oops", Serve::whole, 503});
  s = run();
  EXPECT_EQ(s.error(), "tokenizer.json: the server answered 503 Service Unavailable");

  server.put("tokenizer.json", {"no", Serve::whole, 451});
  s = run();
  EXPECT_EQ(s.error(), "tokenizer.json: the server answered 451 Unavailable For Legal Reasons");
}

TEST_F(Download, ProgressEveryEightMebibytes) {
  weights.assign(20 * 1024 * 1024, 'x');
  for (size_t i = 0; i < weights.size(); i += 4096) weights[i] = static_cast<char>(i / 4096);
  serve_all();
  ASSERT_TRUE(run());
  EXPECT_EQ(progress, (std::vector<std::string>{
                          "Downloading the viewer model: model.safetensors",
                          "Downloading the viewer model: model.safetensors 40%",
                          "Downloading the viewer model: model.safetensors 80%",
                          "Downloading the viewer model: tokenizer.json",
                          "Downloading the viewer model: config.json",
                      }));
}

TEST_F(Download, ABodyCutHalfWayLeavesThePartFileForTheNextRun) {
  serve_all();
  server.put("model.safetensors", {weights, Serve::cut_half_way});
  auto s = run();
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("model.safetensors: ", 0), 0u) << s.error();
  EXPECT_TRUE(std::filesystem::exists(folder / "model.safetensors.part"));
  EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors"));

  serve_all();
  ASSERT_TRUE(run());
  EXPECT_EQ(local("model.safetensors"), weights);
  EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors.part"));
}

// The bound holds for the whole file: a body that stalls ends at it, and so
// does one that trickles a byte at a time (3000 bytes would take 300 s).
TEST_F(Download, AStalledOrTricklingBodyEndsAtTheBound) {
  for (Serve how : {Serve::stall_half_way, Serve::trickle}) {
    serve_all();
    server.put("model.safetensors", {weights, how});
    auto src = source();
    src.timeout_secs = 1;
    auto started = std::chrono::steady_clock::now();
    auto s = ensure_model(system_files(), http, src, folder, [](std::string) {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().rfind("model.safetensors: ", 0), 0u) << s.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30)) << static_cast<int>(how);
  }
}

TEST_F(Download, AFileBeyondTheSizeCapIsRefused) {
  for (Serve how : {Serve::whole, Serve::chunked_no_length}) {
    serve_all(how);
    auto src = source();
    src.max_file_bytes = 1000;
    auto s = ensure_model(system_files(), http, src, folder, [](std::string) {});
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().rfind("model.safetensors: ", 0), 0u) << s.error();
    EXPECT_FALSE(std::filesystem::exists(folder / "model.safetensors"));
    EXPECT_EQ(server.requests("tokenizer.json"), 0);
  }
}

// The build's fingerprints of the two small files are those of the copies
// committed beside the tests: changing either file or setting without the
// other fails here, not on a user's machine at the first start.
TEST(BuildFingerprints, AreThoseOfTheCommittedModelFiles) {
  ModelSource built = built_in_model_source();
  ASSERT_EQ(built.files[1].name, "tokenizer.json");
  ASSERT_EQ(built.files[2].name, "config.json");
  for (const auto& f : {built.files[1], built.files[2]}) {
    auto path = test::real_model_data_dir() / f.name;
    std::string bytes = test::read_bytes(path);
    ASSERT_FALSE(bytes.empty()) << path;
    EXPECT_EQ(f.sha256, test::sha256_hex(bytes)) << f.name;
    EXPECT_EQ(file_sha256_hex(system_files(), path), f.sha256) << f.name;
  }
  EXPECT_EQ(built.files[0].name, "model.safetensors");
  EXPECT_EQ(built.files[0].sha256.size(), 64u);
  EXPECT_EQ(built.base_url.rfind("https://", 0), 0u) << built.base_url;
}

// Hashed in chunks: the digest must not depend on where the chunks end.
TEST(FileFingerprint, EqualsTheDigestOfTheWholeFile) {
  test::TempDir dir{"qv-viewer-files"};
  for (size_t size : {size_t{0}, size_t{1}, size_t{1} << 20, (size_t{1} << 20) + 1, (size_t{3} << 20) + 17}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131) ^ (i >> 9));
    auto path = dir.path() / std::to_string(size);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(size));
    EXPECT_EQ(file_sha256_hex(system_files(), path), test::sha256_hex(bytes)) << size;
  }
  EXPECT_EQ(file_sha256_hex(system_files(), dir.path() / "missing"), std::nullopt);
  EXPECT_EQ(file_sha256_hex(system_files(), dir.path()), std::nullopt);
  ASSERT_EQ(mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  // Answered at once, not when a writer comes.
  EXPECT_EQ(file_sha256_hex(system_files(), dir.path() / "pipe"), std::nullopt);
}

TEST(ModelRedirects, NeverFromHttpsDownToHttp) {
  EXPECT_STREQ(redirect_protocols("https://files.example/models/a"), "https");
  EXPECT_STREQ(redirect_protocols("HTTPS://files.example/models/a"), "https");
  EXPECT_STREQ(redirect_protocols("http://127.0.0.1:8080/models"), "http,https");
}

TEST_F(Download, NoServerNoFolder) {
  auto src = source();
  src.base_url = "http://127.0.0.1:1/models";
  auto s = ensure_model(system_files(), http, src, folder, [](std::string) {});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().rfind("model.safetensors: ", 0), 0u) << s.error();

  test::FailingFiles full;
  full.folders_fail = true;
  auto blocked = ensure_model(full, http, source(), folder, [](std::string) {});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), test::FailingFiles::FULL_DISK);
}

}  // namespace
}  // namespace qv
