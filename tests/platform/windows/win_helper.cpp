// The second process of the Windows tests.
//   window <title> <width> <height>   shows a window in front until ended
//   instance <app id>                 takes the single instance: exit 10 when
//                                     it became the running copy, 11 when it
//                                     handed over, 12 on an error
#include <windows.h>

#include <string>

#include "platform/windows/win_single_instance.h"
#include "platform/windows/win_text.h"

namespace {

LRESULT CALLBACK proc(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_DESTROY) {
    PostQuitMessage(0);
    return 0;
  }
  return DefWindowProcW(w, msg, wp, lp);
}

int show_window(const std::wstring& title, int width, int height) {
  WNDCLASSW wc{};
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"QvHelperWindow";
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, wc.lpszClassName, title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, width,
                           height, nullptr, nullptr, wc.hInstance, nullptr);
  if (!w) return 2;
  ShowWindow(w, SW_SHOW);
  SetForegroundWindow(w);
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"window" && argc == 5) return show_window(argv[2], _wtoi(argv[3]), _wtoi(argv[4]));
  if (mode == L"instance" && argc == 3) {
    qv::WinSingleInstance instance;
    auto role = qv::WinSingleInstance::acquire(qv::win::utf8_from_utf16(argv[2]), instance);
    if (!role) return 12;
    return *role == qv::WinSingleInstance::Role::primary ? 10 : 11;
  }
  return 1;
}
