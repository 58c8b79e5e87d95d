#include "recognition/calls.h"

#include <gtest/gtest.h>

#include "support/doubles.h"

#include <memory>

namespace qv {
namespace {

TEST(Calls, CallKeys) {
  struct Case {
    std::string app, title, url;
    std::optional<std::string> key;
  };
  const std::vector<Case> cases{
      {"zoom", "Zoom Meeting", "", "zoom|zoom meeting"},
      {"zoom", "Zoom Workplace", "", std::nullopt},
      {"zoomit", "Zoom Meeting 2", "", "zoomit|zoom meeting 2"},
      {"ms-teams", "Weekly sync | Microsoft Teams", "", std::nullopt},
      {"ms-teams", "Call with Ann | Microsoft Teams", "", "ms-teams|call with ann | microsoft teams"},
      {"webex", "Acme Meeting", "", "webex|acme meeting"},
      {"discord", "Voice Connected - #general", "", "discord|voice connected - #general"},
      {"slack", "Huddle with Ann", "", "slack|huddle with ann"},
      {"slack", "general - Acme", "", std::nullopt},
      {"zoom", "", "", std::nullopt},
      // Meet tab titles, with or without a report
      {"chrome", "Meet - Weekly sync", "", "chrome|meet - weekly sync"},
      {"chrome", "abc-defg-hij - Google Chrome", "", std::nullopt},
      {"chrome", "Meet \u2013 abc-defg-hij", "", "chrome|meet \u2013 abc-defg-hij"},
      {"chrome", "Meet \u2014 Standup", "", "chrome|meet \u2014 standup"},
      {"chrome", "meeting notes: abc-defg-hij", "", "chrome|meeting notes: abc-defg-hij"},
      {"chrome", "Meeting ABC-DEFG-HIJ", "", "chrome|meeting abc-defg-hij"},
      {"chrome", "Meeting ab1-defg-hij", "", std::nullopt},
      {"notes", "Meet - Weekly sync", "", std::nullopt},
      // meeting services' addresses
      {"chrome", "Meet", "https://meet.google.com/landing", std::nullopt},
      {"chrome", "x", "https://meet.google.com/abc-defg-hij", "chrome|x"},
      {"chrome", "x", "https://meet.google.com/?authuser=0", "chrome|x"},
      {"chrome", "Zoom", "https://us02web.zoom.us/j/8812345678?pwd=x", "chrome|zoom"},
      {"chrome", "Zoom", "https://zoom.us/wc/88/join", "chrome|zoom"},
      {"chrome", "Zoom", "https://zoom.us/profile", std::nullopt},
      {"chrome", "Teams", "https://teams.microsoft.com/l/meetup-join/19%3a", "chrome|teams"},
      {"chrome", "Teams", "https://teams.microsoft.com/v2/", std::nullopt},
      {"chrome", "Room", "https://whereby.com/acme", "chrome|room"},
      {"chrome", "Office", "https://app.gather.town/app/x", "chrome|office"},
      {"chrome", "Jitsi", "https://meet.jit.si/AcmeStandup", "chrome|jitsi"},
      {"chrome", "general (Channel) - Slack", "https://app.slack.com/client/T1/C2", std::nullopt},
      {"chrome", "Huddle: general - Slack", "https://app.slack.com/client/T1/C2", "chrome|huddle: general - slack"},
      {"chrome", "", "https://whereby.com/acme", "chrome|"},
  };
  for (const auto& c : cases) EXPECT_EQ(call_key(c.app, c.title, c.url), c.key) << c.app << " " << c.title;
}

struct CallFixture : ::testing::Test {
  FakeClock fake{1'760'000'000};
  std::unique_ptr<AppState> holder = std::make_unique<AppState>();
  AppState& s = *holder;
  void reset() REQUIRES(s.mutex) {
    s.claims.clear();
    s.stopped_call.reset();
    s.call_app.clear();
    s.current_call_key.clear();
    s.call_seen_at = 0;
  }
  OnAir onair = OnAir::unknown;
  std::vector<std::string> asked;
  OnAirFn onair_fn = [this](const std::string& app, uint64_t) {
    asked.push_back(app);
    return onair;
  };
  CallPass pass(std::optional<Sample> sample) REQUIRES(s.mutex) {
    return call_pass(s, sample, "", fake.unix_seconds(), onair_fn);
  }
  void claim_meeting(bool started) REQUIRES(s.mutex) {
    ClaimEntry e;
    e.started = started;
    e.busy = !started;
    s.claims[std::string(MEETING_IDENTITY)] = e;
  }
};

const Sample ZOOM{"zoom", "Zoom Meeting", 0};
const Sample OTHER_CALL{"zoom", "Zoom Meeting - Acme review", 0};
const Sample EDITOR{"excel", "Budget", 0};

TEST_F(CallFixture, StoppedCallStaysNoCallUntilGoneLongEnough) {
  MutexLock g(s.mutex);
  s.stopped_call = std::pair{std::string("zoom|zoom meeting"), fake.unix_seconds()};
  // Four minutes in front after the stop: never a call.
  for (int i = 0; i < 120; ++i) {
    fake.advance_seconds(2);
    EXPECT_FALSE(pass(ZOOM).is_call);
  }
  EXPECT_EQ(s.stopped_call->second, fake.unix_seconds());
  // Closed: still no call up to 240 s after it was last in front.
  fake.advance_seconds(240);
  pass(EDITOR);
  ASSERT_TRUE(s.stopped_call);
  fake.advance_seconds(1);
  pass(std::nullopt);  // no window in front counts as no call
  EXPECT_FALSE(s.stopped_call);
  EXPECT_TRUE(pass(ZOOM).is_call);
}

TEST_F(CallFixture, AnotherCallForgetsTheStoppedOne) {
  MutexLock g(s.mutex);
  s.stopped_call = std::pair{std::string("zoom|zoom meeting"), fake.unix_seconds()};
  auto c = pass(OTHER_CALL);
  EXPECT_TRUE(c.is_call);
  EXPECT_FALSE(s.stopped_call);
}

TEST_F(CallFixture, HoldOnIdleness) {
  MutexLock g(s.mutex);
  struct Case {
    std::string name;
    std::optional<Sample> sample;
    int meeting;  // 0 none, 1 started, 2 starting
    OnAir onair;
    bool is_call, claimed, idle_long;
    std::string asked;
  };
  const std::vector<Case> cases{
      {"call, consent store unreadable", ZOOM, 0, OnAir::unknown, true, false, true, "zoom"},
      {"call, off, unclaimed", ZOOM, 0, OnAir::off, true, false, false, "zoom"},
      {"call, off, claimed", ZOOM, 1, OnAir::off, true, true, true, "zoom"},
      {"call, off, starting", ZOOM, 2, OnAir::off, true, true, true, "zoom"},
      {"gone, claimed, on", EDITOR, 1, OnAir::on, false, true, true, "zoom"},
      {"gone, claimed, unknown", EDITOR, 1, OnAir::unknown, false, true, false, "zoom"},
      {"gone, unclaimed", EDITOR, 0, OnAir::on, false, false, false, ""},
  };
  for (const auto& c : cases) {
    reset();
    asked.clear();
    s.call_app = "zoom";
    if (c.meeting) claim_meeting(c.meeting == 1);
    onair = c.onair;
    auto r = pass(c.sample);
    EXPECT_EQ(r.is_call, c.is_call) << c.name;
    EXPECT_EQ(r.meeting_claimed, c.claimed) << c.name;
    EXPECT_EQ(r.idle_long, c.idle_long) << c.name;
    EXPECT_EQ(asked.empty() ? "" : asked.front(), c.asked) << c.name;
    if (c.asked.empty()) {
      EXPECT_EQ(r.call_onair, OnAir::unknown) << c.name;
    }
  }
}

TEST_F(CallFixture, MeetingGraceAfterTheWindowLeft) {
  MutexLock g(s.mutex);
  struct Case {
    OnAir onair;
    uint64_t last_in, first_out;
  };
  const std::vector<Case> cases{{OnAir::on, 10800, 10801}, {OnAir::off, 240, 241}, {OnAir::unknown, 600, 601}};
  for (const auto& c : cases) {
    reset();
    claim_meeting(true);
    onair = c.onair;
    auto in_call = pass(ZOOM);
    auto m = meeting_state(s, in_call, ZOOM.app, fake.unix_seconds());
    EXPECT_TRUE(m.in_meeting);
    EXPECT_TRUE(m.meeting_label);
    EXPECT_EQ(s.current_call_key, "zoom|zoom meeting");
    EXPECT_EQ(s.call_app, "zoom");
    uint64_t seen = fake.unix_seconds();
    fake.advance_seconds(c.last_in);
    auto away = pass(EDITOR);
    EXPECT_TRUE(meeting_state(s, away, EDITOR.app, fake.unix_seconds()).in_meeting) << static_cast<int>(c.onair);
    fake.advance_seconds(c.first_out - c.last_in);
    away = pass(EDITOR);
    auto gone = meeting_state(s, away, EDITOR.app, fake.unix_seconds());
    EXPECT_FALSE(gone.in_meeting) << static_cast<int>(c.onair);
    EXPECT_FALSE(gone.meeting_label);
    EXPECT_EQ(s.call_seen_at, seen) << "only a call refreshes it";
    EXPECT_EQ(s.current_call_key, "zoom|zoom meeting") << "never cleared";
  }
}

TEST_F(CallFixture, UnclaimedCallEndsWithItsWindow) {
  MutexLock g(s.mutex);
  onair = OnAir::off;
  auto c = pass(ZOOM);
  auto m = meeting_state(s, c, ZOOM.app, fake.unix_seconds());
  EXPECT_TRUE(m.in_meeting);
  EXPECT_FALSE(m.meeting_label) << "off and unclaimed: the status does not show the meeting";
  fake.advance_seconds(2);
  EXPECT_FALSE(meeting_state(s, pass(EDITOR), EDITOR.app, fake.unix_seconds()).in_meeting);
}

TEST_F(CallFixture, StoppingEndsTheGraceAtOnce) {
  MutexLock g(s.mutex);
  claim_meeting(true);
  onair = OnAir::on;
  meeting_state(s, pass(ZOOM), ZOOM.app, fake.unix_seconds());
  s.call_seen_at = 0;  // what a stop or undo of the meeting does
  fake.advance_seconds(2);
  EXPECT_FALSE(meeting_state(s, pass(EDITOR), EDITOR.app, fake.unix_seconds()).in_meeting);
}

}  // namespace
}  // namespace qv
