// One running copy per user: a lock file taken with flock, and a unix
// socket beside it on which a second launch asks the running copy to come
// forward. A crashed holder releases the lock with its death.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

// How long a launch waits, in all, for a holder of the lock that does not
// answer before it gives up on it.
inline constexpr std::chrono::milliseconds INSTANCE_PATIENCE{5000};

class SingleInstance {
 public:
  enum class Role { primary, handed_over };

  // Takes the lock for app_id, or hands over to the holder and answers
  // handed_over once it acknowledged. A holder that neither answers nor lets
  // go within patience is an error that says so. The files live in
  // $XDG_RUNTIME_DIR (else ~/.cache).
  static Result<Role> acquire(std::string_view app_id, SingleInstance& out,
                              std::chrono::milliseconds patience = INSTANCE_PATIENCE);

  SingleInstance() = default;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Serves second launches on the GLib main loop; handler runs there.
  void watch(std::function<void()> handler);
  // Removes the socket (before exit or restart); the lock goes with the process.
  void release();

 private:
  int lock_fd_ = -1;
  int sock_fd_ = -1;
  std::filesystem::path sock_path_;
  std::function<void()> handler_;
  unsigned source_ = 0;
};

}  // namespace qv
