// The libsecret credential store against a real keyring (the throwaway one
// the test session starts), and its failures when no store can be had: no
// session bus, and a locked keyring on a private bus of its own. Those run in
// child processes, since the bus is chosen once per process.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.h"
#include "platform/linux/secret_store_libsecret.h"
#include "platform/system_files.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* child_role() {
  const char* r = std::getenv("QV_SECRET_CHILD");
  return r ? r : "";
}

bool have_keyring() { return std::getenv("QV_TEST_KEYRING") != nullptr && *child_role() == 0; }

// A service name of this run alone, so that parallel tests never share entries.
std::string test_service() { return "com.quorvane.observer.test-" + std::to_string(::getpid()); }

// How long the tests of what the keyring keeps give each call: the daemon of a
// loaded machine, beside a sanitizer run, can take longer than the program's
// own bound to answer, and these tests are about the answers, not their speed.
constexpr std::chrono::milliseconds KEYRING_WAIT = std::chrono::seconds(60);

std::string run_capture(const std::string& cmd) {
  std::string out;
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Runs this test binary again with one test selected and the environment
// changed; answers the exit status, or -1 when it had to be killed. With a
// log path the child's output goes there, so that a daemon it leaves behind
// never holds the test runner's output open.
int run_child(const std::vector<std::string>& prefix, const std::string& filter,
              const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes,
              std::chrono::seconds limit, const std::string& log = {}) {
  std::vector<std::string> args = prefix;
  args.push_back(fs::read_symlink("/proc/self/exe").string());
  args.push_back("--gtest_filter=" + filter);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    bool replaced = false;
    for (const auto& [k, v] : env_changes) replaced = replaced || kv.starts_with(k + "=");
    if (!replaced) env.push_back(kv);
  }
  for (const auto& [k, v] : env_changes)
    if (v) env.push_back(k + "=" + *v);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!log.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return -2;
  auto end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -3;
    if (Clock::now() > end) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Ends the processes of this user whose environment holds marker (the keyring
// daemons a child started, which outlive its private bus), and waits until
// they are gone, so that nothing writes into their folders afterwards.
void end_processes_with_env(const std::string& marker) {
  const std::string nul(1, '\0');
  std::vector<pid_t> ended;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "environ", std::ios::binary);
    std::string env = nul + std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (env.find(nul + marker + nul) == std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    if (pid != ::getpid() && ::kill(pid, SIGTERM) == 0) ended.push_back(pid);
  }
  auto end = Clock::now() + std::chrono::seconds(20);
  for (pid_t pid : ended) {
    while (::kill(pid, 0) == 0 && Clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (::kill(pid, 0) == 0) ::kill(pid, SIGKILL);
  }
}

TEST(LibsecretStore, RoundTripsInTheRealKeyring) {
  if (!have_keyring()) GTEST_SKIP() << "no throwaway keyring in this session (QV_TEST_KEYRING unset)";
  LibsecretStore store(test_service(), KEYRING_WAIT);
  const std::string a(SECRET_DEVICE_TOKEN), b(SECRET_BRIDGE_KEY);
  ASSERT_TRUE(store.remove(a));
  ASSERT_TRUE(store.remove(b));

  auto none = store.get(a);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none) << "an absent entry is no value, not an error";

  ASSERT_TRUE(store.set(a, "token-1"));
  ASSERT_TRUE(store.set(b, "0123456789abcdef01234567"));
  EXPECT_EQ(*store.get(a), "token-1");
  EXPECT_EQ(*store.get(b), "0123456789abcdef01234567");

  const std::string odd = "t\xC3\xA9st \"quoted\" " + std::string(2000, 'x');
  ASSERT_TRUE(store.set(a, odd));
  EXPECT_EQ(*store.get(a), odd) << "a second set replaces the value";

  // Kept under the attributes service and account, readable by the usual tools.
  EXPECT_EQ(run_capture("secret-tool lookup service '" + test_service() + "' account bridge-key 2>/dev/null"),
            "0123456789abcdef01234567");

  // Another service does not see these entries.
  LibsecretStore other(test_service() + ".other", KEYRING_WAIT);
  EXPECT_FALSE(*other.get(a));

  ASSERT_TRUE(store.set(a, ""));
  EXPECT_FALSE(*store.get(a)) << "an empty value counts as none";
  ASSERT_TRUE(store.remove(b));
  EXPECT_FALSE(*store.get(b));
  EXPECT_TRUE(store.remove(b)) << "removing an absent entry succeeds";
}

TEST(LibsecretStore, ManyThreadsAtOnce) {
  if (!have_keyring()) GTEST_SKIP() << "no throwaway keyring in this session";
  LibsecretStore store(test_service() + ".threads", KEYRING_WAIT);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::string entry = "entry-" + std::to_string(t);
      for (int i = 0; i < 3; ++i) {
        std::string v = entry + "-" + std::to_string(i);
        if (!store.set(entry, v)) ++failures;
        auto got = store.get(entry);
        if (!got || *got != v) ++failures;
      }
      if (!store.remove(entry)) ++failures;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST(LibsecretStore, SettingsKeepTheirSecretsInTheRealKeyring) {
  if (!have_keyring()) GTEST_SKIP() << "no throwaway keyring in this session";
  test::TempDir tmp("qv-keyring");
  const fs::path& dir = tmp.path();
  LibsecretStore store(test_service() + ".settings", KEYRING_WAIT);

  // An old file with both secrets in the clear: moved into the keyring.
  std::ofstream(dir / "settings.json") << R"({"server":"https://x.test","token":"tok","observing":true,"bridge_key":"key"})";
  Settings s = load_settings(system_files(), dir, store);
  EXPECT_EQ(s.token, "tok");
  EXPECT_EQ(s.bridge_key, "key");
  EXPECT_EQ(*store.get(SECRET_DEVICE_TOKEN), "tok");
  EXPECT_EQ(*store.get(SECRET_BRIDGE_KEY), "key");
  std::string file = system_files().read(dir / "settings.json").value_or("");
  EXPECT_EQ(file.find("\"tok\""), std::string::npos) << file;
  EXPECT_EQ(file.find("\"key\""), std::string::npos) << file;
  EXPECT_EQ(load_settings(system_files(), dir, store), s);

  // Disconnecting removes the token from the keyring.
  s.token.clear();
  ASSERT_TRUE(save_settings_file(system_files(), dir, s, store));
  EXPECT_FALSE(*store.get(SECRET_DEVICE_TOKEN));
  EXPECT_EQ(load_settings(system_files(), dir, store).token, "");

  ASSERT_TRUE(store.remove(SECRET_BRIDGE_KEY));
}

// ---- Failures, each in a child process of its own ----

void expect_all_fail_fast(LibsecretStore& store, const std::string& text) {
  for (int op = 0; op < 3; ++op) {
    auto start = Clock::now();
    std::string err;
    if (op == 0) {
      auto r = store.get(SECRET_DEVICE_TOKEN);
      ASSERT_FALSE(r) << "get answered a value without a store";
      err = r.error();
    } else {
      auto r = op == 1 ? store.set(SECRET_DEVICE_TOKEN, "x") : store.remove(SECRET_DEVICE_TOKEN);
      ASSERT_FALSE(r) << "set/remove reported success without a store";
      err = r.error();
    }
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    EXPECT_LT(ms, 1500) << err;
    EXPECT_NE(err.find(text), std::string::npos) << err;
  }
}

TEST(LibsecretChild, DeadBus) {
  if (std::string(child_role()) != "dead-bus") GTEST_SKIP() << "runs as a child process";
  LibsecretStore store;
  expect_all_fail_fast(store, "cannot be reached");
}

TEST(LibsecretChild, NoBusAddress) {
  if (std::string(child_role()) != "no-bus") GTEST_SKIP() << "runs as a child process";
  LibsecretStore store;
  expect_all_fail_fast(store, "no session bus");
}

TEST(LibsecretChild, LockedKeyring) {
  if (std::string(child_role()) != "locked") GTEST_SKIP() << "runs as a child process";
  // A keyring of this child's own private bus: made and unlocked, then locked.
  std::string out = run_capture("printf %s pw | gnome-keyring-daemon --unlock --components=secrets");
  for (size_t pos = 0; pos < out.size();) {
    size_t end = out.find('\n', pos);
    std::string line = out.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    if (auto eq = line.find('='); eq != std::string::npos)
      ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  LibsecretStore store;
  // The unlocked daemon may take a moment to own the service's bus name.
  Status first = fail("not tried");
  for (int i = 0; i < 50 && !(first = store.set(SECRET_DEVICE_TOKEN, "kept")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(first) << "the fresh keyring takes a value: " << first.error();
  ASSERT_EQ(*store.get(SECRET_DEVICE_TOKEN), "kept");

  GError* err = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
  ASSERT_TRUE(service) << (err ? err->message : "");
  SecretCollection* coll = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE,
                                                            nullptr, &err);
  ASSERT_TRUE(coll) << (err ? err->message : "no default collection");
  GList* list = g_list_append(nullptr, coll);
  ASSERT_GE(secret_service_lock_sync(service, list, nullptr, nullptr, &err), 1) << (err ? err->message : "");
  g_list_free(list);
  g_object_unref(coll);
  g_object_unref(service);

  // Locked is an error, never "not found" (which would make start-up forget
  // the token), and no call waits for an unlock prompt.
  expect_all_fail_fast(store, "locked");
}

TEST(LibsecretStore, FailsFastWithoutASessionBus) {
  EXPECT_EQ(run_child({}, "LibsecretChild.DeadBus",
                      {{"QV_SECRET_CHILD", "dead-bus"}, {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent"}},
                      std::chrono::seconds(30)),
            0);
  // No address at all, and a display: GLib would autolaunch a bus and the
  // keyring would ask for a password on that display.
  EXPECT_EQ(run_child({}, "LibsecretChild.NoBusAddress",
                      {{"QV_SECRET_CHILD", "no-bus"},
                       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                       {"XDG_RUNTIME_DIR", "/nonexistent"},
                       {"DISPLAY", std::getenv("DISPLAY") ? std::getenv("DISPLAY") : ":99"}},
                      std::chrono::seconds(30)),
            0);
}

TEST(LibsecretStore, ALockedKeyringIsAnError) {
  if (run_capture("command -v dbus-run-session >/dev/null && command -v gnome-keyring-daemon >/dev/null && echo yes") !=
      "yes")
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon missing";
  test::TempDir tmp("qv-locked");
  const std::string t = tmp.path().string();
  // The keyring's control socket goes to the runtime folder; the copy that the
  // bus starts on first use finds the unlocked daemon there.
  fs::create_directory(t + "/run");
  fs::permissions(t + "/run", fs::perms::owner_all);
  int rc = run_child({"dbus-run-session", "--"}, "LibsecretChild.LockedKeyring",
                     {{"QV_SECRET_CHILD", "locked"},
                      {"HOME", t},
                      {"XDG_DATA_HOME", t + "/data"},
                      {"XDG_RUNTIME_DIR", t + "/run"},
                      {"GNOME_KEYRING_CONTROL", std::nullopt},
                      {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                      {"DISPLAY", std::nullopt}},
                     std::chrono::seconds(60), t + "/child.log");
  end_processes_with_env("XDG_RUNTIME_DIR=" + t + "/run");
  std::ifstream log_in(t + "/child.log");
  std::string log((std::istreambuf_iterator<char>(log_in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(rc, 0) << log;
}

}  // namespace
}  // namespace qv
