#include "recognition/recognition.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/held_context.h"
#include "base/siphash.h"
#include "support/doubles.h"

namespace qv {
namespace {

constexpr uint64_t NOW = 1'760'000'000;  // 2025-10-09 UTC
using Answer = decltype(AiAnswer::answer);

TEST(Words, SipHashReferenceVector) {
  // The reference vector of SipHash-2-4 (key 00..0f, message 00..0e).
  std::string msg;
  for (int i = 0; i < 15; ++i) msg.push_back(static_cast<char>(i));
  EXPECT_EQ(siphash(2, 4, 0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL, msg), 0xa129ca6149be45e5ULL);
}

TEST(Words, HashesAreLowerCasedSortedDistinctAndCapped) {
  EXPECT_EQ(word_hashes("Acme INVOICE acme invoice"), word_hashes("invoice acme"));
  EXPECT_TRUE(word_hashes("a to the 123").empty()) << "runs shorter than 4 bytes are not hashed";
  EXPECT_EQ(word_hashes("\u00C9T\u00C9S \u00E9t\u00E9s").size(), 1u);
  std::string many;
  for (int i = 0; i < 400; ++i) many += "word" + std::to_string(i) + " ";
  auto h = word_hashes(many);
  EXPECT_EQ(h.size(), HASHES_MAX);
  EXPECT_TRUE(std::is_sorted(h.begin(), h.end()));
  EXPECT_EQ(split_on("a,,b", ','), (std::vector<std::string>{"a", "", "b"}));
}

std::vector<uint64_t> seq(uint64_t from, uint64_t n) {
  std::vector<uint64_t> v;
  for (uint64_t i = 0; i < n; ++i) v.push_back(from + i);
  return v;
}

TEST(Words, AnswerFits) {
  auto client = [](std::vector<uint64_t> h, uint64_t at) {
    return AiAnswer{std::move(h), std::nullopt, AiAnswer::Client{"s1", "Acme"}, at};
  };
  auto pending = [](std::vector<uint64_t> h, uint64_t at) {
    return AiAnswer{std::move(h), std::nullopt, AiAnswer::Pending{}, at};
  };
  struct Case {
    std::string name;
    std::vector<uint64_t> now_hashes;
    AiAnswer answer;
    bool fits;
  };
  const auto h20 = seq(0, 20);
  const std::vector<Case> cases{
      {"11 and 11 equal", seq(0, 11), client(seq(0, 11), NOW), true},
      {"11 and 11 differ", seq(0, 11), client(seq(1, 11), NOW), false},
      {"20 and 12, 9 shared: 75%", h20, client(seq(11, 12), NOW), true},
      {"20 and 12, 8 shared: 66%", h20, client(seq(12, 12), NOW), false},
      {"empty current", {}, client(seq(0, 3), NOW), false},
      {"empty stored", seq(0, 3), client({}, NOW), false},
      {"client 14400 s", h20, client(h20, NOW - 14400), true},
      {"client 14401 s", h20, client(h20, NOW - 14401), false},
      {"client in the future", h20, client(h20, NOW + 50), true},
      {"pending 300 s, other text", seq(0, 3), pending(seq(7, 3), NOW - 300), true},
      {"pending 301 s, other text", seq(0, 3), pending(seq(7, 3), NOW - 301), false},
      {"pending 1800 s, same text", h20, pending(h20, NOW - 1800), true},
      {"pending 1801 s, same text", h20, pending(h20, NOW - 1801), false},
      {"unclear 1800 s, same text", h20, AiAnswer{h20, std::nullopt, AiAnswer::Unclear{}, NOW - 1800}, true},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_still_fits(NOW, c.now_hashes, c.answer), c.fits) << c.name;
}

TEST(Words, LabelsAndWindowKeys) {
  EXPECT_EQ(app_label("  excel "), "Excel");
  EXPECT_EQ(app_label("\u00DFapp"), "SSapp");
  EXPECT_EQ(app_label("\u00E9diteur"), "\u00C9diteur");
  EXPECT_EQ(app_label(" \u00A0"), "somewhere");
  EXPECT_EQ(window_key("Chrome", "https://Ann@Mail.Google.com/mail/u/0/#inbox", "x"), "chrome|ann@mail.google.com");
  EXPECT_EQ(window_key("excel", "", "  Budget\u00A0 2025\t Q3  "), "excel|budget 2025 q3");
  std::string title;
  for (int i = 0; i < 50; ++i) title += "\u00C9 ";
  std::string key = window_key("word", "", title);
  EXPECT_EQ(key.substr(0, 5), "word|");
  EXPECT_EQ(char_count(key.substr(5)), WINDOW_KEY_TITLE_CHARS);
}

TEST(Words, KeywordClaim) {
  std::vector<CtxSpace> spaces(1);
  spaces[0].id = "s1";
  spaces[0].name = "Acme";
  using P = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::optional<KeywordHit> hit;
    P claim;
  };
  const P acme = std::pair<std::string, std::string>{"s1", "Acme"};
  const std::vector<Case> cases{
      {std::nullopt, std::nullopt},
      {KeywordSpaceHit{"s1", "acme", "Acme", 29}, std::nullopt},
      {KeywordSpaceHit{"s1", "acme", "Acme", 30}, acme},
      {KeywordTaskHit{"t1", "A-1", "Site", "s1", 29}, std::nullopt},
      {KeywordTaskHit{"t1", "A-1", "Site", "s1", 30}, acme},
      {KeywordTaskHit{"t1", "A-1", "Site", "gone", 130}, std::nullopt},
  };
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(keyword_claim(cases[i].hit, spaces), cases[i].claim) << i;
}

CtxSpace addressed_space(std::string id, std::string name, std::vector<std::string> addresses, bool is_private = false,
                        std::vector<std::string> keywords = {}) {
  CtxSpace s;
  s.id = std::move(id);
  s.key = "";
  s.name = std::move(name);
  s.addresses = std::move(addresses);
  s.keywords = std::move(keywords);
  s.is_private = is_private;
  return s;
}

struct Cascade : ::testing::Test {
  std::unique_ptr<AppState> holder = std::make_unique<AppState>();
  AppState& s = *holder;
  RecognitionCache cache;
  uint64_t now = NOW;

