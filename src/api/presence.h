// Presence reports: what the person is doing now, as the observer tick words
// it. Delivered once; the outcome only moves TOKEN_REJECTED.
#pragma once

#include <string>
#include <vector>

#include "core/app.h"
#include "core/credentials.h"

namespace qv {

// Sends one report and waits for its answer (at most the call time-out).
void report_presence(const Http& http, Credentials as, std::string text, std::vector<std::string> live_task_ids,
                     std::vector<std::string> live_labels);
// The same as a task on app's runtime; the caller does not wait.
void spawn_report_presence(App app, Credentials as, std::string text, std::vector<std::string> live_task_ids,
                           std::vector<std::string> live_labels);

}  // namespace qv
