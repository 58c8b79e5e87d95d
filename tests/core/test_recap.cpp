#include <gtest/gtest.h>

#include <filesystem>

#include "core/app_state.h"
#include "support/doubles.h"
#include "support/temp_dir.h"
#include "base/dates.h"
#include "core/day_files.h"
#include "core/recap.h"
#include "platform/system_files.h"

namespace qv {
namespace {

JournalEntry entry(std::string label, std::string kind, uint64_t secs, std::string space_id = "",
                   std::string task_label = "") {
  JournalEntry e;
  e.label = std::move(label);
  e.kind = std::move(kind);
  e.space_id = std::move(space_id);
  e.secs = secs;
  e.task_label = std::move(task_label);
  return e;
}

class RecapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MutexLock g(state_.mutex);
    state_.data_dir = dir_;
    state_.current_day = utc_day(clock_, 0);
  }
  FakeClock clock_{1'773'000'000};  // 2026-03-08
  Files& files_ = system_files();
  test::TempDir tmp_{"qv-recap"};
  const std::filesystem::path dir_ = tmp_.path();
  AppState state_;
};

TEST_F(RecapTest, DayArgumentsResolve) {
  MutexLock g(state_.mutex);
  state_.journal["app:code"] = entry("Code", "app", 300);
  write_journal(files_, dir_, day_text(clock_.unix_seconds() - 7 * DAY_SECS), {{"app:x", entry("X", "app", 500)}});
  struct Case {
    std::optional<std::string> arg;
    std::optional<std::string> day;  // none: the seven-day error
  } cases[] = {
      {std::nullopt, state_.current_day},
      {"", state_.current_day},
      {" \t\u3000", state_.current_day},
      {" today ", state_.current_day},
      {"Today", std::nullopt},
      {state_.current_day, state_.current_day},
      {"yesterday", day_text(clock_.unix_seconds() - DAY_SECS)},
      {day_text(clock_.unix_seconds() - 7 * DAY_SECS), day_text(clock_.unix_seconds() - 7 * DAY_SECS)},
      {day_text(clock_.unix_seconds() - 8 * DAY_SECS), std::nullopt},
      {day_text(clock_.unix_seconds() + DAY_SECS), std::nullopt},
      {"2026-3-5", std::nullopt},
      {"../../etc/x", std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = recap_journal(files_, state_, clock_, c.arg);
    SCOPED_TRACE(c.arg.value_or("<none>"));
    if (!c.day) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), SEVEN_DAYS_ERROR);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(r->first, *c.day);
    }
  }
  // The current day is the live journal; a past day is read from its file.
  EXPECT_EQ(recap_journal(files_, state_, clock_, std::nullopt)->second.at("app:code").secs, 300u);
  EXPECT_EQ(recap_journal(files_, state_, clock_, day_text(clock_.unix_seconds() - 7 * DAY_SECS))->second.at("app:x").secs,
            500u);
}

TEST_F(RecapTest, RowsTotalsAndFiledSummary) {
  MutexLock g(state_.mutex);
  state_.journal = {
      {"meeting", entry("Meeting", "meeting", 900)},
      {"client:a", entry("Acme", "space", 120, "a", "Design \u2014 Review \u2014 Notes")},
      {"app:vim", entry("Vim", "app", 119)},
      {"app:code", entry("Code", "app", 400, "", "A - B")},
      {"task:t", entry("T", "task", 50)},
  };
  state_.filed_days[state_.current_day] = FiledMark{10, 2, 100, true, {}, {}, {}};
  auto r = get_recap(files_, state_, clock_, std::nullopt);
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->rows.size(), 2u);
  EXPECT_EQ(r->rows[0].key, "app:code");
  EXPECT_EQ(r->rows[0].task_label, "A - B");
  EXPECT_EQ(r->rows[1].task_label, "Design Review Notes");
  EXPECT_EQ(r->totals, (DayTotals{1589, 170, 519, 900}));
  EXPECT_EQ(json::to_json(*r->filed).dump(), R"({"at":10,"blocks":2,"auto":true})");
  state_.filed_days.clear();
  std::string text = json::to_json(*get_recap(files_, state_, clock_, std::nullopt)).dump();
  EXPECT_TRUE(text.ends_with(R"("filed":null})")) << text;
}

TEST(DaylogEntries, ChoicesMergeAndSkip) {
  Journal j = {
      {"client:x", entry("X", "space", 200, "x")},
      {"app:mail", entry("Mail", "app", 150)},
      {"app:docs", entry("Docs", "app", 300)},
      {"app:docs2", entry("Docs", "app", 100 + 30)},
      {"app:gone", entry("Gone", "app", 500)},
      {"app:blank", entry("", "app", 121)},
      {"space:empty", entry("Empty", "space", 125)},
      {"meeting", entry("Meeting", "meeting", 999)},
      {"app:short", entry("Short", "app", 119)},
  };
  FilingChoices c;
  c.dismissed = {"app:gone"};
  c.clients = {{"app:mail", " x "}, {"space:empty", "   "}};
  c.picks = {{"client:x", "  "}};
  auto blocks = daylog_entries(j, c);
  std::vector<std::string> got;
  for (const auto& b : blocks) got.push_back(daylog_entry_json(b).dump());
  // Keys in byte order: app:blank, app:docs, app:docs2, app:mail (-> x), client:x (merges), space:empty.
  EXPECT_EQ(got, (std::vector<std::string>{R"({"secs":121})", R"({"label":"Docs","secs":430})",
                                           R"({"secs":350,"spaceId":"x"})", R"({"label":"Empty","secs":125})"}));
}

TEST(AutofileChoices, DueRules) {
  EXPECT_FALSE(autofile_choices(std::nullopt, 119));
  EXPECT_EQ(autofile_choices(std::nullopt, 120), FilingChoices{});
  FiledMark m{1, 1, 1000, false, {"k"}, {{"a", "t"}}, {}};
  EXPECT_FALSE(autofile_choices(m, 1599));
  EXPECT_EQ(autofile_choices(m, 1600)->dismissed, std::vector<std::string>{"k"});
  // A huge mark read from a file must not wrap into "due".
  m.secs = UINT64_MAX - 10;
  EXPECT_FALSE(autofile_choices(m, 5000));
}

TEST(DayTotals, SaturateOnHugeValues) {
  Journal j = {{"a", entry("A", "app", UINT64_MAX)}, {"b", entry("B", "app", 5)}};
  EXPECT_EQ(day_totals(j).on_secs, UINT64_MAX);
}

}  // namespace
}  // namespace qv
