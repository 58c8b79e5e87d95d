// The JSON forms the windows read, written out exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/payloads.h"

using namespace qv;

namespace {

TEST(Payloads, RecordsInDeclaredOrderWithNulls) {
  struct Case {
    std::string got, want;
  } cases[] = {
      {compact_of(Permissions{}), R"({"supported":false,"accessibility":true,"screen":true})"},
      {compact_of(BridgeInfo{}), R"({"version":null,"latest":null,"outdated":false,"url":null})"},
      {compact_of(BridgeInfo{"1.2", "1.3", true, "https://x.test/e"}),
       R"({"version":"1.2","latest":"1.3","outdated":true,"url":"https://x.test/e"})"},
      {compact_of(ActiveClaim{"client:s1", "Working on Acme", "task", "t9", 1700000000, "Acme · Fix"}),
       R"({"identity":"client:s1","label":"Working on Acme","kind":"task","target":"t9","started_unix":1700000000,"display_label":"Acme · Fix"})"},
      {compact_of(Suggestion{"meeting", "In a meeting", "label", "In a meeting", 120}),
       R"({"identity":"meeting","label":"In a meeting","kind":"label","target":"In a meeting","focus_secs":120})"},
      {compact_of(ClaimStarted{"other", "Working on something else"}),
       R"({"identity":"other","label":"Working on something else"})"},
      {compact_of(ClaimEnded{"2 claim(s)", "pause"}), R"j({"label":"2 claim(s)","reason":"pause"})j"},
      {compact_of(SpaceItem{"s1", "Acme"}), R"({"id":"s1","name":"Acme"})"},
      {compact_of(TaskItem{"t1", "ACME-1", "Fix"}), R"({"id":"t1","ref":"ACME-1","name":"Fix"})"},
      {compact_of(LearnedPlaceRow{"web:acme.test", "s1", "Acme", true, 3}),
       R"({"place":"web:acme.test","space_id":"s1","client":"Acme","shared":true,"agreed":3})"},
      {compact_of(CreatedTask{"", ""}), R"({"ref":"","id":""})"},
      {compact_of(UpdateInfo{"1.5.0", ""}), R"({"version":"1.5.0","notes":""})"},
      {compact_of(ViewerSnapshot{"ready", "d", Stats{1, 2, 3, 4, 5, 6, 7, 8}}),
       R"({"model":"ready","detail":"d","stats":{"windows":1,"confident":2,"agree":3,"disagree":4,"viewer_only":5,"ai_only":6,"embed_ms":7,"since_unix":8}})"},
      {compact_of(AiStanding{"on", 0.5, "r", "m"}), R"({"state":"on","monthLeft":0.5,"resetsAt":"r","monthResetsAt":"m"})"},
      {compact_of(AiStanding{"on", std::nan(""), "", ""}), R"({"state":"on","monthLeft":null,"resetsAt":"","monthResetsAt":""})"},
      {compact_of(AiStanding{"on", std::numeric_limits<double>::infinity(), "", ""}),
       R"({"state":"on","monthLeft":null,"resetsAt":"","monthResetsAt":""})"},
      {compact_of(AiStanding{"on", 0.1, "", ""}), R"({"state":"on","monthLeft":0.1,"resetsAt":"","monthResetsAt":""})"},
      {compact_of(LastQuestion{7, 9, "firefox", "T", "https://u", "txt", true, "asking"}),
       R"({"id":7,"at_unix":9,"app":"firefox","title":"T","url":"https://u","text":"txt","tool":true,"answer":"asking"})"},
      {compact_json(json::ordered_json(std::string("ocr"))), R"("ocr")"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Payloads, StatusKeepsEveryOptionalKey) {
  ObserverStatus s;
  s.why = "Paused.";
  EXPECT_EQ(compact_of(s),
            R"({"observing":false,"connected":false,"auto":false,"app":"","title":"","match_label":null,"focus_secs":0,)"
            R"("idle":false,"active":[],"bridge_seen":null,"ocr":false,"ai":false,"spaces":0,"tasks":0,"token_set":false,)"
            R"("bridge_port_taken":false,"perms":{"supported":false,"accessibility":true,"screen":true},)"
            R"("bridge":{"version":null,"latest":null,"outdated":false,"url":null},)"
            R"("viewer":{"model":"","detail":"","stats":{"windows":0,"confident":0,"agree":0,"disagree":0,"viewer_only":0,"ai_only":0,"embed_ms":0,"since_unix":0}},)"
            R"("ai_standing":null,"why":"Paused.","last_question":null})");
}

TEST(Payloads, InvalidTextIsReplacedNotThrown) {
  EXPECT_EQ(compact_of(SpaceItem{"a\xff", "b"}), "{\"id\":\"a\xEF\xBF\xBD\",\"name\":\"b\"}");
}

TEST(Payloads, VersionNumbers) {
  using V = std::vector<uint64_t>;
  const std::pair<std::string, V> cases[] = {
      {"1.4.11", {1, 4, 11}},
      {" 2 . +3", {2, 3}},
      {"\t1\u00a0.2 ", {1, 2}},  // Unicode white space too
      {"99999999999999999999.1", {0, 1}},  // overflow counts 0
      {"18446744073709551615", {UINT64_MAX}},
      {"1x.2", {0, 2}},
      {"-1.+.++1.0x1", {0, 0, 0, 0}},
      {"1..2.", {1, 0, 2, 0}},
      {"", {0}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(parse_version(text), want) << text;
  EXPECT_TRUE(version_lower("1.2", "1.10"));
  EXPECT_FALSE(version_lower("1.2.0", "1.2"));
  EXPECT_TRUE(version_lower("1x", "0.9")) << "1x reads as 0";
}

class PanelStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MutexLock g(s.mutex);
    TOKEN_REJECTED = false;
    BRIDGE_PORT_TAKEN = false;
    BRIDGE_THROTTLED = 0;
    LATEST_VERSIONS.set(std::nullopt);
    s.settings = default_settings();
    s.settings.server = "https://q.test";
    s.settings.token = "tok";
    s.settings.bridge_key = "abc123";
  }
  void TearDown() override { TOKEN_REJECTED = false; }
  AppState s;
  LiveViews live{std::nullopt, std::nullopt, {"missing", "", {}}};
};

TEST_F(PanelStateTest, FullFormAndTheRemoteCopy) {
  MutexLock g(s.mutex);
  s.claims["client:s1"] = ClaimEntry{"Working on something else", "Secret Client", "label", "Working on something else",
                                     0, 200, 0, true, true};
  s.claims["meeting"] = ClaimEntry{"In a meeting", "In a meeting", "label", "In a meeting", 0, 100, 0, true, false};
  s.claims["other"] = ClaimEntry{"x", "x", "label", "x", 0, 50, 0, false, true};  // not started: not listed
  s.context.spaces.push_back(CtxSpace{"s1", "k", "Secret Client", {}, {}, {}, true});
  s.context.ai = AiStanding{"on", 0.25, "a", "b"};
  live.bridge_seen = 12;
  BRIDGE_THROTTLED = 4;

  PanelState p = panel_state(s, live);
  const std::string common_head =
      R"({"server":"https://q.test","token_set":true,"observing":false,"auto":true,"spaces":1,"tasks":0,"active":[)";
  const std::string tail =
      R"("ocr":true,"ai":true,"bridge_key":"KEY","bridge_port":47615,"bridge_seen":12,"bridge_port_taken":false,)"
      R"("bridge_throttled":4,"version":"1.4.11","perms":{"supported":false,"accessibility":true,"screen":true},)"
      R"("bridge":{"version":null,"latest":null,"outdated":false,"url":null},)"
      R"("viewer":{"model":"missing","detail":"","stats":{"windows":0,"confident":0,"agree":0,"disagree":0,"viewer_only":0,"ai_only":0,"embed_ms":0,"since_unix":0}},)"
      R"("ai_standing":{"state":"on","monthLeft":0.25,"resetsAt":"a","monthResetsAt":"b"},"token_error":""})";
  auto with_key = [&](std::string t, const std::string& key) { return t.replace(t.find("KEY"), 3, key); };

  EXPECT_EQ(compact_of(panel_state_for("observer", p)),
            common_head +
                R"({"identity":"meeting","label":"In a meeting","kind":"label","target":"In a meeting","started_unix":100,"display_label":"In a meeting"},)"
                R"({"identity":"client:s1","label":"Working on something else","kind":"label","target":"Working on something else","started_unix":200,"display_label":"Secret Client"}],)" +
                with_key(tail, "abc123"));
  // Window main learns neither the bridge key nor the private client's name.
  std::string remote = compact_of(panel_state_for("main", p));
  EXPECT_EQ(remote,
            common_head +
                R"({"identity":"meeting","label":"In a meeting","kind":"label","target":"In a meeting","started_unix":100,"display_label":"In a meeting"},)"
                R"({"identity":"client:s1","label":"Working on something else","kind":"label","target":"Working on something else","started_unix":200,"display_label":"Working on something else"}],)" +
                with_key(tail, ""));
  EXPECT_EQ(remote.find("Secret"), std::string::npos);
  // Only the exact label is local: any other window gets the remote copy.
  for (std::string_view other : {"Observer", "observer ", "settings", ""})
    EXPECT_EQ(compact_of(panel_state_for(other, p)), remote) << other;
}

TEST_F(PanelStateTest, RejectedTokenAndBridgeView) {
  MutexLock g(s.mutex);
  // The server's words stand beside a rejected token, and only while it is.
  TOKEN_REFUSAL.set("Unknown or expired device token.");
  TOKEN_REJECTED = true;
  EXPECT_FALSE(panel_state(s, live).token_set);
  EXPECT_EQ(panel_state(s, live).token_error, "Unknown or expired device token.");
  TOKEN_REJECTED = false;
  EXPECT_TRUE(panel_state(s, live).token_set);
  EXPECT_EQ(panel_state(s, live).token_error, "");

  struct Case {
    std::optional<std::pair<std::string, uint64_t>> reported;
    std::optional<Versions> latest;
    BridgeInfo want;
  } cases[] = {
      {std::nullopt, std::nullopt, {}},
      {std::pair<std::string, uint64_t>{"1.2.0", 10}, Versions{"1.4.11", "1.3", "https://x.test/ext"},
       {"1.2.0", "1.3", true, "https://x.test/ext"}},
      {std::pair<std::string, uint64_t>{"1.2.0", 46}, Versions{"1.4.11", "1.3", "u"}, {"1.2.0", "1.3", false, "u"}},
      {std::pair<std::string, uint64_t>{"1.3", 0}, Versions{"", "1.3.0", "u"}, {"1.3", "1.3.0", false, "u"}},
      {std::pair<std::string, uint64_t>{"1.10", 0}, Versions{"", "1.9", "u"}, {"1.10", "1.9", false, "u"}},
      {std::pair<std::string, uint64_t>{"1.2", 5}, std::nullopt, {"1.2", std::nullopt, false, std::nullopt}},
  };
  for (const auto& c : cases) {
    LATEST_VERSIONS.set(c.latest);
    EXPECT_EQ(bridge_view(c.reported), c.want);
  }
}

}  // namespace
