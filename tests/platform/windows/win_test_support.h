// What the Windows tests share: windows of their own that paint one colour,
// a message pump to wait with, and the helper process.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>

namespace qv::wintest {

// A top-level popup window of this process, filled with one colour (also
// when asked to print itself), shown and brought to the front.
class ColourWindow {
 public:
  ColourWindow(const std::wstring& title, int width, int height, COLORREF colour);
  ~ColourWindow();
  ColourWindow(const ColourWindow&) = delete;
  ColourWindow& operator=(const ColourWindow&) = delete;
  HWND hwnd() const { return hwnd_; }
  uint64_t id() const { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(hwnd_)); }

 private:
  HWND hwnd_ = nullptr;
  HBRUSH brush_ = nullptr;
};

// Pumps this thread's messages until cond holds or timeout passes.
bool pump_until(const std::function<bool()>& cond,
                std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

// The helper process beside the test executable, started with args; ends it
// when destroyed.
class Helper {
 public:
  explicit Helper(const std::wstring& args);
  ~Helper();
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  bool started() const { return process_ != nullptr; }
  // Its exit code once it ended within timeout; -1 otherwise.
  long wait_exit(std::chrono::milliseconds timeout = std::chrono::milliseconds(20000));

 private:
  HANDLE process_ = nullptr;
};

// A name no other test run uses at the same time.
std::wstring unique_name(const std::wstring& stem);

}  // namespace qv::wintest