  void SetUp() override {
    MutexLock g(s.mutex);
    ObserverContext c;
    c.spaces = {
        addressed_space("acme", "Acme Studio", {"acme.com", "github.com/acme"}, false, {"umbrella"}),
        addressed_space("globex", "Globex Corporation", {"globex.com/app", "acme.com/app"}),
        addressed_space("hidden", "Hidden Holdings", {"hidden.example", "utm_source=hush"}, true, {"zephyrine"}),
        addressed_space("twin", "Twin", {"acme.com/APP"}),
    };
    c.tasks = {CtxTask{"t0", "GONE-1", "Orphan", "nowhere"}, CtxTask{"t1", "ACM-7", "Website refresh", "acme"},
               CtxTask{"t2", "GLX-3", "Annual report", "globex"}};
    replace_context(s, std::move(c));
    s.settings.ai = false;
    s.settings.ocr = false;
  }

  Recognition run(Sample sample, std::optional<TabReport> tab = std::nullopt,
                  std::optional<std::string> ocr = std::nullopt,
                  std::function<bool(const std::string&)> has_verdict = {}) REQUIRES(s.mutex) {
    RecognitionInput in;
    in.sample = std::move(sample);
    in.recent_tab = std::move(tab);
    in.ocr_head = ocr;
    in.ocr_tail = ocr;
    in.now = now;
    in.has_verdict = std::move(has_verdict);
    return recognize(s, cache, in);
  }
  static TabReport tab(std::string url, std::string title = "Page") {
    TabReport t;
    t.url = std::move(url);
    t.title = std::move(title);
    return t;
  }
  static std::string who(const Recognition& r) {
    if (!r.match) return "none";
    std::string out = r.match->space_id + " " + r.match->space_name + " " + std::string(match_source_name(r.match->source));
    if (r.match->task) out += " task " + r.match->task->task_id;
    return out;
  }
};

TEST_F(Cascade, DirectMatchOrder) {
  MutexLock g(s.mutex);
  struct Case {
    std::string name;
    Sample sample;
    std::optional<TabReport> tab;
    std::string expected;
  };
  const std::vector<Case> cases{
      {"host", {"chrome", "t", 0}, tab("https://acme.com/pricing"), "acme Acme Studio address"},
      {"longer address wins", {"chrome", "t", 0}, tab("https://acme.com/app/x"), "globex Globex Corporation address"},
      {"equal lengths: first in order", {"chrome", "t", 0}, tab("https://acme.com/APP"),
       "globex Globex Corporation address"},
      {"shared host with a path", {"chrome", "t", 0}, tab("https://github.com/acme/site"), "acme Acme Studio address"},
      {"sub-host of a listed host", {"chrome", "t", 0}, tab("https://eu.globex.com/app?x=1"),
       "globex Globex Corporation address"},
      {"a host that only ends like one", {"chrome", "t", 0}, tab("https://myglobex.com/app"), "none"},
      {"query pair", {"chrome", "t", 0}, tab("https://mail.example/?a=1&UTM_SOURCE=Hush"), "hidden Hidden Holdings address"},
      {"task ref; missing space passed over", {"chrome", "t", 0}, tab("https://x.org/", "GONE-1 and acm-7 open"),
       "acme Acme Studio task_ref"},
      {"task ref in a title", {"excel", "GLX-3 figures.xlsx", 0}, std::nullopt, "globex Globex Corporation task_ref"},
      {"name inside the host", {"chrome", "t", 0}, tab("https://shop.acmestudio-eu.example/"),
       "acme Acme Studio name"},
      {"name needs 6 bytes of host", {"chrome", "t", 0}, tab("https://twin.io/"), "none"},
      {"tool windows skip addresses", {"code", "acme.com", 0}, tab("https://acme.com/"), "none"},
  };
  for (const auto& c : cases) EXPECT_EQ(who(run(c.sample, c.tab)), c.expected) << c.name;
}

TEST_F(Cascade, LearnedPlaces) {
  MutexLock g(s.mutex);
  const std::string key = "figma.com/file/AbC";
  const TabReport figma = tab("https://figma.com/file/AbC/Brand");
  struct Case {
    Place place;
    std::string expected;
  };
  const std::vector<Case> cases{
      {Place{"acme", 2, 0, false, NOW, ""}, "acme Acme Studio learned"},
      {Place{"acme", 5, 2, false, NOW, ""}, "none"},
      {Place{"acme", 6, 2, false, NOW, ""}, "acme Acme Studio learned"},
      {Place{"acme", 9, 0, true, NOW, ""}, "none"},
      {Place{"gone", 9, 0, false, NOW, ""}, "none"},
  };
  for (const auto& c : cases) {
    s.known_places[key] = c.place;
    auto r = run({"chrome", "Brand", 0}, figma);
    EXPECT_EQ(who(r), c.expected) << c.place.agreed << "/" << c.place.unsure;
    EXPECT_EQ(r.place, key);
  }
}

TEST_F(Cascade, LearnedPlaceDailyCheck) {
  MutexLock g(s.mutex);
  s.settings.ai = true;
  const std::string key = "figma.com/file/AbC";
  s.known_places[key] = Place{"acme", 3, 0, false, NOW, "2025-10-08"};
  const TabReport figma = tab("https://figma.com/file/AbC/Brand");

  auto first = run({"chrome", "Brand", 0}, figma);
  EXPECT_EQ(who(first), "acme Acme Studio learned");
  EXPECT_TRUE(first.learned_only);
  EXPECT_TRUE(first.needs_check);
  EXPECT_EQ(s.known_places[key].checked_day, "2025-10-09");
  EXPECT_TRUE(s.places_dirty);
  ASSERT_EQ(first.asks.size(), 1u);
  const auto& ask = std::get<AskAiClient>(first.asks[0]);
  EXPECT_EQ(ask.place, key);
  EXPECT_FALSE(ask.tool);
  EXPECT_EQ(ask.app, "Chrome");
  EXPECT_EQ(ask.title, "Page ");
  const AiAnswer& provisional = s.ai_answers.at(first.window_key);
  EXPECT_EQ(provisional.answer, (Answer{AiAnswer::Client{"acme", "Acme Studio"}}));

  now += 60;
  auto later = run({"chrome", "Brand", 0}, figma);
  EXPECT_EQ(who(later), "acme Acme Studio learned");
  EXPECT_FALSE(later.needs_check);
  EXPECT_TRUE(later.asks.empty()) << "checked once a day, and the provisional answer fits";
}

TEST_F(Cascade, TaskQuestionForALocalMatch) {
  MutexLock g(s.mutex);
  s.settings.ai = true;
  const Sample sheet{"excel", "ACM-7 budget.xlsx", 0};
  auto first = run(sheet);
  EXPECT_EQ(who(first), "acme Acme Studio task_ref");
  ASSERT_EQ(first.asks.size(), 1u);
  const auto& ask = std::get<AskAiTask>(first.asks[0]);
  EXPECT_EQ(ask.space_id, "acme");
  EXPECT_EQ(ask.text, "ACM-7 budget.xlsx");

  now += 2;
  auto second = run(sheet);
  EXPECT_TRUE(second.asks.empty()) << "asked once while the provisional answer fits";
  EXPECT_EQ(second.ai_state, "client");

  s.ai_answers.at(first.window_key).task = AiAnswer::Task{"t1", "ACM-7 Website refresh"};
  now += 2;
  EXPECT_EQ(who(run(sheet)), "acme Acme Studio task_ref task t1");

  // Resting task questions: the match stands and nothing is asked.
  s.ai_answers.clear();
  s.task_rest_until = now + 10;
  auto resting = run(sheet);
  EXPECT_EQ(who(resting), "acme Acme Studio task_ref");
  EXPECT_TRUE(resting.asks.empty());
}

TEST_F(Cascade, AnotherClientsTaskNeverLandsOnTheMatch) {
  MutexLock g(s.mutex);
  s.settings.ai = true;
  const TabReport page = tab("https://acme.com/pricing");
  auto first = run({"chrome", "t", 0}, page);
  s.ai_answers.at(first.window_key) =
      AiAnswer{first.hashes, AiAnswer::Task{"t2", "GLX-3 Annual report"}, AiAnswer::Client{"globex", "Globex"}, now};
  EXPECT_EQ(who(run({"chrome", "t", 0}, page)), "acme Acme Studio address");
}

TEST_F(Cascade, AiPath) {
  MutexLock g(s.mutex);
  s.settings.ai = true;
  const Sample mail{"thunderbolt", "Quarterly numbers draft", 0};
  auto first = run(mail);
  EXPECT_EQ(who(first), "none");
  ASSERT_EQ(first.asks.size(), 1u);
  const auto& ask = std::get<AskAiClient>(first.asks[0]);
  EXPECT_EQ(ask.text, "Quarterly numbers draft");
  EXPECT_EQ(ask.place, "thunderbolt|quarterly numbers draft");
  EXPECT_EQ(s.ai_answers.at(first.window_key).answer, (Answer{AiAnswer::Pending{}}));

  now += 2;
  auto waiting = run(mail);
  EXPECT_EQ(waiting.ai_state, "pending");
  EXPECT_EQ(who(waiting), "none");
  EXPECT_TRUE(waiting.asks.empty());

  // The answer's own name text never reaches a claim: the held name does.
  s.ai_answers[first.window_key] = AiAnswer{first.hashes, AiAnswer::Task{"t2", "GLX-3 Annual report"},
                                            AiAnswer::Client{"globex", "Free text from the AI"}, now};
  EXPECT_EQ(who(run(mail)), "globex Globex Corporation ai task t2");

  s.ai_answers[first.window_key] = AiAnswer{first.hashes, std::nullopt, AiAnswer::Client{"ghost", "Ghost"}, now};
  auto ghost = run(mail);
  EXPECT_EQ(who(ghost), "none");
  EXPECT_TRUE(ghost.asks.empty());

  s.ai_answers[first.window_key] = AiAnswer{first.hashes, std::nullopt, AiAnswer::Unclear{}, now};
  EXPECT_EQ(run(mail).ai_state, "unclear");

  // A pending answer 301 s old with another text is stale: asked again.
  s.ai_answers[first.window_key] = AiAnswer{{1, 2, 3}, std::nullopt, AiAnswer::Pending{}, now - 301};
  EXPECT_EQ(run(mail).asks.size(), 1u);
}

TEST_F(Cascade, KeywordsStandInWhenTheAiIsOffOrResting) {
  MutexLock g(s.mutex);
  const Sample memo{"notes", "Umbrella rollout memo", 0};  // keyword 15 only: ignored
  const Sample strong{"notes", "Umbrella for acme studio", 0};
  EXPECT_EQ(who(run(memo)), "none");
  EXPECT_EQ(who(run(strong)), "acme Acme Studio keywords");

  s.settings.ai = true;
  s.ai_rest_until = now + 1;
  auto resting = run(strong);
  EXPECT_EQ(who(resting), "acme Acme Studio keywords");
  EXPECT_TRUE(resting.asks.empty());
  s.ai_rest_until = now;
  auto asking = run(strong);
  EXPECT_EQ(who(asking), "none") << "at the rest time the AI is asked instead";
  EXPECT_EQ(asking.asks.size(), 1u);
}

TEST_F(Cascade, ToolWindows) {
  MutexLock g(s.mutex);
  s.settings.ai = true;
  s.settings.ocr = true;
  s.context.tool_windows = true;
  auto by_title = run({"code", "acme studio umbrella.rs", 0}, std::nullopt, std::string("fn main() {}"));
  EXPECT_EQ(who(by_title), "acme Acme Studio keywords");
  EXPECT_TRUE(by_title.asks.empty());
  EXPECT_FALSE(by_title.place);

  auto with_screen = run({"code", "main.rs", 0}, std::nullopt, std::string("cargo build --release"));
  EXPECT_EQ(who(with_screen), "none");
  ASSERT_EQ(with_screen.asks.size(), 1u);
  const auto& ask = std::get<AskAiClient>(with_screen.asks[0]);
  EXPECT_TRUE(ask.tool);
  EXPECT_EQ(ask.place, std::nullopt);
  EXPECT_EQ(ask.text, "main.rs cargo build --release");

  s.context.tool_windows = false;  // no screen text now
  auto title_only = run({"code", "lib.rs", 0}, std::nullopt, std::string("cargo test"));
  EXPECT_EQ(who(title_only), "none");
  EXPECT_TRUE(title_only.asks.empty());
}

TEST_F(Cascade, ChatAppsAndOwnPages) {
  MutexLock g(s.mutex);
  s.settings.ai = true;
  auto chat = run({"slack", "acme studio umbrella - Slack", 0});
  EXPECT_EQ(who(chat), "acme Acme Studio keywords");
  EXPECT_TRUE(chat.asks.empty());
  EXPECT_FALSE(chat.place);
  auto quiet = run({"slack", "random - Slack", 0});
  EXPECT_EQ(who(quiet), "none");
  EXPECT_TRUE(quiet.asks.empty());

  auto own = run({"chrome", "t", 0}, tab("https://app.pelmorin.com/acme.com", "ACM-7"));
  EXPECT_TRUE(own.text.own_page);
  EXPECT_EQ(who(own), "none");
  EXPECT_TRUE(own.asks.empty());
  EXPECT_FALSE(own.place);
}

TEST_F(Cascade, RecordsTheWindowBehindEachMatch) {
  MutexLock g(s.mutex);
  run({"chrome", "Pricing - Acme", 0}, tab("https://acme.com/pricing"));
  EXPECT_EQ(s.match_windows.at("acme"), (std::pair<std::string, std::string>{"Chrome", "Pricing - Acme"}));
  EXPECT_EQ(s.match_places.at("acme"), "acme.com");
  run({"excel", "ACM-7 (2) budget", 0});
  EXPECT_EQ(s.match_places.at("acme"), "excel|acm-7 budget");
}

TEST_F(Cascade, PrivateClientStaysOffWhatLeavesTheMachine) {
  MutexLock g(s.mutex);
  s.settings.ai = true;
  auto r = run({"chrome", "Hidden Holdings board", 0}, tab("https://hidden.example/board", "Hidden Holdings board"));
  ASSERT_TRUE(r.match);
  EXPECT_EQ(r.match->space_id, "hidden");
  EXPECT_EQ(r.public_name, std::nullopt);
  auto pub = run({"chrome", "t", 0}, tab("https://acme.com/"));
  EXPECT_EQ(pub.public_name, "Acme Studio");
  // The questions carry window texts and the space id, never the private name.
  for (const auto& ask : r.asks) {
    std::visit([](const auto& a) {
      EXPECT_EQ(a.app.find("Hidden Holdings"), std::string::npos);
      EXPECT_EQ(a.window_key.find("Holdings"), std::string::npos);
    }, ask);
  }
}

TEST_F(Cascade, ViewerRequests) {
  MutexLock g(s.mutex);
  auto queue = std::make_shared<ViewerQueue>(2);
  s.viewer_tx = queue;
  s.settings.ocr = true;
  auto first = run({"chrome", "t", 0}, tab("https://acme.com/x", "Acme"), std::string("screen words"));
  EXPECT_EQ(s.viewer_context_generation, s.context_generation);
  ASSERT_EQ(queue->size(), 2u);
  auto ref = queue->take();
  const ReferenceRequest& reference = *std::get<SharedReference>(*ref);
  ASSERT_EQ(reference.spaces.size(), 4u);
  EXPECT_EQ(reference.spaces[0].texts, (std::vector<std::string>{"Acme Studio", "", "umbrella"}));
  EXPECT_EQ(reference.tasks[1], (RefTask{"acme", "t1", "Website refresh"}));
  auto judge = std::get<JudgeRequest>(*queue->take());
  EXPECT_EQ(judge.key, "chrome|acme.com");
  EXPECT_EQ(judge.text, "Acme  https://acme.com/x");
  EXPECT_EQ(judge.ocr, "screen words");
  EXPECT_TRUE(s.viewer_asked.contains("chrome|acme.com"));

  // Asked once; a window with a verdict is not offered.
  run({"chrome", "t", 0}, tab("https://acme.com/y", "Acme"));
  run({"excel", "Budget", 0}, std::nullopt, std::nullopt, [](const std::string&) { return true; });
  EXPECT_EQ(queue->size(), 0u);

  // A full queue after a context change: offered again on the next pass.
  queue->offer(JudgeRequest{});
  queue->offer(JudgeRequest{});
  ObserverContext changed = s.context;
  changed.tasks.push_back(CtxTask{"t3", "ACM-8", "Logo", "acme"});
  replace_context(s, std::move(changed));
  run({"chrome", "t", 0}, tab("https://acme.com/x"));
  EXPECT_NE(s.viewer_context_generation, s.context_generation);
  queue->take();
  queue->take();
  run({"chrome", "t", 0}, tab("https://acme.com/x"));
  EXPECT_EQ(s.viewer_context_generation, s.context_generation);

  // 400 windows judged: emptied before the 401st key goes in.
  s.viewer_asked.clear();
  for (int i = 0; i < 400; ++i) s.viewer_asked.insert("k" + std::to_string(i));
  queue->take();
  run({"notes", "Fresh window", 0});
  EXPECT_EQ(s.viewer_asked.size(), 1u);
  EXPECT_TRUE(s.viewer_asked.contains("notes|fresh window"));
}

TEST_F(Cascade, ContextIsPreparedOncePerReplacement) {
  MutexLock g(s.mutex);
  for (int i = 0; i < 5; ++i) run({"excel", "ACM-7 budget", 0});
  EXPECT_EQ(cache.preparations(), 1u);
  ObserverContext next = s.context;
  next.spaces[0].addresses = {"acme.org"};
  replace_context(s, std::move(next));
  EXPECT_EQ(who(run({"chrome", "t", 0}, tab("https://acme.org/"))), "acme Acme Studio address");
  EXPECT_EQ(cache.preparations(), 2u);

  // Installed with its preparation, as the context tasks install it: the pass
  // matches with that index and hands the viewer that reference set, and
  // prepares nothing itself.
  auto queue = std::make_shared<ViewerQueue>(4);
  s.viewer_tx = queue;
  ObserverContext prepared = s.context;
  prepared.spaces[0].addresses = {"acme.net"};
  auto preparation = prepare_context(prepared, context_digest(prepared));
  (void)replace_context(s, std::move(prepared), preparation);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(who(run({"chrome", "t", 0}, tab("https://acme.net/"))), "acme Acme Studio address");
  EXPECT_EQ(cache.preparations(), 2u);
  EXPECT_EQ(&cache.prepared(s), preparation->index.get());
  auto offered = queue->take();
  ASSERT_TRUE(offered && std::holds_alternative<SharedReference>(*offered));
  EXPECT_EQ(std::get<SharedReference>(*offered), preparation->reference);
  EXPECT_EQ(s.viewer_context_generation, s.context_generation);
}

TEST(TaskRefusal, RestsAndKeepsTheStanding) {
  struct Case {
    std::optional<uint64_t> retry;
    uint64_t rest;
  };
  const std::vector<Case> cases{{std::nullopt, 600}, {0, 60}, {61, 61}, {93'601, 93'600}, {UINT64_MAX, 93'600}};
  for (const auto& c : cases) {
    AppState s;
    MutexLock g(s.mutex);
    apply_task_refusal(s, NOW, c.retry, std::nullopt);
    EXPECT_EQ(s.task_rest_until, NOW + c.rest);
  }
  AppState s;
  {
    MutexLock g(s.mutex);
    s.context.ai = AiStanding{"ok", 5, "", ""};
    apply_task_refusal(s, NOW, 10, RefusalBody{});
    EXPECT_EQ(s.context.ai->state, "ok");
  }
  FakeClock clock(NOW);
  App app{&s, nullptr, nullptr, nullptr, &clock};
  apply_task_refusal(app, std::nullopt, RefusalBody{AiStanding{"exhausted", 0, "soon", "later"}});
  MutexLock g(s.mutex);
  EXPECT_EQ(s.context.ai->state, "exhausted");
}

}  // namespace
}  // namespace qv
