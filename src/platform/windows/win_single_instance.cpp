#include "platform/windows/win_single_instance.h"

#include <chrono>
#include <cstring>

#include "platform/windows/win_text.h"

namespace qv {

namespace {

constexpr char HELLO[] = "show-main\n";
constexpr char ACK[] = "ok\n";
constexpr DWORD HAND_OVER_WAIT_MS = 5000;

// Named objects are per session ("Local\"); pipes share one name space for
// the machine, so the pipe's name carries the user's name too.
std::wstring user_name() {
  wchar_t buf[257] = {};
  DWORD n = 257;
  if (!GetUserNameW(buf, &n) || n == 0) return L"user";
  return std::wstring(buf, n - 1);
}

std::string last_error(std::string_view what) { return std::string(what) + ": " + win::error_text(GetLastError()); }

HANDLE make_pipe(const std::wstring& name, bool first) {
  DWORD open_mode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
  return CreateNamedPipeW(name.c_str(), open_mode, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_REJECT_REMOTE_CLIENTS,
                          PIPE_UNLIMITED_INSTANCES, 64, 64, 0, nullptr);
}

// Waits for an overlapped call on handle to end, or for stop; false when
// stopped or when the call failed.
bool finish_overlapped(HANDLE handle, OVERLAPPED& ov, HANDLE stop, DWORD timeout_ms, DWORD* bytes = nullptr) {
  HANDLE events[2] = {ov.hEvent, stop};
  DWORD r = WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeout_ms);
  if (r != WAIT_OBJECT_0) {
    CancelIoEx(handle, &ov);
    DWORD ignored = 0;
    GetOverlappedResult(handle, &ov, &ignored, TRUE);
    return false;
  }
  DWORD n = 0;
  if (!GetOverlappedResult(handle, &ov, &n, FALSE)) return false;
  if (bytes) *bytes = n;
  return true;
}

// Asks the holder to show its main window; true once it acknowledged.
bool hand_over(const std::wstring& pipe_name) {
  win::Handle pipe(CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!pipe) return false;
  DWORD written = 0;
  if (!WriteFile(pipe.get(), HELLO, sizeof HELLO - 1, &written, nullptr) || written != sizeof HELLO - 1) return false;
  char buf[8] = {};
  DWORD got = 0;
  if (!ReadFile(pipe.get(), buf, sizeof buf - 1, &got, nullptr)) return false;
  return std::strcmp(buf, ACK) == 0;
}

}  // namespace

Result<WinSingleInstance::Role> WinSingleInstance::acquire(std::string_view app_id, WinSingleInstance& out) {
  std::wstring id = win::utf16_from_utf8(app_id);
  std::wstring mutex_name = L"Local\\" + id + L".instance";
  std::wstring pipe_name = L"\\\\.\\pipe\\" + id + L"." + user_name();

  // The holder may still be starting (its pipe comes right after its
  // mutex) or be on its way out (its pipe goes first): while it does not
  // answer, the mutex is tried again, so that a launch takes over from a
  // holder that let go instead of giving up on it.
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(HAND_OVER_WAIT_MS);
  HANDLE m = nullptr;
  for (;;) {
    m = CreateMutexW(nullptr, FALSE, mutex_name.c_str());
    if (!m) return fail(last_error("The instance lock could not be made"));
    if (GetLastError() != ERROR_ALREADY_EXISTS) break;
    CloseHandle(m);
    if (hand_over(pipe_name)) return Role::handed_over;
    if (std::chrono::steady_clock::now() >= until)
      return fail("Another copy of the program is running but does not answer.");
    if (!WaitNamedPipeW(pipe_name.c_str(), 100)) Sleep(20);
  }
  out.mutex_ = m;
  // The first instance of the pipe: a process that made the name earlier
  // cannot stand in for this copy.
  out.pipe_ = make_pipe(pipe_name, true);
  if (out.pipe_ == INVALID_HANDLE_VALUE) return fail(last_error("The instance pipe could not be made"));
  out.pipe_name_ = std::move(pipe_name);
  return Role::primary;
}

WinSingleInstance::~WinSingleInstance() { release(); }

void WinSingleInstance::watch(std::function<void()> handler) {
  if (pipe_ == INVALID_HANDLE_VALUE || server_.joinable()) return;
  handler_ = std::move(handler);
  stop_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!stop_) return;
  HANDLE first = pipe_;
  pipe_ = INVALID_HANDLE_VALUE;
  server_ = std::thread([this, first] {
    HANDLE pipe = first;
    win::Handle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    while (pipe != INVALID_HANDLE_VALUE && done) {
      OVERLAPPED ov{};
      ov.hEvent = done.get();
      ResetEvent(ov.hEvent);
      bool connected = ConnectNamedPipe(pipe, &ov) != 0;
      DWORD err = connected ? ERROR_SUCCESS : GetLastError();
      if (err == ERROR_IO_PENDING) connected = finish_overlapped(pipe, ov, stop_, INFINITE);
      else connected = connected || err == ERROR_PIPE_CONNECTED;
      if (WaitForSingleObject(stop_, 0) == WAIT_OBJECT_0) {
        CloseHandle(pipe);
        return;
      }
      bool hello = false;
      if (connected) {
        char buf[32] = {};
        DWORD got = 0;
        OVERLAPPED rd{};
        rd.hEvent = done.get();
        ResetEvent(rd.hEvent);
        bool ok = ReadFile(pipe, buf, sizeof buf - 1, &got, &rd) != 0;
        if (!ok && GetLastError() == ERROR_IO_PENDING) ok = finish_overlapped(pipe, rd, stop_, 1000, &got);
        hello = ok && std::strcmp(buf, HELLO) == 0;
        if (hello) {
          OVERLAPPED wr{};
          wr.hEvent = done.get();
          ResetEvent(wr.hEvent);
          DWORD put = 0;
          if (!WriteFile(pipe, ACK, sizeof ACK - 1, &put, &wr) && GetLastError() == ERROR_IO_PENDING)
            finish_overlapped(pipe, wr, stop_, 1000);
          // Disconnecting drops what the launch has not read yet: wait
          // (briefly) until it has read the answer and closed its end.
          char rest[8];
          OVERLAPPED eof{};
          eof.hEvent = done.get();
          ResetEvent(eof.hEvent);
          if (!ReadFile(pipe, rest, sizeof rest, &got, &eof) && GetLastError() == ERROR_IO_PENDING)
            finish_overlapped(pipe, eof, stop_, 1000);
        }
      }
      DisconnectNamedPipe(pipe);
      if (hello && handler_) handler_();
    }
  });
}

void WinSingleInstance::release() {
  if (stop_) SetEvent(stop_);
  if (server_.joinable()) server_.join();
  if (stop_) {
    CloseHandle(stop_);
    stop_ = nullptr;
  }
  if (pipe_ != INVALID_HANDLE_VALUE) {
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
  if (mutex_) {
    CloseHandle(mutex_);
    mutex_ = nullptr;
  }
}

}  // namespace qv
