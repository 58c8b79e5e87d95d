// UTC days, the day files in the data directory (names, reading, safe
// writing, keeping bad files aside, listing and pruning) and the decision log.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "support/doubles.h"
#include "support/temp_dir.h"
#include "base/dates.h"
#include "core/day_files.h"
#include "core/decision_log.h"
#include "platform/system_files.h"
#include "support/failing_files.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

uint64_t unix_of(int y, unsigned m, unsigned d) {
  // days_from_civil, independent of the code under test
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<uint64_t>(era * 146097 + static_cast<int>(doe) - 719468) * 86400;
}

class TempDir : public ::testing::Test {
 protected:
  void put(const std::string& name, const std::string& bytes) { std::ofstream(dir / name, std::ios::binary) << bytes; }
  std::string get(const fs::path& p) { return files.read(p).value_or("<missing>"); }
  std::set<std::string> names() {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  Files& files = system_files();
  test::TempDir tmp{"qv-core"};
  const fs::path dir = tmp.path();
  FakeClock fake{unix_of(2026, 3, 7) + 12 * 3600};
};

TEST(Dates, UtcDay) {
  struct Case {
    uint64_t now;
    uint64_t offset;
    const char* day;
  };
  const std::vector<Case> cases = {
      {0, 0, "1970-01-01"},
      {0, NINETY_DAYS_OFFSET, "1970-01-01"},  // a clock before 1970 reads as 0
      {86399, 0, "1970-01-01"},
      {86400, 0, "1970-01-02"},
      {86400, 1, "1970-01-01"},
      {86400, 86401, "1970-01-01"},  // saturates at the epoch
      {unix_of(2024, 2, 29), 0, "2024-02-29"},
      {unix_of(2024, 3, 1) - 1, 0, "2024-02-29"},
      {unix_of(2024, 3, 1), YESTERDAY_OFFSET, "2024-02-29"},
      {unix_of(2023, 3, 1), YESTERDAY_OFFSET, "2023-02-28"},
      {unix_of(2000, 3, 1), YESTERDAY_OFFSET, "2000-02-29"},
      {unix_of(2100, 3, 1), YESTERDAY_OFFSET, "2100-02-28"},
      {unix_of(2027, 1, 1), YESTERDAY_OFFSET, "2026-12-31"},
      {unix_of(2026, 3, 7), SEVEN_DAYS_OFFSET, "2026-02-28"},
      {unix_of(2026, 3, 7), NINETY_DAYS_OFFSET, "2025-12-07"},
      {NINETY_DAYS_OFFSET - 1, NINETY_DAYS_OFFSET, "1970-01-01"},
      {253402300799, 0, "9999-12-31"},
  };
  for (const auto& c : cases) {
    FakeClock fake(c.now);
    EXPECT_EQ(utc_day(fake, c.offset), c.day) << c.now << " - " << c.offset;
  }
  // Every day for 800 years goes up by one in both directions of the conversion.
  std::string prev = day_text(0);
  for (uint64_t d = 1; d < 292'000; ++d) {
    std::string t = day_text(d * 86400);
    ASSERT_TRUE(is_day_text(t)) << t;
    ASSERT_LT(prev, t);
    prev = t;
  }
}

TEST(Dates, TimeOfDayAndDayTexts) {
  EXPECT_EQ(time_of_day(0), "00:00:00");
  EXPECT_EQ(time_of_day(86399), "23:59:59");
  EXPECT_EQ(time_of_day(86400), "00:00:00");
  EXPECT_EQ(time_of_day(unix_of(2026, 3, 7) + 9 * 3600 + 5 * 60 + 7), "09:05:07");

  for (const char* ok : {"2024-02-29", "2000-02-29", "1970-01-01", "2026-12-31", "0000-03-01"})
    EXPECT_TRUE(is_day_text(ok)) << ok;
  for (const char* bad : {"2023-02-29", "2100-02-29", "2026-13-01", "2026-00-10", "2026-01-00", "2026-04-31",
                          "2026-1-05", "2026-01-011", "2026/01/01", "2026-01-0a", "", "notes", "2025-03-01.bak"})
    EXPECT_FALSE(is_day_text(bad)) << bad;
}

TEST_F(TempDir, JournalFileNamesAndListing) {
  EXPECT_EQ(journal_file_name("2026-03-07"), "journal-2026-03-07.json");
  EXPECT_EQ(journal_day_of_entry("journal-2026-03-07.json"), "2026-03-07");
  for (const char* name : {"journal-.json", "journal-notes.json", "journal-2025-03-01.bak.json", "Journal-2026-01-01.json",
                           "journal-2026-01-01.JSON", "journal-2026-01-01.json.bak", "journal-2026-02-30.json",
                           "journal-2026-01-01.json.tmp-abc123", "decisions-2026-01-01.log"})
    EXPECT_FALSE(journal_day_of_entry(name)) << name;

  for (const char* name : {"journal-2026-03-07.json", "journal-2025-12-31.json", "journal-2026-01-15.json",
                           "journal-.json", "journal-notes.json", "journal-2025-03-01.bak.json", "days-filed.json",
                           "journal-2026-03-07.json.bad", "decisions-2026-03-07.log"})
    put(name, "{}");
  fs::create_directory(dir / "journal-2026-01-16.json.d");
  EXPECT_EQ(list_journal_days(files, dir), (std::vector<std::string>{"2025-12-31", "2026-01-15", "2026-03-07"}));
  EXPECT_TRUE(list_journal_days(files, dir / "missing").empty());
  EXPECT_TRUE(list_journal_days(files, dir / "days-filed.json").empty());
}

TEST_F(TempDir, PruneDeletesOnlyOldJournalsItWrote) {
  // Now is 2026-03-07 12:00; the 90-day cutoff is 2025-12-07.
  ASSERT_EQ(utc_day(fake, NINETY_DAYS_OFFSET), "2025-12-07");
  const std::vector<std::string> kept = {
      "journal-2025-12-07.json",     "journal-2026-03-07.json",  "journal-.json",
      "journal-notes.json",          "journal-2025-03-01.bak.json", "decisions-2025-01-01.log",
      "days-filed.json",             "places.json",              "corrections.json",
      "journal-2025-01-01.json.bad", "settings.json"};
  for (const auto& n : kept) put(n, "x");
  put("journal-2025-12-06.json", "{}");
  put("journal-1999-01-01.json", "{}");
  prune_journals(files, dir, fake);
  EXPECT_EQ(names(), std::set<std::string>(kept.begin(), kept.end()));
  prune_journals(files, dir / "missing", fake);  // does nothing, does not fail

  // Less than 90 days after the epoch the cutoff is the epoch's day.
  FakeClock early(86400 * 3);
  put("journal-1970-01-01.json", "{}");
  prune_journals(files, dir, early);
  EXPECT_TRUE(fs::exists(dir / "journal-1970-01-01.json"));
}

TEST_F(TempDir, ReadsGiveEmptyValuesAndKeepBadFilesAside) {
  EXPECT_TRUE(load_journal(files, dir, "2026-03-07").empty());
  EXPECT_TRUE(load_days_filed(files, dir).empty());
  EXPECT_TRUE(load_places(files, dir).empty());
  EXPECT_TRUE(load_corrections(files, dir).empty());
  EXPECT_TRUE(names().empty()) << "reading creates nothing";

  const std::string good_journal =
      R"({"app:code":{"label":"Code","kind":"app","task_id":"","space_id":"","secs":120}})";
  put("journal-2026-03-07.json", good_journal);
  EXPECT_EQ(load_journal(files, dir, "2026-03-07").at("app:code").secs, 120u);
  EXPECT_EQ(load_journal_for_writing(files, dir, "2026-03-07").size(), 1u);

  // A past day's journal that does not read is left where it is (nothing writes it).
  const std::string damaged = good_journal.substr(0, good_journal.size() - 1);
  put("journal-2026-03-01.json", damaged);
  EXPECT_TRUE(load_journal(files, dir, "2026-03-01").empty());
  EXPECT_EQ(get(dir / "journal-2026-03-01.json"), damaged);

  struct Bad {
    std::string file;
    std::function<bool()> loads_empty;
  };
  const std::vector<Bad> bad = {
      {"journal-2026-03-01.json", [&] { return load_journal_for_writing(files, dir, "2026-03-01").empty(); }},
      {"days-filed.json", [&] { return load_days_filed(files, dir).empty(); }},
      {"places.json", [&] { return load_places(files, dir).empty(); }},
      {"corrections.json", [&] { return load_corrections(files, dir).empty(); }},
  };
  const std::vector<std::string> contents = {
      damaged, "\xEF\xBB\xBF{}", "{\"a\":1}", "[1]", "{} {}", std::string(5000, '['), "\xFF\xFE", "",
  };
  for (const auto& b : bad) {
    for (const auto& c : contents) {
      if (b.file == "corrections.json" && c == "[1]") continue;
      fs::remove_all(dir);
      fs::create_directory(dir);
      put(b.file, c);
      EXPECT_TRUE(b.loads_empty()) << b.file << ": " << c.substr(0, 20);
      EXPECT_FALSE(fs::exists(dir / b.file)) << b.file;
      EXPECT_EQ(get(dir / (b.file + ".bad")), c) << b.file << ": the bad file is kept, byte for byte";
    }
  }

  // A second bad file does not replace the first one kept aside.
  fs::remove_all(dir);
  fs::create_directory(dir);
  put("places.json", "first");
  load_places(files, dir);
  put("places.json", "second");
  load_places(files, dir);
  EXPECT_EQ(get(dir / "places.json.bad"), "first");
  EXPECT_EQ(get(dir / "places.json.bad-1"), "second");

  // Something that is there but cannot be read at all is kept aside too,
  // so the next save can write the file.
  fs::create_directory(dir / "corrections.json");
  EXPECT_TRUE(load_corrections(files, dir).empty());
  EXPECT_TRUE(fs::is_directory(dir / "corrections.json.bad"));
  write_corrections(files, dir, {{"s", "c", "a", "t", 1}});
  EXPECT_EQ(load_corrections(files, dir).size(), 1u);
}

TEST_F(TempDir, WritesAreCompactWholeAndSafe) {
  AppState s;
  MutexLock g(s.mutex);
  s.data_dir = dir / "a" / "b";  // missing: the save creates it
  s.current_day = "";
  s.journal["meeting"] = {"Call", "meeting", "", "", 60, "", {{"zoom", 60}}};
  save_journal(files, s);
  EXPECT_FALSE(fs::exists(s.data_dir)) << "no journal is written without a current day";

  s.current_day = "2026-03-07";
  save_journal(files, s);
  EXPECT_EQ(get(s.data_dir / "journal-2026-03-07.json"),
            R"({"meeting":{"label":"Call","kind":"meeting","task_id":"","space_id":"","secs":60,"task_label":"","sources":{"zoom":60}}})");

  s.known_places["host:acme.test"] = {"s1", 2, 0, false, 99, ""};
  save_places(files, s);
  EXPECT_EQ(get(s.data_dir / "places.json"),
            R"({"host:acme.test":{"space_id":"s1","agreed":2,"unsure":0,"mixed":false,"last_at":99,"checked_day":""}})");
  EXPECT_EQ(load_places(files, s.data_dir), s.known_places);

  for (int i = 0; i < 25; ++i) s.user_corrections.push_back({"s" + std::to_string(i), "c", "", "", uint64_t(i)});
  save_corrections(files, s);
  auto kept = load_corrections(files, s.data_dir);
  ASSERT_EQ(kept.size(), CORRECTIONS_KEPT);
  EXPECT_EQ(kept.front().space_id, "s5") << "the newest 20, oldest first";
  EXPECT_EQ(kept.back().space_id, "s24");
  EXPECT_EQ(s.user_corrections.size(), 25u);

  // The cutoff day itself stays in days-filed.json; the day before it goes,
  // in the file only.
  s.filed_days["2025-12-06"] = {1, 1, 200, false, {}, {}, {}};
  s.filed_days["2025-12-07"] = {2, 1, 200, true, {}, {}, {}};
  s.filed_days["2026-03-06"] = {3, 4, 500, false, {"app:x"}, {}, {}};
  save_days_filed(files, s, fake);
  auto filed = load_days_filed(files, s.data_dir);
  EXPECT_EQ(filed.size(), 2u);
  EXPECT_TRUE(filed.contains("2025-12-07"));
  EXPECT_FALSE(filed.contains("2025-12-06"));
  EXPECT_EQ(s.filed_days.size(), 3u);
  EXPECT_EQ(get(s.data_dir / "days-filed.json").find(' '), std::string::npos) << "compact";

  // A text that is not UTF-8 does not stop the file from being saved.
  s.journal["app:x"] = {"bad \xFF title", "app", "", "", 1, "", {}};
  save_journal(files, s);
  auto j = load_journal(files, s.data_dir, "2026-03-07");
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j.at("app:x").label, "bad \xEF\xBF\xBD title");

