// Texts between the program (UTF-8) and the wide-character Win32 calls, and
// the system's own message for an error code.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace qv::win {

// UTF-16 units as UTF-8; an unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::wstring_view units);
// UTF-8 text as UTF-16; an invalid sequence becomes U+FFFD.
std::wstring utf16_from_utf8(std::string_view text);

// The system's sentence for a Win32 error code, without the trailing line
// break; "error N" when the system has none.
std::string error_text(DWORD code);

// A handle closed when it goes out of scope (INVALID_HANDLE_VALUE and null
// both name none).
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() { reset(); }
  Handle(Handle&& o) noexcept : h_(o.release()) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = o.release();
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;

  HANDLE get() const { return h_; }
  explicit operator bool() const { return h_ && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }
  void reset(HANDLE h = nullptr) {
    if (*this) CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace qv::win
