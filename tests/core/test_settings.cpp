// Settings: the file's reading rules, the secrets kept only in the store, what
// happens when the store refuses, and the small helpers beside them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "base/secret_store.h"
#include "platform/system_files.h"
#include "support/doubles.h"
#include "support/failing_files.h"
#include "support/temp_dir.h"
#include "core/settings.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

// A store that refuses to set chosen entries, or everything.
class PickyStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view e) override {
    if (down) return fail("the store is locked");
    return inner.get(e);
  }
  Status set(std::string_view e, std::string_view v) override {
    if (down || refused.contains(std::string(e))) return fail("the store is locked");
    return inner.set(e, v);
  }
  Status remove(std::string_view e) override {
    if (down) return fail("the store is locked");
    return inner.remove(e);
  }
  MemorySecretStore inner;
  std::set<std::string> refused;
  bool down = false;
};

class SettingsTest : public ::testing::Test {
 protected:
  void put(const std::string& bytes) { std::ofstream(dir / "settings.json", std::ios::binary) << bytes; }
  std::string file() { return files.read(dir / "settings.json").value_or("<missing>"); }
  std::optional<std::string> stored(std::string_view e) { return *store.inner.get(e); }

  Files& files = system_files();
  test::TempDir tmp{"qv-settings"};
  const fs::path dir = tmp.path();
  PickyStore store;
};

const char* const WRITTEN_DEFAULTS =
    "{\n"
    "  \"server\": \"" QV_DEFAULT_SERVER "\",\n"
    "  \"token\": \"\",\n"
    "  \"observing\": false,\n"
    "  \"auto\": true,\n"
    "  \"bridge_key\": \"\",\n"
    "  \"ocr\": true,\n"
    "  \"ai\": true,\n"
    "  \"remote_ok\": false,\n"
    "  \"remote_ok_observing\": false,\n"
    "  \"remote_ok_ocr\": false,\n"
    "  \"remote_ok_ai\": false\n"
    "}";

