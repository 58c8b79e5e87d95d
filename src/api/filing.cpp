#include "api/filing.h"

#include <condition_variable>
#include <cstdio>
#include <memory>
#include <set>

#include "api/answer_members.h"
#include "api/client.h"
#include "base/clock.h"
#include "base/mutex.h"
#include "core/credentials.h"
#include "base/dates.h"
#include "core/day_files.h"
#include "core/decision_log.h"
#include "base/runtime.h"
#include "base/text_format.h"

namespace qv {

namespace {

// The days whose filing is being posted now. A filing holds its day from
// before the post until its mark is stored, so a pass and a hand filing (or
// two passes) never post the same day at once.
class DaysInFlight {
 public:
  void hold(const std::string& day) EXCLUDES(mu_) {
    MutexLock g(mu_);
    mu_.wait(cv_, [&]() REQUIRES(mu_) { return !days_.contains(day); });
    days_.insert(day);
  }
  void release(const std::string& day) EXCLUDES(mu_) {
    {
      MutexLock g(mu_);
      days_.erase(day);
    }
    cv_.notify_all();
  }

 private:
  Mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> days_ GUARDED_BY(mu_);
};

DaysInFlight& days_in_flight() {
  static auto* d = new DaysInFlight();  // detached tasks may still use it at exit
  return *d;
}

struct HeldDay {
  explicit HeldDay(std::string d) : day(std::move(d)) { days_in_flight().hold(day); }
  ~HeldDay() { days_in_flight().release(day); }
  HeldDay(const HeldDay&) = delete;
  HeldDay& operator=(const HeldDay&) = delete;
  std::string day;
};

std::atomic<bool> g_pass_running{false};

// Stores the mark, saves the marks and logs the line.
void record_mark(Files& files, AppState& s, const Clock& clock, const std::string& day, FiledMark mark,
                 std::string_view line) REQUIRES(s.mutex) {
  s.filed_days.insert_or_assign(day, std::move(mark));
  save_days_filed(files, s, clock);
  log_decision(files, s, clock, line);
}

FiledMark mark_of(const Clock& clock, uint64_t blocks, uint64_t secs, bool auto_filed, const FilingChoices& c) {
  return FiledMark{clock.unix_seconds(), blocks, secs, auto_filed, c.dismissed, c.picks, c.clients};
}

struct PassRun {
  App app;
  std::string server;
  std::string token;
  std::filesystem::path dir;
  std::string today;
  std::string cutoff;
  std::vector<std::string> days;
  size_t next = 0;
  unsigned posts = 0;
  std::function<void()> done;
};

void end_pass(const std::shared_ptr<PassRun>& run) {
  g_pass_running.store(false);
  if (run->done) run->done();
}

enum class DayOutcome { skipped, handled, stop };

DayOutcome file_past_day(PassRun& run, const std::string& day) {
  HeldDay held(day);
  Journal journal = load_journal(*run.app.files, run.dir, day);
  uint64_t secs = day_totals(journal).on_secs;
  std::optional<FiledMark> mark;
  {
    // The mark as it stands now, not as the pass began: a hand filing or
    // another pass may have filed the day meanwhile.
    AppState& s = *run.app.state;
    MutexLock g(s.mutex);
    if (auto it = s.filed_days.find(day); it != s.filed_days.end()) mark = it->second;
  }
  auto choices = autofile_choices(mark, secs);
  if (!choices) return DayOutcome::skipped;
  auto entries = daylog_entries(journal, *choices);
  uint64_t blocks = 0;
  if (!entries.empty()) {
    if (run.posts >= AUTO_FILE_MAX_POSTS) return DayOutcome::stop;
    ++run.posts;
    auto saved = post_daylog(*run.app.http, {run.server, run.token}, day, entries, true);
    if (!saved) {
      std::fprintf(stderr, "auto-file %s: %s\n", day.c_str(), saved.error().c_str());
      return DayOutcome::handled;
    }
    blocks = *saved;
  }
  AppState& s = *run.app.state;
  MutexLock g(s.mutex);
  record_mark(*run.app.files, s, *run.app.clock, day, mark_of(*run.app.clock, blocks, secs, true, *choices),
              qv::format("auto-filed {}: {} blocks from {}s observed", day, blocks, secs));
  return DayOutcome::handled;
}

// Files the pass's remaining days in order, pausing after each once it has posted.
void continue_pass(std::shared_ptr<PassRun> run) {
  while (run->next < run->days.size()) {
    const std::string day = run->days[run->next++];
    if (!(day < run->today && day >= run->cutoff)) continue;
    DayOutcome outcome = file_past_day(*run, day);
    if (outcome == DayOutcome::stop) break;
    if (outcome == DayOutcome::handled && run->posts > 0) {
      run->app.runtime->spawn_after(AUTO_FILE_PAUSE_SECS, [run] { continue_pass(run); });
      return;
    }
  }
  end_pass(run);
}

}  // namespace

nlohmann::json daylog_body(std::string_view day, const std::vector<DaylogEntry>& entries, bool auto_filed) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) list.push_back(daylog_entry_json(e));
  nlohmann::json body = nlohmann::json::object();
  body["auto"] = auto_filed;
  body["day"] = day;
  body["entries"] = std::move(list);
  return body;
}

