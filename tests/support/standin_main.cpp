// qv-standin: the stand-in of the server's observer API as a program of its
// own, so that the observer can be tried without an account. Save its address
// (http://127.0.0.1:PORT) and any token in the Observer panel's settings.
//
//   qv-standin [--port PORT] [--token TOKEN] [--workspace FILE]
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "support/standin.h"
#include "support/sample_workspace.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: qv-standin [--port PORT] [--token TOKEN] [--workspace FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8765;
  std::string token;
  std::string workspace = qv::test::SAMPLE_WORKSPACE;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    std::string value = argv[++i];
    if (arg == "--port") {
      port = std::atoi(value.c_str());
      if (port < 0 || port > 65535) return usage();
    } else if (arg == "--token") {
      token = value;
    } else if (arg == "--workspace") {
      std::ifstream in(value, std::ios::binary);
      if (!in) {
        std::fprintf(stderr, "qv-standin: cannot read %s\n", value.c_str());
        return 1;
      }
      std::ostringstream all;
      all << in.rdbuf();
      workspace = all.str();
    } else {
      return usage();
    }
  }

  // Signals are taken by sigwait below, not by any thread of the server.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  auto ws = nlohmann::json::parse(workspace, nullptr, false);
  if (!ws.is_object()) {
    std::fprintf(stderr, "qv-standin: the workspace is not a JSON object\n");
    return 1;
  }
  if (!token.empty()) ws["token"] = token;

  qv::test::StandIn server(ws.dump(), static_cast<uint16_t>(port));
  // Requests are answered on threads of their own: each line is put
  // together first and written whole.
  static std::mutex out;
  server.on_request([](const qv::test::RecordedRequest& r, int status) {
    std::string line = r.method + ' ' + r.target + " -> " + std::to_string(status);
    if (!r.body.empty()) line += ' ' + r.body;
    line += '\n';
    std::lock_guard g(out);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  });
  std::printf("qv-standin: serving %s%s; stop with Ctrl-C\n", server.url().c_str(),
              token.empty() ? " (any token)" : " (one token)");
  std::fflush(stdout);

  int sig = 0;
  sigwait(&stop_signals, &sig);
  server.stop();
  return 0;
}
