// On-air answers over a fixture consent store, and the desktop's own store
// over a fake /proc tree.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "support/doubles.h"
#include "support/temp_dir.h"
#include "senses/onair.h"
#include "platform/linux/linux_consent_store.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

const std::string BASE(CONSENT_STORE_BASE);
const std::string MIC_NP = BASE + "\\microphone\\NonPackaged", MIC = BASE + "\\microphone",
                  CAM_NP = BASE + "\\webcam\\NonPackaged", CAM = BASE + "\\webcam";

uint64_t filetime(uint64_t unix) { return (unix + FILETIME_UNIX_OFFSET_SECS) * FILETIME_UNITS_PER_SEC; }

struct Entry {
  std::optional<uint64_t> start, stop;
};

class FixtureStore : public ConsentStore {
 public:
  std::map<std::string, std::vector<std::pair<std::string, Entry>>> keys;
  std::vector<std::string> opened;
  int scans() const {
    int n = 0;
    for (auto& k : opened) n += k == MIC_NP;
    return n;
  }
  std::optional<std::vector<std::string>> consent_app_keys(std::string_view path) override {
    opened.emplace_back(path);
    auto it = keys.find(std::string(path));
    if (it == keys.end()) return std::nullopt;
    std::vector<std::string> names;
    for (auto& [n, e] : it->second) names.push_back(n);
    return names;
  }
  std::optional<uint64_t> read_qword_value(std::string_view path, std::string_view name,
                                           std::string_view value) override {
    auto it = keys.find(std::string(path));
    if (it == keys.end()) return std::nullopt;
    for (auto& [n, e] : it->second)
      if (n == name) return value == "LastUsedTimeStart" ? e.start : value == "LastUsedTimeStop" ? e.stop : std::nullopt;
    return std::nullopt;
  }
};

class OnAirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONAIR_CACHE.set(std::nullopt);
    for (auto* k : {&MIC_NP, &MIC, &CAM_NP, &CAM}) store.keys[*k];
  }
  // Each question is asked after the cache has aged out.
  OnAir ask(std::string_view app) {
    fake.advance_seconds(10);
    return onair_state(store, app, NOW, fake);
  }
  static constexpr uint64_t NOW = 1'760'000'000;
  FakeClock fake;
  FixtureStore store;
};

TEST(OnAirNames, MatchRules) {
  struct Case {
    std::string name, exe;
    bool match;
  };
  const Case cases[] = {
      {"C:#Tools#Talker#Talker.exe", "talker", true},
      {"C:#Tools#talker.exe.exe", "talker", true},
      {"C:#Tools#Talker#TalkerUpdate.exe", "talker", false},
      {"#usr#bin#talker", "talker", true},
      {"Vendor.Talker_abc123", "talker", true},
      {"Vendor.Talker_abc123", "vend-or", true},
      {"Vendor.Cmd_abc123", "cmd", false},
      {"Vendor.Other_abc123", "talker", false},
  };
  for (const auto& c : cases) EXPECT_EQ(consent_name_matches(c.name, c.exe), c.match) << c.name << " / " << c.exe;
}

