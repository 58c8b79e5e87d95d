#include "recognition/places.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/app_state.h"

namespace qv {
namespace {

constexpr uint64_t PLACES_NOW = 1'760'000'000;

TEST(Places, LearnedRuleEdges) {
  struct Case {
    uint32_t agreed, unsure;
    bool mixed, learned;
  };
  constexpr uint32_t MAX = std::numeric_limits<uint32_t>::max();
  const std::vector<Case> cases{
      {1, 0, false, false}, {2, 0, false, true},  {5, 2, false, false}, {6, 2, false, true},
      {9, 3, false, true},  {2, 0, true, false},  {MAX, MAX / 3, false, true},
      // 3 x unsure overflows 32 bits here: the rule must still refuse it
      {MAX, MAX / 2, false, false}, {MAX, MAX, false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(is_learned(Place{"s1", c.agreed, c.unsure, c.mixed, PLACES_NOW, ""}), c.learned)
        << c.agreed << "/" << c.unsure;
}

TEST(Places, LearnFromAnswers) {
  Places places;
  auto client = [](std::string id, std::optional<double> sure) { return PlaceAnswer(PlaceClient{std::move(id), sure}); };

  learn_place(places, "k", client("s1", 0.89), PLACES_NOW);
  learn_place(places, "k", client("s1", std::nullopt), PLACES_NOW);
  learn_place(places, "k", std::nullopt, PLACES_NOW);
  EXPECT_TRUE(places.empty()) << "unconfident and empty answers add nothing";

  learn_place(places, "k", client("s1", 0.95), PLACES_NOW);
  EXPECT_EQ(places.at("k"), (Place{"s1", 1, 0, false, PLACES_NOW, ""}));
  EXPECT_FALSE(is_learned(places.at("k")));
  learn_place(places, "k", client("s1", 0.9), PLACES_NOW + 1);
  EXPECT_TRUE(is_learned(places.at("k")));
  learn_place(places, "k", client("s1", 0.5), PLACES_NOW + 2);
  EXPECT_EQ(places.at("k").agreed, 2u);
  EXPECT_EQ(places.at("k").last_at, PLACES_NOW + 2);

  for (int i = 0; i < 3; ++i) learn_place(places, "k", std::nullopt, PLACES_NOW + 3);
  EXPECT_EQ(places.at("k").unsure, 3u);
  EXPECT_FALSE(is_learned(places.at("k"))) << "2 < 9";

  learn_place(places, "k", client("s2", 0.1), PLACES_NOW + 4);
  const Place& p = places.at("k");
  EXPECT_TRUE(p.mixed);
  EXPECT_EQ(p.space_id, "s1");
  EXPECT_EQ(p.agreed, 2u);
  EXPECT_EQ(p.unsure, 3u);
  EXPECT_EQ(p.last_at, PLACES_NOW + 4);
}

TEST(Places, CountsSaturateInsteadOfWrapping) {
  Places places{{"k", Place{"s1", std::numeric_limits<uint32_t>::max(), std::numeric_limits<uint32_t>::max(),
                            false, PLACES_NOW, ""}}};
  learn_place(places, "k", PlaceClient{"s1", 1.0}, PLACES_NOW);
  learn_place(places, "k", std::nullopt, PLACES_NOW);
  EXPECT_EQ(places.at("k").agreed, std::numeric_limits<uint32_t>::max());
  EXPECT_EQ(places.at("k").unsure, std::numeric_limits<uint32_t>::max());
}

TEST(Places, EvictsTheOldestBeyondTheCap) {
  Places places;
  for (uint64_t i = 0; i < PLACES_MAX; ++i) places["p" + std::to_string(i)] = Place{"s1", 1, 0, false, PLACES_NOW + 10 + i, ""};
  places["p7"].last_at = PLACES_NOW;  // the oldest
  learn_place(places, "p8", PlaceClient{"s1", 1.0}, PLACES_NOW + 99'999);
  EXPECT_EQ(places.size(), PLACES_MAX) << "updating removes nothing";
  learn_place(places, "fresh", PlaceClient{"s1", 1.0}, PLACES_NOW + 99'999);
  EXPECT_EQ(places.size(), PLACES_MAX);
  EXPECT_TRUE(places.contains("fresh"));
  EXPECT_FALSE(places.contains("p7"));

  // The clock stepped back: every stored place is younger than the new one.
  learn_place(places, "stepped back", PlaceClient{"s1", 1.0}, PLACES_NOW - 1'000);
  EXPECT_EQ(places.size(), PLACES_MAX);
  EXPECT_TRUE(places.contains("stepped back"));
  EXPECT_FALSE(places.contains("p0")) << "the oldest of the others goes";
}

TEST(Places, StartUpAgeRule) {
  Places places{{"keep", Place{"s", 2, 0, false, PLACES_NOW - 5'184'000, ""}},
                {"drop", Place{"s", 2, 0, false, PLACES_NOW - 5'184'001, ""}},
                {"future", Place{"s", 2, 0, false, PLACES_NOW + 50, ""}}};
  drop_old_places(places, PLACES_NOW);
  EXPECT_TRUE(places.contains("keep"));
  EXPECT_FALSE(places.contains("drop"));
  EXPECT_TRUE(places.contains("future"));
}

TEST(Places, FileReadingRules) {
  auto ok = parse_places(R"({"k":{"space_id":"s","agreed":4294967295,"unsure":0,"mixed":false,"last_at":5}})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->at("k").checked_day, "");
  EXPECT_TRUE(is_learned(ok->at("k")));
  EXPECT_FALSE(parse_places(R"({"k":{"space_id":"s","agreed":4294967296,"unsure":0,"mixed":false,"last_at":5}})"));
  EXPECT_FALSE(parse_places(R"({"k":{"space_id":"s","agreed":1,"unsure":0,"last_at":5}})"));
}

TEST(Places, LearnedRows) {
  ObserverContext ctx;
  CtxSpace acme;
  acme.id = "s1";
  acme.name = "Acme";
  acme.addresses = {"github.com/acme/site"};
  ctx.spaces = {acme};
  Places places{{"github.com/acme/site", Place{"s1", 3, 0, false, 30, ""}},
                {"figma.com/file/X", Place{"s1", 2, 0, false, 20, ""}},
                {"gone", Place{"s9", 5, 0, false, 10, ""}},
                {"mixed", Place{"s1", 5, 0, true, 10, ""}},
                {"young", Place{"s1", 1, 0, false, 10, ""}}};
  auto rows = learned_place_rows(places, ctx);
  ASSERT_EQ(rows.size(), 2u);
  std::sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.sort_key > b.sort_key; });
  EXPECT_EQ(rows[0].row, (LearnedPlaceRow{"github.com/acme/site", "s1", "Acme", true, 3}));
  EXPECT_EQ(rows[1].row, (LearnedPlaceRow{"figma.com/file/X", "s1", "Acme", false, 2}));
  EXPECT_EQ(json::to_json(rows[1].row).dump(),
            R"({"place":"figma.com/file/X","space_id":"s1","client":"Acme","shared":false,"agreed":2})");
}

}  // namespace
}  // namespace qv
