// The application state's start values, the start-up age rule of the learned
// places, and the held server context with its signature and generation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/held_context.h"

namespace qv {
namespace {

TEST(AppStateStart, EveryMemberStartsEmptyOrZero) {
  AppState s;
  MutexLock g(s.mutex);
  EXPECT_EQ(s.context, ObserverContext{});
  EXPECT_TRUE(s.claims.empty() && s.offered_at.empty() && s.journal.empty() && s.filed_days.empty());
  EXPECT_TRUE(s.ai_answers.empty() && s.known_places.empty() && s.user_corrections.empty());
  EXPECT_TRUE(s.viewer_asked.empty() && s.match_places.empty() && s.match_windows.empty() && s.start_retry_at.empty());
  EXPECT_FALSE(s.stopped_call);
  EXPECT_FALSE(s.last_question);
  EXPECT_FALSE(s.viewer_tx);
  EXPECT_EQ(s.context_generation, s.viewer_context_generation) << "no reference set before the first context";
  EXPECT_EQ(s.context_generation, 0u);
  EXPECT_EQ(s.last_presence_at + s.call_seen_at + s.journal_saved_at + s.ai_rest_until + s.task_rest_until +
                s.question_seq,
            0u);
  EXPECT_FALSE(s.places_dirty);
  EXPECT_TRUE(s.last_decision.empty() && s.current_day.empty() && s.last_presence_text.empty());
  PendingUpdate p;
  MutexLock h(p.mutex);
  EXPECT_FALSE(p.update);
}

TEST(AppStateStart, DropOldPlaces) {
  const uint64_t now = 1'760'000'000;
  Places places{
      {"exact", {"s", 1, 0, false, now - PLACE_KEEP_SECS, ""}},
      {"one-second-more", {"s", 1, 0, false, now - PLACE_KEEP_SECS - 1, ""}},
      {"zero", {"s", 1, 0, false, 0, ""}},
      {"future", {"s", 1, 0, false, now + 1000, ""}},
      {"fresh", {"s", 1, 0, false, now, ""}},
  };
  Places copy = places;
  drop_old_places(places, now);
  std::vector<std::string> left;
  for (const auto& [k, p] : places) left.push_back(k);
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"exact", "fresh", "future"}));

  drop_old_places(copy, 0);  // a clock before 1970
  EXPECT_EQ(copy.size(), 5u);
}

CtxSpace space(std::string id, std::vector<std::string> kw = {}, std::vector<std::string> addr = {},
               std::vector<std::string> never = {}) {
  return {std::move(id), "K", "Name", std::move(kw), std::move(addr), std::move(never), true};
}

TEST(HeldContext, Signature) {
  EXPECT_EQ(context_signature({}), "");
  EXPECT_EQ(context_signature({space("s1")}), "s1:||");
  EXPECT_EQ(context_signature({space("s2"), space("s1")}), "s1:||;s2:||");
  EXPECT_EQ(context_signature({space("s1", {"a", "b"}, {"x.test", "y.test/p"}, {"lunch", "x"})}),
            "s1:a,b|x.test\ny.test/p|lunch,x");
  EXPECT_EQ(context_signature({space("s1", {"a,b"})}), context_signature({space("s1", {"a", "b"})}))
      << "nothing is escaped";
  // Byte order, the shorter piece first when it is a prefix.
  EXPECT_EQ(context_signature({space("\xC3\xA9"), space("z"), space("s1", {"k"}), space("s")}),
            "s1:k||;s:||;z:||;\xC3\xA9:||");
  // Only ids and hints count.
  CtxSpace a = space("s1", {"k"});
  CtxSpace b = a;
  b.key = "OTHER";
  b.name = "Other";
  b.is_private = false;
  EXPECT_EQ(context_signature({a}), context_signature({b}));
}