Result<uint64_t> post_daylog(const Http& http, const Credentials& as, std::string_view day,
                             const std::vector<DaylogEntry>& entries, bool auto_filed) {
  auto body = answered_body(
      send(http, observer_post(as, "/api/observer/daylog", request_body(daylog_body(day, entries, auto_filed)))));
  if (!body) return fail(body.error());
  auto members = answer_members(*body, {"saved"});
  if (!members) return fail(unexpected_answer_text("error decoding response body"));
  auto it = members->find("saved");
  if (it == members->end() || !std::holds_alternative<uint64_t>(it->second))
    return fail(unexpected_answer_text("the answer does not say how many blocks were saved"));
  return std::get<uint64_t>(it->second);
}

Result<uint64_t> file_day(App app, const FilingChoices& choices, const std::optional<std::string>& day_arg) {
  AppState& s = *app.state;
  std::string server, token, day;
  std::vector<DaylogEntry> entries;
  uint64_t secs = 0;
  {
    MutexLock g(s.mutex);
    if (s.settings.token.empty()) return fail(std::string(CONNECT_FIRST));
    auto resolved = recap_journal(*app.files, s, *app.clock, day_arg);
    if (!resolved) return fail(resolved.error());
    day = std::move(resolved->first);
    entries = daylog_entries(resolved->second, choices);
    secs = day_totals(resolved->second).on_secs;
    server = s.settings.server;
    token = s.settings.token;
  }
  if (entries.empty()) return fail(std::string(NOTHING_WORTH_FILING));

  HeldDay held(day);
  auto saved = post_daylog(*app.http, {server, token}, day, entries, false);
  if (!saved) return fail(saved.error());
  MutexLock g(s.mutex);
  record_mark(*app.files, s, *app.clock, day, mark_of(*app.clock, *saved, secs, false, choices),
              qv::format("filed {} by hand: {} blocks", day, *saved));
  return *saved;
}

void auto_file_pass(App app, std::function<void()> done) {
  if (g_pass_running.exchange(true)) {
    if (done) done();
    return;
  }
  auto run = std::make_shared<PassRun>();
  run->app = app;
  run->done = std::move(done);
  {
    AppState& s = *app.state;
    MutexLock g(s.mutex);
    Credentials stored = credentials_of(s);
    if (!stored.usable()) {
      end_pass(run);
      return;
    }
    run->server = std::move(stored.server);
    run->token = std::move(stored.token);
    run->dir = s.data_dir;
    run->today = s.current_day;
  }
  run->cutoff = utc_day(*app.clock, RECAP_WINDOW_SECS);
  run->days = list_journal_days(*app.files, run->dir);
  continue_pass(std::move(run));
}

namespace {
void pass_then_wait(App app) {
  auto_file_pass(app, [app] { app.runtime->spawn_after(AUTO_FILE_INTERVAL_SECS, [app] { pass_then_wait(app); }); });
}
}  // namespace

void auto_file_loop(App app) {
  app.runtime->spawn_after(AUTO_FILE_DELAY_SECS, [app] { pass_then_wait(app); });
}

// ---- The services the start-up, the tick and the command layer call ----

void start_auto_file_loop(App app) { auto_file_loop(app); }

void spawn_auto_file_pass(App app) {
  app.runtime->spawn([app] { auto_file_pass(app, nullptr); });
}

Result<std::string> cmd_file_day(App app, std::vector<std::string> dismissed, std::optional<TextMap> picks,
                                 std::optional<TextMap> clients, std::optional<std::string> day) {
  FilingChoices choices;
  choices.dismissed = std::move(dismissed);
  if (picks) choices.picks.insert(picks->begin(), picks->end());
  if (clients) choices.clients.insert(clients->begin(), clients->end());
  auto filed = file_day(app, choices, day);
  if (!filed) return fail(filed.error());
  return std::to_string(*filed);
}

}  // namespace qv
