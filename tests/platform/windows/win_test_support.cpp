#include "win_test_support.h"

#include <string>

namespace qv::wintest {

namespace {

LRESULT CALLBACK colour_proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  auto brush = reinterpret_cast<HBRUSH>(GetWindowLongPtrW(w, GWLP_USERDATA));
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      RECT r;
      GetClientRect(w, &r);
      FillRect(dc, &r, brush);
      EndPaint(w, &ps);
      return 0;
    }
    case WM_PRINTCLIENT: {
      RECT r;
      GetClientRect(w, &r);
      FillRect(reinterpret_cast<HDC>(wp), &r, brush);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;
    case WM_GETMINMAXINFO: {
      // Lets a test make a window larger than the screen.
      auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
      mm->ptMaxTrackSize = {20000, 20000};
      mm->ptMaxSize = {20000, 20000};
      return 0;
    }
  }
  return DefWindowProcW(w, msg, wp, lp);
}

const wchar_t* colour_class() {
  static const wchar_t* name = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = colour_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"QvColourWindow";
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    RegisterClassW(&wc);
    return L"QvColourWindow";
  }();
  return name;
}

}  // namespace

ColourWindow::ColourWindow(const std::wstring& title, int width, int height, COLORREF colour)
    : brush_(CreateSolidBrush(colour)) {
  hwnd_ = CreateWindowExW(0, colour_class(), title.c_str(), WS_POPUP | WS_VISIBLE, 0, 0, width, height, nullptr,
                          nullptr, GetModuleHandleW(nullptr), nullptr);
  if (!hwnd_) return;
  SetWindowLongPtrW(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(brush_));
  SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(hwnd_, SW_SHOW);
  SetForegroundWindow(hwnd_);
  UpdateWindow(hwnd_);
}

ColourWindow::~ColourWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  if (brush_) DeleteObject(brush_);
  pump_until([] { return true; }, std::chrono::milliseconds(0));
}

bool pump_until(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    if (cond()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

Helper::Helper(const std::wstring& args) {
  wchar_t self[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self);
  dir = dir.substr(0, dir.find_last_of(L"\\/") + 1);
  std::wstring exe = dir + L"" QV_WIN_HELPER_W;
  std::wstring cmd = L"\"" + exe + L"\" " + args;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
  }
}

Helper::~Helper() {
  if (!process_) return;
  if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process_, 9);
    WaitForSingleObject(process_, 10000);
  }
  CloseHandle(process_);
}

long Helper::wait_exit(std::chrono::milliseconds timeout) {
  if (!process_ || WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  GetExitCodeProcess(process_, &code);
  return static_cast<long>(code);
}

std::wstring unique_name(const std::wstring& stem) {
  static int serial = 0;
  return stem + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial) + L"-" +
         std::to_wstring(GetTickCount());
}

}  // namespace qv::wintest
