// One running copy per user session: a named mutex taken at start, and a
// named pipe on which a second launch asks the running copy to come forward.
// A crashed holder's mutex goes with its last handle.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"

namespace qv {

class WinSingleInstance {
 public:
  enum class Role { primary, handed_over };

  // Takes the mutex for app_id, or hands over to its holder and answers
  // handed_over once the holder acknowledged.
  static Result<Role> acquire(std::string_view app_id, WinSingleInstance& out);

  WinSingleInstance() = default;
  WinSingleInstance(const WinSingleInstance&) = delete;
  WinSingleInstance& operator=(const WinSingleInstance&) = delete;
  ~WinSingleInstance();

  // Serves second launches on a thread of its own; handler runs there, once
  // per acknowledged launch.
  void watch(std::function<void()> handler);
  // Stops serving second launches and lets the mutex go (before exit or
  // restart).
  void release();

 private:
  HANDLE mutex_ = nullptr;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;  // the first instance of the pipe, made at acquire
  HANDLE stop_ = nullptr;
  std::wstring pipe_name_;
  std::function<void()> handler_;
  std::thread server_;
};

}  // namespace qv
