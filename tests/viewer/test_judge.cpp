#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewer/judge.h"
#include "viewer/outputs.h"

namespace qv {
namespace {

constexpr float LOWEST = std::numeric_limits<float>::lowest();

// A unit vector in the plane of the first two components whose dot product
// with (1, 0) is c: handy to give a space an exact score.
Vector at(float c) { return {c, std::sqrt(1 - c * c)}; }
const Vector QUERY = {1, 0};

ViewerReference ref(std::vector<SpaceVector> spaces, std::vector<TaskVector> tasks = {}) { return {spaces, tasks}; }

TEST(Judge, AcceptsASpaceOnlyWithScoreAndMargin) {
  struct Case {
    const char* what;
    ViewerReference r;
    std::optional<std::string> space;
    float score, margin;
  } cases[] = {
      {"one space, runner-up counts as 0", ref({{"a", at(0.45f)}}), "a", 0.45f, 0.45f},
      {"one space below the score", ref({{"a", at(0.44f)}}), std::nullopt, 0.44f, 0.44f},
      {"margin too small", ref({{"a", at(0.60f)}, {"b", at(0.55f)}}), std::nullopt, 0.60f, 0.60f - 0.55f},
      {"clear lead", ref({{"a", at(0.40f)}, {"b", at(0.60f)}}), "b", 0.60f, 0.60f - 0.40f},
      {"equal best scores", ref({{"a", at(0.7f)}, {"b", at(0.7f)}}), std::nullopt, 0.7f, 0.0f},
      {"a space's best vector counts", ref({{"a", at(0.1f)}, {"b", at(0.3f)}, {"a", at(0.9f)}}), "a", 0.9f, 0.9f - 0.3f},
  };
  for (const auto& c : cases) {
    auto v = judge_window(c.r, {QUERY});
    EXPECT_EQ(v.space_id, c.space) << c.what;
    EXPECT_FLOAT_EQ(v.score, c.score) << c.what;
    EXPECT_FLOAT_EQ(v.margin, c.margin) << c.what;
    EXPECT_FALSE(v.task_id) << c.what;
  }
}

TEST(Judge, EdgesOfTheDecision) {
  EXPECT_EQ(judge_window({}, {QUERY}), ViewerVerdict{});
  // No query vectors: every space at the lowest float, nothing accepted.
  auto none = judge_window(ref({{"a", at(0.9f)}, {"b", at(0.1f)}}), {});
  EXPECT_FALSE(none.space_id);
  EXPECT_EQ(none.score, LOWEST);
  EXPECT_EQ(none.margin, 0.0f);
  // A NaN product is ignored, a shorter vector is compared over the overlap.
  auto nan = judge_window(ref({{"a", {std::nanf(""), 0}}, {"b", {0.5f}}}), {QUERY});
  EXPECT_EQ(nan.space_id, "b");
  EXPECT_EQ(nan.score, 0.5f);
  // The best of several query vectors.
  auto best = judge_window(ref({{"a", {0, 1}}}), {QUERY, {0, 0.8f}});
  EXPECT_FLOAT_EQ(best.score, 0.8f);
}

TEST(Judge, PicksATaskOfTheAcceptedSpaceOnly) {
  auto r = ref({{"a", at(0.9f)}, {"b", at(0.1f)}},
               {{"b", "tb", at(0.99f)}, {"a", "t1", at(0.6f)}, {"a", "t2", at(0.7f)}, {"a", "t3", at(0.7f)}});
  auto v = judge_window(r, {QUERY});
  EXPECT_EQ(v.space_id, "a");
  EXPECT_EQ(v.task_id, "t3");  // the later of two equal scores
  EXPECT_FLOAT_EQ(v.task_score, 0.7f);

  auto low = judge_window(ref({{"a", at(0.9f)}}, {{"a", "t", at(0.49f)}}), {QUERY});
  EXPECT_EQ(low.space_id, "a");
  EXPECT_FALSE(low.task_id);
  EXPECT_EQ(low.task_score, 0.0f);

  auto other_case = judge_window(ref({{"a", at(0.9f)}}, {{"A", "t", at(0.9f)}}), {QUERY});
  EXPECT_FALSE(other_case.task_id);  // space ids are compared byte for byte
}

TEST(Judge, QueryTextsCutWindowAndScreenText) {
  EXPECT_TRUE(query_texts("  \t ", "short").empty());
  EXPECT_EQ(query_texts(" x ", ""), std::vector<std::string>{"x"});  // no minimum for the window text

  std::string two_thousand(2000, 'w');
  auto q = query_texts(two_thousand, "");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].size(), 900u);

