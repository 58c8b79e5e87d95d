// Presence reports: what the person is doing now, as the observer tick words
// it. Delivered once; the outcome only moves TOKEN_REJECTED.
#pragma once

#include <string>
#include <vector>

#include "core/credentials.h"

namespace qv {

// Sends one report and waits for its answer (at most the call time-out).
void report_presence(Credentials as, std::string text, std::vector<std::string> live_task_ids,
                     std::vector<std::string> live_labels);
// The same as a detached task on the runtime; the caller does not wait.
void spawn_report_presence(Credentials as, std::string text,
                           std::vector<std::string> live_task_ids, std::vector<std::string> live_labels);

}  // namespace qv
