// A running copy that hangs, for the tests of a second launch: it holds the
// instance lock of an id in a runtime folder and has its socket there, but
// accepts nobody, and its queue of connections is already full.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

namespace qv::test {

class HangingInstance {
 public:
  HangingInstance(const std::filesystem::path& runtime_dir, const std::string& id)
      : lock_path_(runtime_dir / (id + ".lock")), sock_path_(runtime_dir / (id + ".sock")) {
    lock_ = ::open(lock_path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ok_ = lock_ >= 0 && ::flock(lock_, LOCK_EX | LOCK_NB) == 0;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, sock_path_.c_str(), sock_path_.string().size() + 1);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A queue of one, taken by a connection that is never accepted.
    ok_ = ok_ && ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(listener_, 0) == 0;
    waiting_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ok_ = ok_ && ::connect(waiting_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~HangingInstance() { let_go(); }
  HangingInstance(const HangingInstance&) = delete;
  HangingInstance& operator=(const HangingInstance&) = delete;

  bool ok() const { return ok_; }
  const std::filesystem::path& lock_path() const { return lock_path_; }
  // Ends as a crashed copy would: the socket closes and the lock goes.
  void let_go() {
    for (int* fd : {&waiting_, &listener_, &lock_})
      if (*fd >= 0) ::close(std::exchange(*fd, -1));
    std::error_code ec;
    std::filesystem::remove(sock_path_, ec);
  }

 private:
  std::filesystem::path lock_path_, sock_path_;
  int lock_ = -1, listener_ = -1, waiting_ = -1;
  bool ok_ = false;
};

}  // namespace qv::test
