#include "recognition/keywords.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "recognition/outside_names.h"

namespace qv {
namespace {

TEST(UnicodeText, LowerTrimWordsAndCounts) {
  // Full mapping: one capital may become two characters; final sigma.
  EXPECT_EQ(lower_text("ACME Corp"), "acme corp");
  EXPECT_EQ(lower_text("\u0130stanbul"), "i\u0307stanbul");
  EXPECT_EQ(lower_text("\u039F\u0394\u039F\u03A3"), "\u03BF\u03B4\u03BF\u03C2");
  EXPECT_EQ(lower_text("\u03A3\u039F\u03A3 ACME"), "\u03C3\u03BF\u03C2 acme");
  EXPECT_EQ(lower_text("\u00C4RGER"), "\u00E4rger");
  EXPECT_EQ(lower_text("\u212A\u01C5 \u0391\u0392"), "k\u01C6 \u03B1\u03B2");
  EXPECT_EQ(lower_text("A\xC3 B"), "a\uFFFD b") << "ill-formed bytes read as U+FFFD";
  // Unicode white space (no-break space, ideographic space) trims and splits.
  EXPECT_EQ(trim_unicode("\u00A0\u3000 Acme \t\u2003"), "Acme");
  EXPECT_EQ(trim_unicode(" \u00A0 "), "");
  EXPECT_EQ(split_words("a\u00A0b  c\u2028d"), (std::vector<std::string_view>{"a", "b", "c", "d"}));
  EXPECT_EQ(char_count("d\u00E9j\u00E0 \U0001F600"), 6u);
  EXPECT_EQ(cut_chars("\u00E9\u00E9\u00E9", 2), "\u00E9\u00E9");
}

TEST(UnicodeText, AlphanumericBoundaries) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases{
      {"ACME-Corp! invoice_42", {"ACME", "Corp", "invoice", "42"}},
      {"caf\u00E9 \u00AAb \u00A9x", {"caf\u00E9", "\u00AAb", "x"}},  // U+00AA counts, U+00A9 separates
      {"\u00B2\u00BD \u0661\u0662", {"\u00B2\u00BD", "\u0661\u0662"}},    // No and Nd from U+00AA on
      {"\u6771\u4EAC\u90FD/\u30C6\u30B9\u30C8", {"\u6771\u4EAC\u90FD", "\u30C6\u30B9\u30C8"}},
      {"  --  ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(alnum_words(c.text), c.words) << c.text;
  EXPECT_EQ(spaced_words("ACME-Corp!"), " acme corp ");
  EXPECT_EQ(alnum_only("Acme, Inc."), "AcmeInc");
  auto words = title_words("The NEW tab for Acme \u00C9cole ab");
  EXPECT_EQ(words, (std::unordered_set<std::string>{"acme", "\u00E9cole"}));
}

TEST(Matcher, IsBrowser) {
  struct Case {
    std::string app;
    bool browser;
  };
  const std::vector<Case> cases{{"msedge.exe", true}, {"Chrome", true},      {"firefox", true},
                                {"searchbar", true},  {"knowledge", true},   {"code", false},
                                {"slack", false},     {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_browser(c.app), c.browser) << c.app;
}

TEST(Matcher, AddressForms) {
  EXPECT_EQ(normalize_address("  HTTPS://www.Acme.COM/Shop//  "), "acme.com/shop");
  EXPECT_EQ(normalize_address("//"), "/");
  EXPECT_EQ(normalize_address("/"), "/");
  EXPECT_EQ(address_host("acme.com:8080/app?x#y"), "acme.com");
  EXPECT_EQ(address_host("acme.com?x=1"), "acme.com");
  EXPECT_EQ(address_path("acme.com:8080/app?x", "acme.com"), "/app?x");
  EXPECT_EQ(address_path("acme.com:8080", "acme.com"), "");
  EXPECT_EQ(address_path("acme.com/app", "other.com"), "");
  EXPECT_EQ(url_host(" https://Ann:pw@Shop.Acme.com:8443/cart "), "ann:pw@shop.acme.com:8443");
  EXPECT_EQ(url_host("acme.com/path"), "acme.com");
  EXPECT_EQ(url_host("https://a.com/x?u=https://b.com"), "a.com");
  EXPECT_EQ(url_host("   "), "");
}

TEST(Matcher, AddressMatches) {
  struct Case {
    std::string address, url;
    std::optional<std::string> place;
    bool match;
  };
  const std::vector<Case> cases{
      // host and path
      {"acme.com/app", "https://acme.com/app/settings", std::nullopt, true},
      {"acme.com/app", "https://eu.acme.com/app?tab=2", std::nullopt, true},
      {"acme.com/app", "https://acme.com/app#top", std::nullopt, true},
      {"acme.com/app", "https://acme.com/app", std::nullopt, true},
      {"acme.com/app", "https://acme.com/apple", std::nullopt, false},
      {"acme.com/app/", "https://acme.com/apple", std::nullopt, false},
      {"acme.com/app/", "https://acme.com/app/x", std::nullopt, true},
      {"acme.com", "https://notacme.com/", std::nullopt, false},
      {"acme.com", "https://shop.acme.com/cart", std::nullopt, true},
      {"https://www.Acme.com/", "http://ACME.com", std::nullopt, true},
      {"acme.com:8080/app", "https://acme.com/app", std::nullopt, true},
      {"acme.com", "", std::nullopt, false},
      {"   ", "https://acme.com", std::nullopt, false},
      // query pairs
      {"utm_source=acme", "https://shop.com/?a=1&UTM_SOURCE=Acme#x", std::nullopt, true},
      {"utm_source=acme", "https://shop.com/utm_source=acme", std::nullopt, false},
      {"utm_source=acme", "https://shop.com/?utm_source=acme2", std::nullopt, false},
      // shared hosts: bare never, with a path as usual
      {"github.com", "https://github.com/acme/site", std::nullopt, false},
      {"https://www.google.com/", "https://www.google.com/", std::nullopt, false},
      {"github.com/acme", "https://github.com/acme/site", std::nullopt, true},
      {"github.com/acme", "https://github.com/acmeco/site", std::nullopt, false},
      {"acme.myshopify.com", "https://acme.myshopify.com/products", std::nullopt, true},
      // place keys
      {"notion/acme-wiki", "", std::string("notion/acme-wiki"), true},
      {"Google Ads 123-456", "", std::string(" google ads 123-456 "), true},
      {"notion/acme-wiki", "", std::string("notion/other"), false},
      // a bare shared host equal to the window's place key still never matches
      {"github.com", "", std::string("github.com"), false},
      {"localhost:3000", "", std::string("localhost:3000"), false},
      {"localhost:3000", "http://localhost:3000/", std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> place;
    if (c.place) place = *c.place;
    EXPECT_EQ(address_matches(c.address, c.url, place), c.match) << c.address << " / " << c.url;
  }
}

TEST(Matcher, SharedHostTableHasTheGroupsCounted) {
  EXPECT_EQ(SHARED_HOSTS.size(), 45u);
  std::unordered_set<std::string_view> distinct(SHARED_HOSTS.begin(), SHARED_HOSTS.end());
  EXPECT_EQ(distinct.size(), 45u);
  for (auto h : SHARED_HOSTS) EXPECT_EQ(normalize_address(h), h) << "stored in normal form: " << h;
}

CtxSpace space(std::string id, std::string key, std::string name, std::vector<std::string> keywords = {},
               std::vector<std::string> never = {}) {
  CtxSpace s;
  s.id = std::move(id);
  s.key = std::move(key);
  s.name = std::move(name);
  s.keywords = std::move(keywords);
  s.never = std::move(never);
  return s;
}

CtxTask task(std::string id, std::string ref, std::string name, std::string space_id) {
  return CtxTask{std::move(id), std::move(ref), std::move(name), std::move(space_id)};
}

std::string describe(const std::optional<KeywordHit>& h) {
  if (!h) return "none";
  if (auto* t = std::get_if<KeywordTaskHit>(&*h)) return "task " + t->id + " " + std::to_string(t->score);
  auto& s = std::get<KeywordSpaceHit>(*h);
  return "space " + s.id + " " + std::to_string(s.score);
}

TEST(Matcher, KeywordScoringTasks) {
  ObserverContext ctx;
  ctx.spaces = {space("s1", "acme", "Acme Corporation"), space("s2", "globex", "Globex")};
  ctx.tasks = {task("t1", "ABC-12", "Website redesign", "s1"), task("t2", "", "Quarterly report", "s2"),
               task("t3", "", "Newsletter", "s2"), task("t4", "", "Brand logo refresh", "s1"),
               task("t5", "DUP-1", "Alpha beta", "s1"), task("t6", "DUP-1", "Alpha beta", "s2")};
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases{
      {"   \t ", "none"},
      {"The new tab", "none"},  // only stop words and short words
      {"Ticket abc-123 open", "task t1 100"},
      {"abc-12: website redesign notes", "task t1 120"},
      {"website redesign", "space s1 0"},  // 20 points: the spaces are scored instead
      {"quarterly report due", "none"},   // 20: forgotten; no space scores
      {"newsletter draft", "none"},       // one-word name: 10, forgotten
      {"brand logo refresh", "task t4 30"},
      {"DUP-1 alpha beta", "task t5 120"},  // equal scores: the first stays
  };
  for (const auto& c : cases) {
    auto hit = match_keywords(ctx, c.text);
    if (c.expected == "space s1 0") {
      EXPECT_FALSE(hit && std::holds_alternative<KeywordTaskHit>(*hit)) << c.text;
      continue;
    }
    EXPECT_EQ(describe(hit), c.expected) << c.text;
  }
}

TEST(Matcher, KeywordScoringSpaces) {
  ObserverContext ctx;
  ctx.spaces = {
      space("acme", "acme", "Acme Corporation", {}, {"acme foods", "a"}),
      space("kw", "zz", "Zeta", {"Umbrella", "abc", "ABC", "pelican"}),
      space("low", "qq", "Lowscore", {"solo"}),
      space("tie1", "", "Initech Labs"),
      space("tie2", "", "Initech Labs"),
  };
  struct Case {
    std::string text, expected;
  };
  const std::vector<Case> cases{
      {"ACME corporation invoice", "space acme 90"},  // key 30 + 2 x 15 + compact 30
      {"Acme Foods order", "none"},                  // never phrase: skipped
      {"ACME -- foods!", "none"},                    // any punctuation between the words
      {"acmefoods acme order", "space acme 30"},     // not the phrase: key only
      {"acme food order", "space acme 30"},
      {"umbrella meeting", "space kw 15"},           // capitalised keyword: compact only
      {"abc notes", "space kw 15"},                  // lower-case keyword as a title word
      {"xabcx notes", "none"},                       // ABC's compact has only 3 bytes
      {"pelicans notes", "space kw 15"},             // compact substring
      {"solo", "space low 15"},                      // compact of 4 bytes
      {"initech labs", "space tie1 60"},             // ties: the first stays
  };
  for (const auto& c : cases) EXPECT_EQ(describe(match_keywords(ctx, c.text)), c.expected) << c.text;
}

TEST(Matcher, PreparedAndOneOffAgree) {
  ObserverContext ctx;
  ctx.spaces = {space("s1", "acme", "Acme \u00C9tudes", {"Caf\u00E9", "r\u00E9sum\u00E9s"}, {"acme foods"}),
                space("s2", "\u00FCber", "\u00DCber Gruppe")};
  ctx.tasks = {task("t1", "\u00C9T-7", "Refonte site", "s1")};
  PreparedContext p(ctx);
  for (std::string text : {"acme \u00E9tudes", "\u00C9T-7 ouvert", "\u00DCBER gruppe", "Caf\u00C9 du coin",
                           "Acme Foods", "r\u00C9sum\u00C9s 2024"}) {
    EXPECT_EQ(describe(match_keywords(ctx, p, text)), describe(match_keywords(ctx, text))) << text;
  }
  EXPECT_EQ(describe(match_keywords(ctx, "\u00C9T-7 ouvert")), "task t1 100");
  EXPECT_EQ(describe(match_keywords(ctx, "\u00DCBER gruppe")), "space s2 90");  // key, two name words, compact name
}

TEST(PatternSet, FindsEveryOccurringPattern) {
  PatternSet set;
  std::vector<std::string> pats{"he", "she", "his", "hers", "e", "abc-12", "\u00E9t", "zzz", ""};
  for (const auto& p : pats) set.add(p);
  EXPECT_EQ(set.add("he"), 0u);
  set.build();
  std::vector<uint8_t> found;
  set.find_all("ushers abc-123 \u00E9t\u00E9", found);
  std::vector<uint8_t> expected{1, 1, 0, 1, 1, 1, 1, 0, 1};
  EXPECT_EQ(found, expected);
  PatternSet empty;
  empty.build();
  empty.find_all("anything", found);
  EXPECT_TRUE(found.empty());
}

// The automaton against a search per pattern, on sets small and large,
// with shared prefixes, patterns inside patterns and multi-byte characters.
TEST(PatternSet, AgreesWithASearchPerPattern) {
  uint64_t seed = 7;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<size_t>(seed >> 33);
  };
  const std::vector<std::string> pieces{"a", "b", "ab", "ba", "\u00E9", "\u00DF", "-", "7", "z"};
  auto random_text = [&](size_t pieces_in) {
    std::string t;
    for (size_t i = 0; i < pieces_in; ++i) t += pieces[next() % pieces.size()];
    return t;
  };
  for (size_t count : {1u, 40u, 3000u}) {
    PatternSet set;
    std::vector<std::string> patterns;
    for (size_t i = 0; i < count; ++i) {
      std::string p = random_text(1 + next() % 9);
      if (set.add(p) == patterns.size()) patterns.push_back(p);
    }
    set.build();
    for (int t = 0; t < 40; ++t) {
      std::string text = random_text(t % 4 == 0 ? 2000 : next() % 40);
      std::vector<uint8_t> found;
      std::vector<uint32_t> ids;
      set.find_all(text, found, &ids);
      ASSERT_EQ(found.size(), patterns.size());
      size_t hits = 0;
      for (size_t i = 0; i < patterns.size(); ++i) {
        bool expected = text.find(patterns[i]) != std::string::npos;
        ASSERT_EQ(found[i] != 0, expected) << count << " patterns, pattern " << patterns[i] << " in " << text;
        hits += expected;
      }
      std::sort(ids.begin(), ids.end());
      EXPECT_EQ(ids.size(), hits);
      EXPECT_TRUE(std::adjacent_find(ids.begin(), ids.end()) == ids.end());
    }
  }
}

// Ids in the order of first adding, found again after the table grew: grown
// from nothing, from a reserve too small, and reserved for all (a table whose
// size is no power of two, where probes wrap around its end).
TEST(WordIndex, KeepsIdsAcrossGrowth) {
  std::vector<std::string> words{""};
  for (int i = 0; i < 3000; ++i) words.push_back("w" + std::to_string(i * 7919 % 10007));
  for (size_t reserved : {0u, 10u, 3001u}) {
    WordIndex index;
    if (reserved > 0) index.reserve(reserved, reserved * 4);
    for (uint32_t id = 0; id < words.size(); ++id) ASSERT_EQ(index.intern(words[id]), id) << reserved;
    ASSERT_EQ(index.size(), words.size());
    for (uint32_t id = 0; id < words.size(); ++id) {
      ASSERT_EQ(index.intern(words[id]), id) << reserved;
      ASSERT_EQ(index.find(words[id]), static_cast<int32_t>(id)) << reserved;
      ASSERT_EQ(index.word(id), words[id]) << reserved;
    }
    EXPECT_EQ(index.find("w10007"), -1);
    EXPECT_EQ(index.find("w1 "), -1);
  }
}

TEST(IdLists, ListsEachKeysIdsOnceInOrder) {
  const std::vector<std::pair<uint32_t, uint32_t>> pairs{{2, 0}, {0, 1}, {2, 1}, {2, 1}, {0, 3}, {2, 3}, {0, 3}};
  IdLists lists = IdLists::build(4, [&](auto&& emit) {
    for (auto [key, id] : pairs) emit(key, id);
  });
  auto of = [&](size_t key) {
    auto s = lists.of(key);
    return std::vector<uint32_t>(s.begin(), s.end());
  };
  EXPECT_EQ(of(0), (std::vector<uint32_t>{1, 3}));
  EXPECT_TRUE(of(1).empty());
  EXPECT_EQ(of(2), (std::vector<uint32_t>{0, 1, 3}));
  EXPECT_TRUE(of(3).empty());
}

}  // namespace
}  // namespace qv
