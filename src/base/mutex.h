// The program's mutex and its scoped lock: std::mutex as a capability of
// clang's thread-safety analysis, so the compiler knows which lock a value
// needs and where it is held.
#pragma once

#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace qv {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mu_.lock(); }
  void unlock() RELEASE() { mu_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mu_.try_lock(); }

  // Waits on cv, with this mutex held before and after, until done() holds.
  template <class Done>
  void wait(std::condition_variable& cv, Done done) REQUIRES(this) {
    std::unique_lock<std::mutex> held(mu_, std::adopt_lock);
    cv.wait(held, done);
    held.release();
  }
  // The same, giving up at deadline; answers done().
  template <class Clock, class Duration, class Done>
  bool wait_until(std::condition_variable& cv, const std::chrono::time_point<Clock, Duration>& deadline,
                  Done done) REQUIRES(this) {
    std::unique_lock<std::mutex> held(mu_, std::adopt_lock);
    bool ok = cv.wait_until(held, deadline, done);
    held.release();
    return ok;
  }

 private:
  std::mutex mu_;
};

// The application state's one lock (core/app_state.h), always taken first:
// declared down here so that the locks taken under it can each say that they
// come after it (ACQUIRED_AFTER(StateLock::mutex)), and code that holds one of
// them and then takes the state's does not compile.
struct StateLock {
  Mutex mutex;
};

// Holds a Mutex from its construction to its end; unlock() lets go early.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() RELEASE() {
    if (held_) mu_.unlock();
  }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void unlock() RELEASE() {
    mu_.unlock();
    held_ = false;
  }
  void lock() ACQUIRE() {
    mu_.lock();
    held_ = true;
  }

 private:
  Mutex& mu_;
  bool held_ = true;
};

}  // namespace qv