TEST_F(OnAirTest, UseInProgressByFileTime) {
  struct Case {
    Entry entry;
    OnAir want;
  };
  const Case cases[] = {
      {{filetime(NOW - 43'199), 0}, OnAir::on},
      {{filetime(NOW - 43'200), 0}, OnAir::off},
      {{filetime(NOW + 500), 0}, OnAir::on},  // a start after now: the clock was changed
      {{filetime(NOW - 60), filetime(NOW - 10)}, OnAir::off},
      {{filetime(NOW - 60), std::nullopt}, OnAir::off},
      {{0, 0}, OnAir::off},
      {{std::nullopt, 0}, OnAir::off},
      {{uint64_t{5}, 0}, OnAir::off},  // a start before 1970 reads as 1970
      {{filetime(NOW - 10), filetime(NOW - 60)}, OnAir::off},  // a start after its stop: stopped
      {{~uint64_t{0}, 0}, OnAir::on},  // the largest file time: far in the future, no overflow
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    store.keys[MIC_NP] = {{"C:#Apps#Talker.exe", cases[i].entry}};
    EXPECT_EQ(ask("talker"), cases[i].want) << i;
  }
}

TEST_F(OnAirTest, KeysInOrderAndWebcamAlone) {
  store.keys[CAM] = {{"NonPackaged", {filetime(NOW), 0}}, {"Vendor.Talker_x1", {filetime(NOW), 0}}};
  EXPECT_EQ(ask("  Talker "), OnAir::on);
  EXPECT_EQ(store.opened, (std::vector<std::string>{MIC_NP, MIC, CAM_NP, CAM}));
  // The search stops at the first entry in use.
  store.opened.clear();
  store.keys[MIC_NP] = {{"C:#Talker.exe", {filetime(NOW), 0}}};
  EXPECT_EQ(ask("talker"), OnAir::on);
  EXPECT_EQ(store.opened, (std::vector<std::string>{MIC_NP}));
}

TEST_F(OnAirTest, UnknownWithoutStoreOrName) {
  EXPECT_EQ(ask("talker"), OnAir::off);  // store there, no entry
  FixtureStore empty;
  fake.advance_seconds(10);
  EXPECT_EQ(onair_state(empty, "talker", NOW, fake), OnAir::unknown);
  auto before = ONAIR_CACHE.get();
  EXPECT_EQ(onair_state(store, "   ", NOW, fake), OnAir::unknown);
  EXPECT_EQ(ONAIR_CACHE.get()->exe, before->exe);
}

TEST_F(OnAirTest, AnswerIsRememberedNineSeconds) {
  store.keys[MIC_NP] = {{"C:#Talker.exe", {filetime(NOW), 0}}};
  EXPECT_EQ(onair_state(store, "talker", NOW, fake), OnAir::on);
  fake.advance_seconds(9);
  store.keys[MIC_NP].clear();
  EXPECT_EQ(onair_state(store, "talker", NOW + 9, fake), OnAir::on);
  EXPECT_EQ(store.scans(), 1);
  // A wall clock turned back does not keep the answer any longer.
  fake.set_unix_seconds(NOW - 3600);
  fake.advance_seconds(1);
  EXPECT_EQ(onair_state(store, "talker", NOW - 3600, fake), OnAir::off);
  EXPECT_EQ(store.scans(), 2);
  // One remembered answer: a, b, a scan three times.
  onair_state(store, "talker", NOW, fake);
  onair_state(store, "other", NOW, fake);
  onair_state(store, "talker", NOW, fake);
  EXPECT_EQ(store.scans(), 4);
}

TEST(LinuxConsentStore, FakeProcTree) {
  FakeClock fake;
  test::TempDir tmp("qv-proc");
  const fs::path& root = tmp.path();
  auto proc = [&](const std::string& pid, const std::string& exe, std::vector<std::string> fds) {
    fs::create_directories(root / pid / "fd");
    fs::create_symlink(exe, root / pid / "exe");
    for (size_t i = 0; i < fds.size(); ++i) fs::create_symlink(fds[i], root / pid / "fd" / std::to_string(i));
  };
  proc("101", "/usr/bin/talker", {"/dev/null", "/dev/video0"});
  proc("102", "/opt/Cam App/cam", {"/dev/video2", "socket:[1]"});
  proc("103", "/usr/bin/editor", {"/dev/pts/1"});
  proc("104", "/usr/bin/talker", {"/dev/video1"});  // a second process of one program
  fs::create_directories(root / "self");

  std::optional<std::vector<int>> recording = std::vector<int>{103};
  LinuxConsentStore store(fake, root.string(), [&] { return recording; });
  auto cams = store.consent_app_keys(CAM_NP);
  ASSERT_TRUE(cams);
  EXPECT_EQ(*cams, (std::vector<std::string>{"#opt#Cam App#cam", "#usr#bin#talker"}));
  EXPECT_EQ(store.consent_app_keys(CAM), (std::vector<std::string>{"NonPackaged"}));
  EXPECT_EQ(store.consent_app_keys(MIC_NP), (std::vector<std::string>{"#usr#bin#editor"}));
  EXPECT_EQ(store.read_qword_value(CAM_NP, "#usr#bin#talker", "LastUsedTimeStop"), 0u);
  EXPECT_EQ(store.read_qword_value(CAM_NP, "#usr#bin#talker", "LastUsedTimeStart"), filetime(fake.unix_seconds()));
  EXPECT_FALSE(store.read_qword_value(CAM_NP, "#usr#bin#editor", "LastUsedTimeStart"));

  // A use keeps its start while it lasts, and the whole rule reads it as on.
  uint64_t first = fake.unix_seconds();
  fake.advance_seconds(100);
  ONAIR_CACHE.set(std::nullopt);
  EXPECT_EQ(onair_state(store, "talker", fake.unix_seconds(), fake), OnAir::on);
  EXPECT_EQ(store.read_qword_value(CAM_NP, "#usr#bin#talker", "LastUsedTimeStart"), filetime(first));
  ONAIR_CACHE.set(std::nullopt);
  EXPECT_EQ(onair_state(store, "editor", fake.unix_seconds(), fake), OnAir::on);
  ONAIR_CACHE.set(std::nullopt);
  EXPECT_EQ(onair_state(store, "browser", fake.unix_seconds(), fake), OnAir::off);

  // No sound server: the microphone keys cannot be opened, the webcam's can.
  recording.reset();
  EXPECT_FALSE(store.consent_app_keys(MIC_NP));
  EXPECT_FALSE(store.consent_app_keys(MIC));
  EXPECT_TRUE(store.consent_app_keys(CAM_NP));
  LinuxConsentStore nothing(fake, (root / "missing").string(), [] { return std::optional<std::vector<int>>(); });
  ONAIR_CACHE.set(std::nullopt);
  EXPECT_EQ(onair_state(nothing, "talker", fake.unix_seconds(), fake), OnAir::unknown);
}

TEST(LinuxConsentStore, NoSoundServerAnswersNone) {
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse", 1);
  EXPECT_FALSE(pulse_recording_pids(300));
  unsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace qv
