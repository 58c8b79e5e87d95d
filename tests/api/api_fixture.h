// The server-client tests: the shared connected state with a workspace of one
// client and one task.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "support/connected_state.h"
#include "support/eventually.h"

namespace qv {

inline constexpr const char* WORKSPACE = R"({
  "token": "tok",
  "context": {"spaces": [{"id": "s1", "key": "acme", "name": "Acme", "keywords": ["acme"]}],
              "tasks": [{"id": "t1", "ref": "A-1", "name": "Report", "spaceId": "s1"}]}
})";

class ApiTest : public ConnectedStateTest {
 protected:
  ApiTest() : ConnectedStateTest(WORKSPACE, "qv-api-") {}
  void SetUp() override {
    ConnectedStateTest::SetUp();
    MutexLock g(state_.mutex);
    state_.settings.bridge_key = "0123456789abcdef01234567";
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

  // For the cases of a server that never answers.
  const Http short_calls_{HttpOptions{.call_timeout_ms = 300}};
};

}  // namespace qv