  // No temporary file is left behind.
  for (const auto& e : fs::directory_iterator(s.data_dir))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

TEST_F(TempDir, AtomicWriteKeepsTheOldFileOnFailure) {
  put("places.json", "old");
  ASSERT_TRUE(write_file_atomic(files, dir / "places.json", "new"));
  EXPECT_EQ(get(dir / "places.json"), "new");
  EXPECT_EQ((fs::status(dir / "places.json").permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);

  // The rename fails (a non-empty folder stands in the way): an error text,
  // and no temporary file is left.
  fs::create_directories(dir / "blocked.json" / "inside");
  auto r = write_file_atomic(files, dir / "blocked.json", "x");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("rename " + (dir / "blocked.json").string() + ".tmp-")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" to " + (dir / "blocked.json").string() + ": Is a directory")) << r.error();
  EXPECT_EQ(names(), (std::set<std::string>{"places.json", "blocked.json"}));

  // The folder cannot hold files: the operation, the file and the system's
  // message, nothing touched.
  auto r2 = write_file_atomic(files, dir / "places.json" / "x.json", "x");
  ASSERT_FALSE(r2);
  EXPECT_EQ(r2.error(), "create " + (dir / "places.json" / "x.json").string() + ".tmp-XXXXXX: Not a directory");
  EXPECT_EQ(get(dir / "places.json"), "new");

