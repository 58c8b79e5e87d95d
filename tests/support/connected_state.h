// What the tests of the server client and of the observer pass share: the
// stand-in server with a workspace, a state connected to it, a recording
// shell, a fake clock, an in-memory credential store, a throwaway data
// folder on the system's files, and a task runtime, an HTTP client and viewer
// outputs of their own.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "api/quit.h"
#include "core/app.h"
#include "base/dates.h"
#include "base/runtime.h"
#include "platform/http.h"
#include "platform/system_files.h"
#include "support/doubles.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "viewer/outputs.h"

namespace qv {

class ConnectedStateTest : public ::testing::Test {
 protected:
  // dir_prefix names the data folders of this group of tests.
  ConnectedStateTest(const char* workspace, std::string dir_prefix)
      : server_{workspace}, dir_prefix_(std::move(dir_prefix)) {}

  void SetUp() override {
    TOKEN_REJECTED.store(false);
    QUITTING.store(false);
    tmp_.emplace(dir_prefix_ + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    dir_ = tmp_->path();
    MutexLock g(state_.mutex);
    state_.data_dir = dir_;
    state_.current_day = day_text(clock_.unix_seconds());
    state_.settings.server = server_.url();
    state_.settings.token = "tok";
    state_.settings.observing = true;
  }
  void TearDown() override {
    server_.stop();
    // What the tests' tasks use goes with the test; without a server to wait
    // for, they end at once.
    EXPECT_TRUE(runtime_.wait_for_tasks(std::chrono::seconds(30)));
    TOKEN_REJECTED.store(false);
    QUITTING.store(false);
    tmp_.reset();
  }

  std::string decision_log() EXCLUDES(state_.mutex) {
    std::string day;
    {
      MutexLock g(state_.mutex);
      day = state_.current_day;
    }
    std::ifstream in(dir_ / ("decisions-" + day + ".log"));
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }
  // The log's lines without their "HH:MM:SS " times.
  std::vector<std::string> decision_lines() EXCLUDES(state_.mutex) {
    std::vector<std::string> out;
    std::istringstream in(decision_log());
    for (std::string line; std::getline(in, line);) out.push_back(line.size() > 9 ? line.substr(9) : line);
    return out;
  }

  FakeClock clock_{1'760'000'000};
  MemorySecretStore secrets_;
  test::StandIn server_;
  AppState state_;
  PendingUpdate pending_;
  RecordingShell shell_;
  Http http_;
  ViewerOutputs viewer_;
  // Before the tests' own members go, its tasks have ended.
  AsioRuntime runtime_;
  App app_{.state = &state_, .pending = &pending_, .shell = &shell_, .secrets = &secrets_, .clock = &clock_,
           .files = &system_files(), .runtime = &runtime_, .http = &http_, .viewer = &viewer_};
  std::filesystem::path dir_;

 private:
  std::string dir_prefix_;
  std::optional<test::TempDir> tmp_;
};

}  // namespace qv
