// One running copy: a second process hands over to the first, which is
// asked to come forward, and takes over once the first let go.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "platform/windows/win_single_instance.h"
#include "platform/windows/win_text.h"
#include "support/eventually.h"
#include "win_test_support.h"

namespace qv {
namespace {

constexpr long PRIMARY = 10, HANDED_OVER = 11;

TEST(WinSingleInstance, SecondLaunchHandsOverToTheRunningCopy) {
  std::wstring id = wintest::unique_name(L"qv-test-instance");
  WinSingleInstance first;
  auto role = WinSingleInstance::acquire(win::utf8_from_utf16(id), first);
  ASSERT_TRUE(role) << role.error();
  EXPECT_EQ(*role, WinSingleInstance::Role::primary);
  std::atomic<int> shown{0};
  first.watch([&] { ++shown; });

  for (int launch = 1; launch <= 2; ++launch) {
    wintest::Helper second(L"instance " + id);
    EXPECT_EQ(second.wait_exit(), HANDED_OVER);
    EXPECT_TRUE(eventually([&] { return shown == launch; })) << shown;
  }

  first.release();
  wintest::Helper after(L"instance " + id);
  EXPECT_EQ(after.wait_exit(), PRIMARY);
  EXPECT_EQ(shown, 2);
}

TEST(WinSingleInstance, LaunchWaitsForAHolderThatIsStillStarting) {
  std::wstring id = wintest::unique_name(L"qv-test-instance");
  WinSingleInstance first;
  ASSERT_TRUE(WinSingleInstance::acquire(win::utf8_from_utf16(id), first));
  // The second launch arrives before the holder serves its pipe.
  wintest::Helper second(L"instance " + id);
  std::atomic<bool> shown{false};
  first.watch([&] { shown = true; });
  EXPECT_EQ(second.wait_exit(), HANDED_OVER);
  EXPECT_TRUE(eventually([&] { return shown.load(); }));
}

// A holder that lets go while a launch waits on its pipe, unanswered (it is
// quitting): the launch becomes the running copy instead of giving up.
TEST(WinSingleInstance, LaunchTakesOverFromAHolderThatLetsGo) {
  std::wstring id = wintest::unique_name(L"qv-test-instance");
  WinSingleInstance first;
  ASSERT_TRUE(WinSingleInstance::acquire(win::utf8_from_utf16(id), first));
  WinSingleInstance second;
  std::optional<Result<WinSingleInstance::Role>> role;
  std::thread launch([&] { role = WinSingleInstance::acquire(win::utf8_from_utf16(id), second); });
  // The holder's one pipe instance is taken once the launch has connected.
  wchar_t user[257] = {};
  DWORD n = 257;
  ASSERT_TRUE(GetUserNameW(user, &n));
  std::wstring pipe = L"\\\\.\\pipe\\" + id + L"." + user;
  bool waiting = eventually([&] { return !WaitNamedPipeW(pipe.c_str(), 1) && GetLastError() != ERROR_FILE_NOT_FOUND; });
  first.release();
  launch.join();
  ASSERT_TRUE(waiting);
  ASSERT_TRUE(role && *role) << (role ? role->error() : "");
  EXPECT_EQ(**role, WinSingleInstance::Role::primary);
}

TEST(WinSingleInstance, DifferentProgramsDoNotMeet) {
  WinSingleInstance a, b;
  auto ra = WinSingleInstance::acquire(win::utf8_from_utf16(wintest::unique_name(L"qv-test-a")), a);
  auto rb = WinSingleInstance::acquire(win::utf8_from_utf16(wintest::unique_name(L"qv-test-b")), b);
  ASSERT_TRUE(ra && rb);
  EXPECT_EQ(*ra, WinSingleInstance::Role::primary);
  EXPECT_EQ(*rb, WinSingleInstance::Role::primary);
}

}  // namespace
}  // namespace qv