  // Day-file writes swallow a full disk and leave the old file.
  put("days-filed.json", R"({"2026-03-01":{"at":1,"blocks":2,"secs":3,"auto":true}})");
  test::FailingFiles full;
  full.writes_fail = true;
  write_days_filed(full, dir, {});
  EXPECT_EQ(load_days_filed(files, dir).size(), 1u);
}

// A process killed in the middle of a write leaves its temporary file; the
// next start removes those, and only those.
TEST_F(TempDir, LeftoverTemporaryFilesGo) {
  for (const char* name : {"journal-2026-03-07.json.tmp-a1B2c3", "settings.json.tmp-XXXXXX", "places.json.tmp-000000",
                           "places.json", "notes.tmp-abc", "report.tmp-abcdefg", ".tmp-abcdef", "x.tmp-ab_def",
                           "journal-2026-03-07.json.bad"})
    put(name, "bytes");
  fs::create_directories(dir / "folder.tmp-abcdef");
  fs::create_directories(dir / "models");
  put("models/model.safetensors.tmp-abcdef", "weights");
  EXPECT_EQ(remove_leftover_temp_files(files, dir), 3u);
  EXPECT_EQ(names(), (std::set<std::string>{"places.json", "notes.tmp-abc", "report.tmp-abcdefg", ".tmp-abcdef",
                                            "x.tmp-ab_def", "journal-2026-03-07.json.bad", "folder.tmp-abcdef",
                                            "models"}));
  EXPECT_TRUE(fs::exists(dir / "models" / "model.safetensors.tmp-abcdef")) << "only the data folder itself";
  EXPECT_EQ(remove_leftover_temp_files(files, dir / "missing"), 0u);
}

