// What the server-client tests share: the stand-in server, a state connected
// to it, a recording shell, a fake clock, recording modules and a throwaway
// data directory.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "api/quit.h"
#include "core/app.h"
#include "core/dates.h"
#include "support/doubles.h"
#include "support/eventually.h"
#include "support/fake_modules.h"
#include "support/standin.h"

namespace qv {

inline constexpr const char* WORKSPACE = R"({
  "token": "tok",
  "context": {"spaces": [{"id": "s1", "key": "acme", "name": "Acme", "keywords": ["acme"]}],
              "tasks": [{"id": "t1", "ref": "A-1", "name": "Report", "spaceId": "s1"}]}
})";

class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TOKEN_REJECTED.store(false);
    QUITTING.store(false);
    dir_ = std::filesystem::temp_directory_path() /
           ("qv-api-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    state_.data_dir = dir_;
    state_.current_day = day_text(clock_.unix_seconds());
    state_.settings.server = server_.url();
    state_.settings.token = "tok";
    state_.settings.observing = true;
    state_.settings.bridge_key = "0123456789abcdef01234567";
  }
  void TearDown() override {
    server_.stop();
    TOKEN_REJECTED.store(false);
    QUITTING.store(false);
    std::filesystem::remove_all(dir_);
  }

  std::string decision_log() const {
    std::ifstream in(dir_ / ("decisions-" + state_.current_day + ".log"));
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The log's lines without their "HH:MM:SS " times.
  std::vector<std::string> decision_lines() const {
    std::vector<std::string> out;
    std::istringstream in(decision_log());
    for (std::string line; std::getline(in, line);) out.push_back(line.size() > 9 ? line.substr(9) : line);
    return out;
  }

  ClaimEntry entry(std::string label, std::string kind, std::string target, bool started = false, bool busy = false) {
    ClaimEntry e;
    e.display_label = "Panel " + label;
    e.label = std::move(label);
    e.kind = std::move(kind);
    e.target = std::move(target);
    e.started = started;
    e.busy = busy;
    e.last_seen = clock_.unix_seconds() - 30;
    e.started_unix = started ? clock_.unix_seconds() - 600 : 0;
    e.focus_secs = 90;
    return e;
  }

  FakeClock clock_{1'760'000'000};
  MemorySecretStore secrets_;
  test::StandIn server_{WORKSPACE};
  AppState state_;
  PendingUpdate pending_;
  RecordingShell shell_;
  FakeModules modules_;
  App app_{&state_, &pending_, &shell_, &secrets_, &clock_, &modules_};
  std::filesystem::path dir_;
};

}  // namespace qv
