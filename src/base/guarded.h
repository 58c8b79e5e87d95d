// A value behind its own small mutex, for the process-wide values that live
// outside the application state. Lock order: the application state first,
// then at most one of these; code that holds one of these takes no other.
#pragma once

#include <utility>

#include "base/mutex.h"

namespace qv {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}

  T get() const EXCLUDES(mu_) {
    MutexLock g(mu_);
    return value_;
  }
  void set(T v) EXCLUDES(mu_) {
    MutexLock g(mu_);
    value_ = std::move(v);
  }
  // Runs f on the value under the lock and answers what f answers.
  template <class F>
  auto with(F&& f) EXCLUDES(mu_) {
    MutexLock g(mu_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  auto with(F&& f) const EXCLUDES(mu_) {
    MutexLock g(mu_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable Mutex mu_ ACQUIRED_AFTER(StateLock::mutex);
  T value_ GUARDED_BY(mu_){};
};

}  // namespace qv