TEST_F(TempDir, DecisionLog) {
  AppState s;
  MutexLock g(s.mutex);
  s.data_dir = dir;
  s.current_day = "2026-03-07";
  fake.set_unix_seconds(unix_of(2026, 3, 7) + 86399);
  log_decision(files, s, fake, "started a client");
  fake.advance_seconds(1);
  log_decision(files, s, fake, "");  // after midnight, still the old day's file until the day rolls over
  log_decision(files, s, fake, "a | two\nlines");
  EXPECT_EQ(get(dir / "decisions-2026-03-07.log"),
            "23:59:59 started a client\n00:00:00 \n00:00:00 a | two\nlines\n");
  EXPECT_EQ(one_line("a\nb\r\tc\x7f"), "a b  c ");
  EXPECT_EQ(one_line("caf\xC3\xA9"), "caf\xC3\xA9");

  FakeClock before_1970(0);
  s.current_day = "1970-01-01";
  log_decision(files, s, before_1970, "x");
  EXPECT_EQ(get(dir / "decisions-1970-01-01.log"), "00:00:00 x\n");

  s.data_dir = dir / "missing";
  log_decision(files, s, fake, "lost");
  EXPECT_FALSE(fs::exists(dir / "missing")) << "the log does not create the data directory";
}

}  // namespace
}  // namespace qv
