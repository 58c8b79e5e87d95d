#include <gtest/gtest.h>

#include <fstream>

#include "platform/system_files.h"
#include "support/temp_dir.h"
#include "tiny_model.h"
#include "viewer/outputs.h"
#include "viewer/stats.h"

namespace qv {
namespace {

void put(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

TEST(ViewerStats, ReadsObjectOrArrayAndNothingElse) {
  test::TempDir dir{"qv-viewer-stats"};
  auto file = dir.path() / "viewer-stats.json";
  EXPECT_EQ(load_viewer_stats(system_files(), dir.path()), Stats{});
  const Stats one_to_eight{1, 2, 3, 4, 5, 6, 7, 8};
  const std::string all =
      R"({"since_unix": 8, "embed_ms": 7, "ai_only": 6, "viewer_only": 5, "disagree": 4, "agree": 3, "confident": 2, "windows": 1)";
  struct Case {
    std::string text;
    Stats expect;
  } cases[] = {
      {" [1,2,3,4,5,6,7,8]\n", one_to_eight},
      {all + "}", one_to_eight},
      {all + R"(, "extra": [1, {"x": null}]})", one_to_eight},
      {"[1,2,3,4,5,6,7]", {}},
      {"[1,2,3,4,5,6,7,8,9]", {}},
      {R"({"windows": 1, "confident": 2, "agree": 3, "disagree": 4, "viewer_only": 5, "ai_only": 6, "embed_ms": 7})", {}},
      {all + R"(, "windows": 1})", {}},
      {"[1,2,3,4,5,6,7,-8]", {}},
      {"[1,2,3,4,5,6,7,8.0]", {}},
      {"[1,2,3,4,5,6,7,\"8\"]", {}},
      {"[1,2,3,4,5,6,7,18446744073709551616]", {}},
      {"[1,2,3,4,5,6,7,8] x", {}},
      {"\xff", {}},
  };
  for (const auto& c : cases) {
    put(file, c.text);
    EXPECT_EQ(load_viewer_stats(system_files(), dir.path()), c.expect) << c.text;
  }
}

TEST(ViewerStats, WritesPrettyRecordThatReadsBack) {
  test::TempDir dir{"qv-viewer-stats"};
  Stats s{1, 2, 3, 4, 5, 6, 7, 18446744073709551615u};
  save_viewer_stats(system_files(), dir.path(), s);
  EXPECT_EQ(*system_files().read(dir.path() / "viewer-stats.json"),
            "{\n  \"windows\": 1,\n  \"confident\": 2,\n  \"agree\": 3,\n  \"disagree\": 4,\n  \"viewer_only\": 5,\n"
            "  \"ai_only\": 6,\n  \"embed_ms\": 7,\n  \"since_unix\": 18446744073709551615\n}");
  EXPECT_EQ(load_viewer_stats(system_files(), dir.path()), s);
  save_viewer_stats(system_files(), dir.path() / "missing", s);  // no folder: ignored, nothing made
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

TEST(ViewerStats, CompareWithAiCountsOneCounterAndSaves) {
  test::TempDir dir{"qv-viewer-stats"};
  ViewerOutputs viewer;
  viewer.store_verdict("named", ViewerVerdict{"space-a", {}, 0.9f, 0.5f, 0});
  viewer.store_verdict("unnamed", ViewerVerdict{});
  auto file = dir.path() / "viewer-stats.json";

  compare_with_ai(system_files(), viewer, dir.path(), "never-judged", std::string("space-a"));
  EXPECT_FALSE(std::filesystem::exists(file));  // no verdict: nothing counted or written

  struct Case {
    const char* key;
    std::optional<std::string> ai;
    uint64_t Stats::*counter;
  } cases[] = {
      {"named", "space-a", &Stats::agree},
      {"named", "Space-A", &Stats::disagree},
      {"named", std::nullopt, &Stats::viewer_only},
      {"unnamed", "space-a", &Stats::ai_only},
      {"unnamed", std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(file);
    Stats before = viewer.snapshot().stats;
    compare_with_ai(system_files(), viewer, dir.path(), c.key, c.ai);
    Stats expect = before;
    if (c.counter) expect.*c.counter += 1;
    EXPECT_EQ(viewer.snapshot().stats, expect) << c.key;
    EXPECT_EQ(load_viewer_stats(system_files(), dir.path()), expect) << c.key;  // written also when nothing changed
    EXPECT_TRUE(std::filesystem::exists(file)) << c.key;
  }
}

}  // namespace
}  // namespace qv
