// A value behind its own small mutex, for the process-wide values that live
// outside the application state. Lock order: the application state first,
// then at most one of these.
#pragma once

#include <mutex>
#include <utility>

namespace qv {

template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T v) : value_(std::move(v)) {}

  T get() const {
    std::lock_guard g(mu_);
    return value_;
  }
  void set(T v) {
    std::lock_guard g(mu_);
    value_ = std::move(v);
  }
  // Runs f on the value under the lock and answers what f answers.
  template <class F>
  auto with(F&& f) {
    std::lock_guard g(mu_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  auto with(F&& f) const {
    std::lock_guard g(mu_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace qv
