#include "api/quit.h"

#include <condition_variable>
#include <memory>
#include <thread>

#include "base/mutex.h"
#include "core/day_files.h"
#include "core/credentials.h"
#include "recognition/places.h"

namespace qv {

std::atomic<bool> QUITTING{false};

namespace {

// The quit's threads, kept so that a process that lives on after its quit
// can wait for them; never destroyed, since the program itself ends with
// them still running.
Mutex g_threads_mu;
std::vector<std::thread>* g_threads PT_GUARDED_BY(g_threads_mu) = new std::vector<std::thread>;

void keep(std::thread t) EXCLUDES(g_threads_mu) {
  MutexLock g(g_threads_mu);
  g_threads->push_back(std::move(t));
}

struct Done {
  Mutex mu;
  std::condition_variable cv;
  bool done GUARDED_BY(mu) = false;

  void set() EXCLUDES(mu) {
    {
      MutexLock g(mu);
      done = true;
    }
    cv.notify_all();
  }
  // Whether it was set by the deadline.
  bool wait_until(Deadline deadline) EXCLUDES(mu) {
    MutexLock g(mu);
    return mu.wait_until(cv, deadline, [this]() REQUIRES(mu) { return done; });
  }
};

}  // namespace

void go_offline(const Http& http, const Credentials& as,
                const std::vector<std::pair<std::string, std::string>>& claims, Deadline deadline) {
  for (const auto& [kind, target] : claims) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    (void)post_claim(http, as, "end", 0, claim_target_of(kind, target), deadline);
  }
  if (!as.token.empty() && std::chrono::steady_clock::now() < deadline)
    (void)post_presence(http, as, "", {}, {}, deadline);
}

void quit_task(App app) {
  QUITTING.store(true);
  Deadline deadline = std::chrono::steady_clock::now() + std::chrono::seconds(QUIT_DEADLINE_SECS);
  auto done = std::make_shared<Done>();
  // The work runs on a thread of its own, so that a state lock held long or a
  // call that hangs can never hold the exit past the deadline.
  std::thread work([app, deadline, done] {
    Credentials c;
    std::vector<std::pair<std::string, std::string>> claims;
    {
      AppState& s = *app.state;
      MutexLock g(s.mutex);
      c = credentials_of(s);
      for (const auto& [identity, e] : s.claims)
        if (e.started) claims.emplace_back(e.kind, e.target);
      // The day's time and the places learned since the last save would be
      // lost with the process otherwise.
      save_journal(*app.files, s);
      save_learned_places(*app.files, s);
    }
    go_offline(*app.http, c, claims, deadline);
    done->set();
  });
  // Work that ended in time is waited for, so that the process never ends
  // beside a thread that finished without being joined; work still stuck at
  // the deadline is left to the process's end.
  if (done->wait_until(deadline))
    work.join();
  else
    keep(std::move(work));
  app.shell->exit(0);
}

void spawn_quit(App app) {
  // Not on the runtime's pool: its workers may all be waiting on a server
  // that does not answer, and Quit must still end within its deadline.
  keep(std::thread([app] { quit_task(app); }));
}

void join_quit_threads() {
  for (;;) {
    std::vector<std::thread> threads;
    {
      MutexLock g(g_threads_mu);
      threads.swap(*g_threads);
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.join();
  }
}

}  // namespace qv
