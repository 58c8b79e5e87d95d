// The tray's Quit: save what the day holds, end the running claims on the
// server and clear the presence, all within QUIT_DEADLINE_SECS, then exit 0.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "api/client.h"
#include "core/app.h"
#include "core/credentials.h"

namespace qv {

inline constexpr int QUIT_DEADLINE_SECS = 3;

// Set once quitting has begun; from then on no claim is started.
extern std::atomic<bool> QUITTING;

// Ends each (kind, target) claim on the server, then, with a token, sends the
// empty presence; every outcome is dropped and no call outlives the deadline.
void go_offline(const Http& http, const Credentials& as,
                const std::vector<std::pair<std::string, std::string>>& claims, Deadline deadline);
// Runs the whole sequence on the calling thread and ends with the shell's
// exit(0) at the deadline at the latest.
void quit_task(App app) EXCLUDES(app.state->mutex);
// The tray's Quit: quit_task on a thread of its own.
void spawn_quit(App app);
// Waits until the threads of every quit begun so far have ended: the
// program ends with its quit, but a process that lives on after it (a test)
// must not run its exit-time clean-up while a call the deadline abandoned is
// still inside the network libraries.
void join_quit_threads();

}  // namespace qv