TEST(HeldContext, DigestTellsEveryMemberButTheAllowance) {
  ObserverContext base;
  base.spaces = {space("s1", {"ab", "c"}, {"x.test"}, {"n"}), space("s2")};
  base.tasks = {CtxTask{"t1", "R-1", "Report", "s1"}};
  const ContextDigest d = context_digest(base);
  ObserverContext allowance = base;
  allowance.ai = AiStanding{"on", 1, "", ""};
  EXPECT_EQ(context_digest(allowance), d);

  const std::vector<std::pair<const char*, std::function<void(ObserverContext&)>>> edits = {
      {"space id", [](auto& c) { c.spaces[1].id = "s3"; }},
      {"key", [](auto& c) { c.spaces[0].key = "K2"; }},
      {"name", [](auto& c) { c.spaces[0].name = "Other"; }},
      {"text moved from the key to the name", [](auto& c) {
         c.spaces[0].key = "KN";
         c.spaces[0].name = "ame";
       }},
      {"keywords cut elsewhere", [](auto& c) { c.spaces[0].keywords = {"a", "bc"}; }},
      {"keyword joined by a comma", [](auto& c) { c.spaces[0].keywords = {"ab,c"}; }},
      {"keyword moved to the addresses", [](auto& c) {
         c.spaces[0].keywords = {"ab"};
         c.spaces[0].addresses.insert(c.spaces[0].addresses.begin(), "c");
       }},
      {"address", [](auto& c) { c.spaces[0].addresses = {"y.test"}; }},
      {"never phrase", [](auto& c) { c.spaces[0].never.clear(); }},
      {"privacy", [](auto& c) { c.spaces[0].is_private = false; }},
      {"spaces in another order", [](auto& c) { std::swap(c.spaces[0], c.spaces[1]); }},
      {"task id", [](auto& c) { c.tasks[0].id = "t2"; }},
      {"task reference", [](auto& c) { c.tasks[0].ref = "R-2"; }},
      {"task name", [](auto& c) { c.tasks[0].name = "Plan"; }},
      {"task space", [](auto& c) { c.tasks[0].space_id = "s2"; }},
      {"task added", [](auto& c) { c.tasks.push_back(c.tasks[0]); }},
      {"tool windows", [](auto& c) { c.tool_windows = true; }},
  };
  for (const auto& [what, edit] : edits) {
    ObserverContext c = base;
    edit(c);
    EXPECT_NE(context_digest(c), d) << what;
  }
}

void add_answer(AppState& s) REQUIRES(s.mutex) {
  s.ai_answers["w1"] = AiAnswer{{1, 2}, std::nullopt, AiAnswer::Pending{}, 5};
}

TEST(HeldContext, ReplaceEmptiesAnswersOnlyWhenHintsChangeAndAnEqualContextChangesNothing) {
  auto ctx = [](std::vector<CtxSpace> spaces) {
    ObserverContext c;
    c.spaces = std::move(spaces);
    return c;
  };
  const ObserverContext base = ctx({space("s1", {"a", "b"}, {"x.test"}, {"n"}), space("s2")});

  struct Case {
    const char* what;
    ObserverContext next;
    bool replaced;
    bool emptied;
  };
  auto changed = [&](auto edit) {
    ObserverContext c = base;
    edit(c);
    return c;
  };
  const std::vector<Case> cases = {
      {"same context", base, false, false},
      {"only the allowance changed", changed([](auto& c) { c.ai = AiStanding{"on", 1, "", ""}; }), false, false},
      {"spaces in another order", ctx({base.spaces[1], base.spaces[0]}), true, false},
      {"name, key and privacy changed", changed([](auto& c) {
         c.spaces[0].name = "New";
         c.spaces[0].key = "NK";
         c.spaces[0].is_private = false;
       }),
       true, false},
      {"tasks and tool windows changed", changed([](auto& c) {
         c.tasks.push_back({"t", "r", "n", "s1"});
         c.tool_windows = true;
       }),
       true, false},
      {"keyword added", changed([](auto& c) { c.spaces[0].keywords.push_back("c"); }), true, true},
      {"keywords reordered", changed([](auto& c) { std::swap(c.spaces[0].keywords[0], c.spaces[0].keywords[1]); }), true, true},
      {"address removed", changed([](auto& c) { c.spaces[0].addresses.clear(); }), true, true},
      {"never phrase changed", changed([](auto& c) { c.spaces[0].never[0] = "m"; }), true, true},
      {"space added", changed([](auto& c) { c.spaces.push_back(space("s3")); }), true, true},
      {"no spaces any more", ctx({}), true, true},
  };
  for (const auto& c : cases) {
    AppState s;
    MutexLock g(s.mutex);
    replace_context(s, base);
    add_answer(s);
    const auto held = s.context_preparation;
    replace_context(s, c.next);
    EXPECT_EQ(s.ai_answers.empty(), c.emptied) << c.what;
    EXPECT_EQ(s.context, c.next) << c.what << ": the allowance is taken also from an equal context";
    EXPECT_EQ(s.context_generation, c.replaced ? 2u : 1u) << c.what;
    EXPECT_EQ(s.context_preparation != held, c.replaced) << c.what;
  }

  // The first context after start (none held) never empties the answers.
  AppState s;
  MutexLock g(s.mutex);
  add_answer(s);
  replace_context(s, base);
  EXPECT_EQ(s.ai_answers.size(), 1u);
  EXPECT_EQ(s.context_generation, 1u);
  EXPECT_EQ(s.viewer_context_generation, 0u);

  // A context set without replace_context has nothing held beside it: it is
  // replaced, and compared by its own hints.
  for (bool hints_changed : {false, true}) {
    AppState direct;
    MutexLock h(direct.mutex);
    direct.context = base;
    add_answer(direct);
    replace_context(direct, hints_changed ? changed([](auto& c) { c.spaces[1].keywords = {"k"}; }) : base);
    EXPECT_EQ(direct.context_generation, 1u);
    EXPECT_EQ(direct.ai_answers.empty(), hints_changed);
  }
}

}  // namespace
}  // namespace qv
