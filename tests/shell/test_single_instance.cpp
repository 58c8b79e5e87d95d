// One running copy per user: a launch that finds the lock taken by a holder
// which lets go without answering (it is quitting) becomes the running copy
// itself instead of giving up, and one whose holder hangs gives up on it
// within its patience.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "shell/linux/single_instance.h"
#include "support/hanging_instance.h"
#include "support/temp_dir.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

TEST(SingleInstance, LaunchTakesOverFromAHolderThatLetsGo) {
  test::TempDir tmp("qv-instance");
  const fs::path& dir = tmp.path();
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  const std::string id = "qv-test-instance";

  // The holder as a running copy keeps it: the lock taken, the socket listening.
  int lock = ::open((dir / (id + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::string path = (dir / (id + ".sock")).string();
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(sock, 8), 0);

  SingleInstance second;
  std::optional<Result<SingleInstance::Role>> role;
  std::thread launch([&] { role = SingleInstance::acquire(id, second); });
  // The launch asks; the holder quits without an answer.
  pollfd asked{sock, POLLIN, 0};
  bool asking = ::poll(&asked, 1, 20000) == 1;
  if (asking) ::close(::accept(sock, nullptr, nullptr));
  ::close(sock);
  ::unlink(path.c_str());
  ::close(lock);
  launch.join();

  EXPECT_TRUE(asking);
  ASSERT_TRUE(role && *role) << (role ? role->error() : "");
  EXPECT_EQ(**role, SingleInstance::Role::primary);
  second.release();
}

TEST(SingleInstance, ALaunchGivesUpOnAHolderThatHangs) {
  test::TempDir tmp("qv-instance-hang");
  const fs::path& dir = tmp.path();
  ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
  const std::string id = "qv-test-instance";
  test::HangingInstance holder(dir, id);
  ASSERT_TRUE(holder.ok());

  SingleInstance second;
  std::promise<Result<SingleInstance::Role>> done;
  auto role = done.get_future();
  std::thread launch([&] { done.set_value(SingleInstance::acquire(id, second, std::chrono::seconds(1))); });
  bool gave_up = role.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  holder.let_go();  // a launch that still waits is released
  launch.join();

  ASSERT_TRUE(gave_up) << "the launch waited on and on";
  auto r = role.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Another copy of the program holds the instance lock " + holder.lock_path().string() +
                           " but does not answer.");
}

}  // namespace
}  // namespace qv