  std::string prose;
  while (prose.size() < 5000) prose += "the quick brown fox ";
  prose.resize(5000);
  auto with_title = query_texts("title", prose);
  ASSERT_EQ(with_title.size(), 6u);
  EXPECT_EQ(with_title[1], prose.substr(0, 900));
  EXPECT_EQ(with_title[5], prose.substr(3600, 900));
  EXPECT_EQ(query_texts("", prose).size(), 6u);

  // Pieces are counted in characters; too short a piece is skipped.
  std::string two_byte;
  for (int i = 0; i < 10; ++i) two_byte += "\u00e9";
  std::string screen = std::string(900, ' ') + std::string(19, 'a') + std::string(881, ' ') + two_byte;
  auto s = query_texts("", screen);
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0], two_byte);

  std::string multibyte;
  for (int i = 0; i < 1000; ++i) multibyte += "\u4e2d";
  auto m = query_texts(multibyte, "");
  EXPECT_EQ(m[0].size(), 900u * 3);
}

TEST(Judge, ReferenceSkipsShortTextsAndEmbedsTaskNames) {
  std::vector<std::vector<std::string>> calls;
  auto embed = [](void* ctx, const std::vector<std::string>& texts) -> Result<std::vector<Vector>> {
    static_cast<std::vector<std::vector<std::string>>*>(ctx)->push_back(texts);
    std::vector<Vector> out;
    for (size_t i = 0; i < texts.size(); ++i) out.push_back({float(texts[i].size())});
    return out;
  };
  std::vector<RefSpace> spaces = {{"s1", {"A", "k", ""}}, {"s2", {"Acme", " b ", "\u00e9", "keyword"}}};
  std::vector<RefTask> tasks = {{"s2", "t1", "Invoice"}, {"s1", "t2", ""}};
  auto r = build_reference_with(embed, &calls, spaces, tasks);
  ASSERT_TRUE(r);
  ASSERT_EQ(calls.size(), 2u);  // s1 has no usable text, so no call
  EXPECT_EQ(calls[0], (std::vector<std::string>{"Acme", "\u00e9", "keyword"}));
  EXPECT_EQ(calls[1], (std::vector<std::string>{"Invoice", ""}));
  ASSERT_EQ(r->spaces.size(), 3u);
  EXPECT_EQ(r->spaces[0].space_id, "s2");
  ASSERT_EQ(r->tasks.size(), 2u);
  EXPECT_EQ(r->tasks[1].task_id, "t2");

  auto failing = [](void*, const std::vector<std::string>&) -> Result<std::vector<Vector>> { return fail("boom"); };
  auto f = build_reference_with(failing, nullptr, spaces, tasks);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error(), "boom");

  std::vector<CtxSpace> ctx = {{"id1", "KEY", "Name", {"k1", "k2"}, {"a.com"}, {}, true}};
  EXPECT_EQ(reference_spaces(ctx), (std::vector<RefSpace>{{"id1", {"Name", "KEY", "k1", "k2"}}}));
  std::vector<CtxTask> ctx_tasks = {{"t", "REF-1", "Do it", "id1"}};
  EXPECT_EQ(reference_tasks(ctx_tasks), (std::vector<RefTask>{{"id1", "t", "Do it"}}));
}

TEST(VerdictCache, EmptiesWholeAtItsLimit) {
  ViewerOutputs viewer;
  EXPECT_FALSE(viewer.verdict("k0"));
  for (int i = 0; i < 400; ++i) viewer.store_verdict("k" + std::to_string(i), ViewerVerdict{"s", {}, float(i), 0, 0});
  EXPECT_EQ(viewer.verdict("k0")->score, 0.0f);
  EXPECT_EQ(viewer.verdict("k399")->score, 399.0f);
  viewer.store_verdict("k5", ViewerVerdict{"t", {}, 1, 0, 0});  // replacing a key at the limit empties too
  EXPECT_FALSE(viewer.verdict("k0"));
  EXPECT_EQ(viewer.verdict("k5")->space_id, "t");
  for (int i = 0; i < 398; ++i) viewer.store_verdict("n" + std::to_string(i), {});
  viewer.store_verdict("k5", ViewerVerdict{"u", {}, 2, 0, 0});  // 399 held: replaced in place
  EXPECT_EQ(viewer.verdict("k5")->space_id, "u");
  EXPECT_TRUE(viewer.verdict("n0"));
}

}  // namespace
}  // namespace qv
