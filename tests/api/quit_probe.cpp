// A tiny program for the quit test: it holds one started claim on the server
// given as its argument, chooses Quit, and lets the sequence end the process.
// It prints "quit N" (the monotonic clock in nanoseconds) as it chooses Quit.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "api/quit.h"
#include "core/app.h"
#include "base/clock.h"
#include "platform/system_files.h"
#include "platform/http.h"
#include "support/doubles.h"

namespace {

class ExitingShell final : public qv::Shell {
 public:
  void show_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void emit_to(std::string_view, std::string_view, std::string) override {}
  qv::Status open_url(std::string_view) override { return {}; }
  // Calls abandoned by the deadline may still be inside the TLS library:
  // running its exit-time clean-up beside them could crash the exit, so the
  // process ends without the atexit handlers.
  void exit(int code) override {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  void restart() override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  static qv::MemorySecretStore secrets;
  static qv::SystemClock clock;
  static qv::AppState state;
  static qv::PendingUpdate pending;
  static ExitingShell shell;
  static const qv::Http http;
  {
    qv::MutexLock g(state.mutex);
    state.settings.server = argv[1];
    state.settings.token = "tok";
    state.data_dir = argv[2];
    state.current_day = "2025-01-02";
    qv::ClaimEntry e;
    e.label = e.target = "Acme";
    e.kind = "label";
    e.started = true;
    state.claims["client:s1"] = e;
  }
  // The test times the quit from here, not from the start of the process,
  // which a loaded machine can make as slow as it likes.
  std::printf("quit %lld\n", static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                       std::chrono::steady_clock::now().time_since_epoch())
                                                       .count()));
  std::fflush(stdout);
  qv::spawn_quit(qv::App{.state = &state, .pending = &pending, .shell = &shell, .secrets = &secrets, .clock = &clock,
                         .files = &qv::system_files(), .http = &http});
  for (;;) ::pause();
}