TEST_F(SettingsTest, ReadingRules) {
  Settings minimal = default_settings();
  minimal.server = "http://localhost:8080";
  minimal.observing = true;
  Settings all_set{"https://x.test", "", true, false, "", false, false, true, true, true, true};
  struct Case {
    const char* what;
    std::string bytes;
    Settings want;
  };
  const std::vector<Case> cases = {
      {"three keys: the rest take defaults, three of them true",
       R"({"server":"http://localhost:8080","token":"","observing":true})", minimal},
      {"without observing", R"({"server":"http://localhost:8080","token":""})", default_settings()},
      {"duplicate ai", R"({"server":"http://localhost:8080","token":"","observing":true,"ai":true,"ai":true})",
       default_settings()},
      {"extra key", R"({"server":"http://localhost:8080","token":"","observing":true,"theme":"dark"})", minimal},
      {"array of three", R"(["http://localhost:8080","",true])", minimal},
      {"array of eleven", R"(["https://x.test","",true,false,"",false,false,true,true,true,true])", all_set},
      {"array of twelve", R"(["https://x.test","",true,false,"",false,false,true,true,true,true,false])",
       default_settings()},
      {"array of two", R"(["https://x.test",""])", default_settings()},
      {"null for a defaulted switch", R"({"server":"s","token":"","observing":true,"ocr":null})", default_settings()},
      {"keys in capitals", R"({"Server":"s","token":"","observing":true})", default_settings()},
      {"text after the value", R"({"server":"s","token":"","observing":true}x)", default_settings()},
      {"empty file", "", default_settings()},
      {"white space only", " \n\t", default_settings()},
      {"not JSON", "server=x", default_settings()},
      {"byte order mark", "\xEF\xBB\xBF{\"server\":\"s\",\"token\":\"\",\"observing\":true}", default_settings()},
      {"not UTF-8", "{\"server\":\"\xFF\",\"token\":\"\",\"observing\":true}", default_settings()},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir);
    fs::create_directory(dir);
    put(c.bytes);
    EXPECT_EQ(load_settings(files, dir, store), c.want) << c.what;
    bool usable = !(c.want == default_settings());
    if (usable) {
      EXPECT_EQ(file(), c.bytes) << c.what << ": a file without secrets is not rewritten";
    } else {
      EXPECT_EQ(files.read(dir / "settings.json.bad").value_or("<missing>"), c.bytes) << c.what << ": the unusable file is kept aside";
    }
  }
  EXPECT_TRUE(store.inner.entries().empty()) << "reading settings stores nothing";
}

// A settings.json that is there but cannot be read is kept aside, so that the
// next save does not put defaults over what the user had.
TEST_F(SettingsTest, AnUnreadableFileIsKeptAside) {
  const std::string old = R"({"server":"https://x.test","token":"","observing":true})";
  put(old);
  test::FailingFiles unreadable;
  unreadable.reads_fail = true;
  EXPECT_EQ(load_settings(unreadable, dir, store), default_settings());
  EXPECT_FALSE(files.exists(dir / "settings.json"));
  EXPECT_EQ(files.read(dir / "settings.json.bad").value_or("<missing>"), old);
}

TEST_F(SettingsTest, MissingFileGivesDefaultsWithStoredSecrets) {
  EXPECT_EQ(load_settings(files, dir, store), default_settings());
  EXPECT_EQ(default_settings().server, DEFAULT_SERVER);
  EXPECT_FALSE(fs::exists(dir / "settings.json")) << "a missing file is not written";

  ASSERT_TRUE(store.inner.set(SECRET_DEVICE_TOKEN, "tok"));
  ASSERT_TRUE(store.inner.set(SECRET_BRIDGE_KEY, "key"));
  Settings s = load_settings(files, dir, store);
  EXPECT_EQ(s.token, "tok");
  EXPECT_EQ(s.bridge_key, "key");
  ASSERT_TRUE(store.inner.set(SECRET_DEVICE_TOKEN, ""));
  EXPECT_EQ(load_settings(files, dir, store).token, "") << "an empty entry counts as no value";
}

TEST_F(SettingsTest, SaveWritesThePrettyFileAndTheSecretsOnlyToTheStore) {
  Settings s = default_settings();
  s.token = "secret-token";
  s.bridge_key = "0123456789abcdef01234567";
  ASSERT_TRUE(save_settings_file(files, dir / "new" / "dir", s, store));
  EXPECT_EQ(files.read(dir / "new" / "dir" / "settings.json").value_or("<missing>"), WRITTEN_DEFAULTS);
  EXPECT_EQ(stored(SECRET_DEVICE_TOKEN), "secret-token");
  EXPECT_EQ(stored(SECRET_BRIDGE_KEY), "0123456789abcdef01234567");
  EXPECT_EQ(load_settings(files, dir / "new" / "dir", store), s);

  // An extra key of an old file disappears at the next save.
  put(R"({"server":"s","token":"","observing":true,"theme":"dark"})");
  Settings read = load_settings(files, dir, store);
  ASSERT_TRUE(save_settings_file(files, dir, read, store));
  EXPECT_EQ(file().find("theme"), std::string::npos);

  // An empty token removes its entry.
  s.token.clear();
  ASSERT_TRUE(save_settings_file(files, dir, s, store));
  EXPECT_FALSE(stored(SECRET_DEVICE_TOKEN));
  EXPECT_EQ(stored(SECRET_BRIDGE_KEY), "0123456789abcdef01234567");

  // A data directory that cannot be made: the system's own message.
  test::FailingFiles full;
  full.folders_fail = true;
  auto r = save_settings_file(full, dir / "sub", s, store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), test::FailingFiles::FULL_DISK);

  // A settings.json that cannot be replaced: again the message alone, no
  // path, and the file stays as it was.
  const std::string before = file();
  full.folders_fail = false;
  full.writes_fail = true;
  auto w = save_settings_file(full, dir, s, store);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), test::FailingFiles::FULL_DISK);
  EXPECT_EQ(file(), before);
}

TEST_F(SettingsTest, SecretsInTheClearMoveIntoTheStore) {
  // Token in the clear, nothing stored: used, stored, and the file rewritten without it.
  put(R"({"server":"https://x.test","token":"clear-tok","observing":true,"bridge_key":"clear-key"})");
  Settings s = load_settings(files, dir, store);
  EXPECT_EQ(s.token, "clear-tok");
  EXPECT_EQ(s.bridge_key, "clear-key");
  EXPECT_EQ(stored(SECRET_DEVICE_TOKEN), "clear-tok");
  EXPECT_EQ(stored(SECRET_BRIDGE_KEY), "clear-key");
  auto rewritten = json::parse<Settings>(file());
  ASSERT_TRUE(rewritten) << file();
  EXPECT_EQ(rewritten->token, "");
  EXPECT_EQ(rewritten->bridge_key, "");
  EXPECT_EQ(rewritten->server, "https://x.test");
  EXPECT_TRUE(rewritten->observing);
  EXPECT_EQ(load_settings(files, dir, store), s) << "the next start reads the same settings";

  // One token in the clear and another in the store: the stored one wins.
  put(R"({"server":"https://x.test","token":"old-clear","observing":false})");
  s = load_settings(files, dir, store);
  EXPECT_EQ(s.token, "clear-tok");
  EXPECT_EQ(json::parse<Settings>(file())->token, "");
  EXPECT_EQ(stored(SECRET_DEVICE_TOKEN), "clear-tok");
}

TEST_F(SettingsTest, ClearValuesStayUntilTheStoreTakesThem) {
  const std::string old = R"({"server":"https://x.test","token":"clear-tok","observing":true,"bridge_key":"clear-key"})";

  // The store is down: the clear values are used for this run, the file stays as it was.
  put(old);
  store.down = true;
  Settings s = load_settings(files, dir, store);
  EXPECT_EQ(s.token, "clear-tok");
  EXPECT_EQ(s.bridge_key, "clear-key");
  EXPECT_EQ(file(), old);

  // The store takes the token but refuses the key: still nothing rewritten.
  store.down = false;
  store.refused = {std::string(SECRET_BRIDGE_KEY)};
  s = load_settings(files, dir, store);
  EXPECT_EQ(s.token, "clear-tok");
  EXPECT_EQ(s.bridge_key, "clear-key");
  EXPECT_EQ(file(), old);

  // Once the store takes both, the file loses them.
  store.refused.clear();
  EXPECT_EQ(load_settings(files, dir, store), s);
  EXPECT_EQ(json::parse<Settings>(file())->token, "");
  EXPECT_EQ(stored(SECRET_BRIDGE_KEY), "clear-key");
}

TEST_F(SettingsTest, AStoreFailureIsAnErrorAndWritesNoFile) {
  Settings s = default_settings();
  s.token = "tok";
  s.bridge_key = "key";

  store.down = true;
  auto r = save_settings_file(files, dir, s, store);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("device token"), std::string::npos) << r.error();
  EXPECT_NE(r.error().find("the store is locked"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(dir / "settings.json")) << "no file claims a secret that the store lacks";

  // The key alone is refused: the error names it, and an older file stays.
  store.down = false;
  const std::string old = R"({"server":"https://x.test","token":"clear-tok","observing":true})";
  put(old);
  store.refused = {std::string(SECRET_BRIDGE_KEY)};
  r = save_settings_file(files, dir, s, store);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("bridge key"), std::string::npos) << r.error();
  EXPECT_EQ(file(), old);

  // A store that cannot delete an old token must not be told the user disconnected.
  store.refused.clear();
  ASSERT_TRUE(save_settings_file(files, dir, s, store));
  store.down = true;
  s.token.clear();
  EXPECT_FALSE(save_settings_file(files, dir, s, store));
  store.down = false;
  EXPECT_EQ(stored(SECRET_DEVICE_TOKEN), "tok");

  // With a store that answers nothing at all, saving fails the same way.
  store.down = true;
  EXPECT_FALSE(save_settings_file(files, dir, s, store));
  EXPECT_EQ(load_settings(files, dir, store).token, "") << "and reading simply finds no secret";
}

// A store that cannot be read at start-up (a timeout, a keyring still
// locked) is no empty store: the next save deletes and replaces nothing.
TEST_F(SettingsTest, AFailedReadNeverTurnsIntoADeleteOrAReplace) {
  Settings first = default_settings();
  first.token = "device-tok";
  first.bridge_key = "paired-key";
  ASSERT_TRUE(save_settings_file(files, dir, first, store));
  const std::string written = file();

  store.down = true;
  Settings s = load_settings(files, dir, store);
  EXPECT_TRUE(s.token_unread);
  EXPECT_TRUE(s.bridge_key_unread);
  EXPECT_EQ(s.token, "");
  // Start-up makes a key for this run and saves; a switch saves again.
  s.bridge_key = "run-only-key";
  s.observing = true;
  auto r = save_settings_file(files, dir, s, store);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The credential store could not be read: the store is locked");
  EXPECT_EQ(file(), written);

  // The store answers again: what it holds is kept and read back.
  store.down = false;
  ASSERT_TRUE(save_settings_file(files, dir, s, store));
  EXPECT_EQ(stored(SECRET_DEVICE_TOKEN), "device-tok");
  EXPECT_EQ(stored(SECRET_BRIDGE_KEY), "paired-key");
  EXPECT_EQ(s.token, "device-tok");
  EXPECT_EQ(s.bridge_key, "paired-key");
  EXPECT_FALSE(s.token_unread || s.bridge_key_unread);
  EXPECT_TRUE(json::parse<Settings>(file())->observing);

  // A store that could be read but was empty takes the new key.
  store.inner.remove(SECRET_BRIDGE_KEY);
  Settings fresh = load_settings(files, dir, store);
  EXPECT_FALSE(fresh.bridge_key_unread);
  fresh.bridge_key = "new-key";
  ASSERT_TRUE(save_settings_file(files, dir, fresh, store));
  EXPECT_EQ(stored(SECRET_BRIDGE_KEY), "new-key");
}

TEST(SettingsHelpers, IsLoopbackHttp) {
  for (const char* ok : {"http://localhost", "http://127.0.0.1", "http://[::1]", "http://localhost:8080",
                         "http://127.0.0.1:1", "http://[::1]:47615", "http://localhost/path", "http://localhost?q=1",
                         "http://localhost#frag", "http://127.0.0.1:9/a?b#c", "http://localhost:99999999"})
    EXPECT_TRUE(is_loopback_http(ok)) << ok;
  for (const char* bad : {"http://localhost:", "http://localhost:80a", "http://user@localhost", "http://a:b@127.0.0.1:1",
                          "http://LOCALHOST", "HTTP://localhost", "https://localhost", "http://127.0.0.2",
                          "http://localhost.evil.test", "http://evil.test/localhost", "http://[::1", "http://::1",
                          "http://", "localhost", "", " http://localhost", "http://localhost :80",
                          "http://evil.test#@localhost", "http://127.0.0.1.nip.io"})
    EXPECT_FALSE(is_loopback_http(bad)) << bad;
}

TEST(SettingsHelpers, RandomHexKeyAndHexLower) {
  EXPECT_EQ(random_hex_key(0), "");
  std::set<std::string> seen;
  std::set<char> digits;
  for (int i = 0; i < 200; ++i) {
    std::string k = random_hex_key(BRIDGE_KEY_DIGITS);
    ASSERT_EQ(k.size(), 24u);
    for (char c : k) {
      ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << k;
      digits.insert(c);
    }
    seen.insert(k);
  }
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(digits.size(), 16u) << "every digit turns up";

  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(hex_lower(bytes), "000fa0ff");
  EXPECT_EQ(hex_lower({}), "");
}

}  // namespace
}  // namespace qv
