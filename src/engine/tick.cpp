#include "engine/tick.h"

#include <chrono>
#include <thread>

#include "api/ai_questions.h"
#include "base/clock.h"
#include "core/payloads.h"
#include "api/filing.h"
#include "core/credentials.h"
#include "engine/claim_requests.h"
#include "engine/claims.h"
#include "engine/day_journal.h"
#include "recognition/text_forms.h"
#include "engine/status.h"

namespace qv {

namespace {

// The tail of a pass that runs after the lock is released.
struct Tail {
  std::vector<std::string> starts;
  std::vector<std::string> ends;
  std::string end_reason = "moved-on";
  std::vector<std::pair<Suggestion, Suggestion>> suggestions;
  std::vector<AiAsk> asks;
  std::optional<ObserverStatus> status;  // the observer copy
  bool private_match = false;
};

void run_tail(App app, Tail& t) {
  spawn_ai_asks(app, t.asks);
  for (const auto& id : t.starts) spawn_auto_start_claim(app, id);
  for (const auto& id : t.ends) spawn_end_claim(app, id, t.end_reason);
  for (const auto& [local, remote] : t.suggestions) {
    app.shell->emit_to(OBSERVER_WINDOW, "obs://suggestion", compact_of(local));
    app.shell->emit_to(MAIN_WINDOW, "obs://suggestion", compact_of(remote));
  }
  if (!t.status) return;
  // The window "main" always gets its own copy, so that a private client's
  // name never reaches it, also on the paths that skip recognition.
  ObserverStatus remote = main_copy(*t.status, t.private_match);
  app.shell->emit_to(OBSERVER_WINDOW, "obs://status", compact_of(*t.status));
  app.shell->emit_to(MAIN_WINDOW, "obs://status", compact_of(remote));
}

// The gate's path: nothing is sampled and nothing changes, but for the
// offers of a connection that went, which the user can no longer answer.
void not_sampling(App app, AppState& s, uint64_t now, Tail& t) REQUIRES(s.mutex) {
  if (!credentials_of(s).usable()) withdraw_unanswered_offers(s);
  presence_tick(app, s, "", now);
  ObserverStatus st = base_status(s, app);
  st.why = s.settings.observing ? "Not connected." : "Paused.";
  t.status = std::move(st);
}

// The user is away: every live claim ends as "idle", suggestions go.
void away(App app, AppState& s, uint64_t now, Tail& t) REQUIRES(s.mutex) {
  t.ends = mark_live_claims_ending(s, true);
  t.end_reason = "idle";
  presence_tick(app, s, "", now);
  ObserverStatus st = base_status(s, app);
  st.observing = true;
  st.connected = true;
  st.idle = true;
  st.why = std::string(AWAY_WHY);
  t.status = std::move(st);
}

// No window in front for a moment (a focus change, a lock screen) is not yet
// away: it is only once it has lasted as long as the idle limit.
void no_window(App app, AppState& s, uint64_t now, uint32_t limit, Tail& t) REQUIRES(s.mutex) {
  if (s.no_window_since == 0) s.no_window_since = now ? now : 1;
  if (time_since(now, s.no_window_since) > limit) {
    away(app, s, now, t);
    return;
  }
  // Nothing changes while the gap lasts, but the windows are told so rather
  // than left showing the last window's explanation and claims.
  ObserverStatus st = base_status(s, app);
  st.observing = true;
  st.connected = true;
  st.why = std::string(HOLD_WHY);
  t.status = std::move(st);
}

RecognitionInput recognition_input(const TickSenses& senses, const Sample& sample, const std::optional<TabReport>& tab,
                                   uint64_t now) {
  RecognitionInput in;
  in.sample = sample;
  in.recent_tab = tab;
  if (senses.ocr_head) in.ocr_head = senses.ocr_head(sample.app);
  if (senses.ocr_tail) in.ocr_tail = senses.ocr_tail(sample.app);
  in.now = now;
  in.has_verdict = senses.has_verdict;
  return in;
}

ClaimsInput claims_input(uint64_t now, const CallPass& call, const MeetingState& meeting, const Recognition& rec) {
  ClaimsInput ci;
  ci.now = now;
  ci.is_call = call.is_call;
  ci.call_onair = call.call_onair;
  ci.in_meeting = meeting.in_meeting;
  ci.own_page = rec.text.own_page;
  ci.chat_app = rec.text.chat_app;
  ci.match = rec.match;
  ci.public_name = rec.public_name;
  return ci;
}

// The status of a pass that recognised the window in front, and what its
// tail sends and spawns.
void window_tail(App app, const AppState& s, const Sample& sample, const Recognition& rec, ClaimsOutcome& claims,
                 std::string why, Tail& t) REQUIRES(s.mutex) {
  const bool private_match = rec.match && !rec.public_name;
  ObserverStatus st = base_status(s, app);
  st.observing = true;
  st.connected = true;
  st.app = sample.app;
  st.title = sample.title;
  if (rec.match) st.match_label = match_label(*rec.match, private_match);
  st.focus_secs = claims.focus_secs;
  st.why = std::move(why);
  st.last_question = s.last_question;

  t.starts = std::move(claims.starts);
  t.ends = std::move(claims.ends);
  t.suggestions = std::move(claims.suggestions);
  t.status = std::move(st);
  t.private_match = private_match;
}

void full_pass(App app, AppState& s, const TickSenses& senses, TickMemory& memory, uint64_t now, Tail& t)
    REQUIRES(s.mutex) {
  std::optional<Sample> sample = senses.sample ? senses.sample() : std::nullopt;

  std::optional<TabReport> tab;
  if (sample && is_browser(sample->app) && senses.recent_tab) tab = senses.recent_tab();
  CallPass call = call_pass(s, sample, tab ? std::string_view(tab->url) : std::string_view(), now, senses.onair);

  const uint32_t limit = call.idle_long ? AWAY_IDLE_LONG_SECS : AWAY_IDLE_SECS;
  if (!sample) {
    no_window(app, s, now, limit, t);
    return;
  }
  s.no_window_since = 0;
  if (sample->idle_secs > limit) {
    away(app, s, now, t);
    return;
  }

  Recognition rec = recognize(s, memory.recognition, recognition_input(senses, *sample, tab, now));
  t.asks = std::move(rec.asks);

  MeetingState meeting = meeting_state(s, call, sample->app, now);
  std::string label = status_label(meeting.meeting_label, rec.text.own_page, rec.public_name, sample->app);
  presence_tick(app, s, label, now);

  journal_step(*app.files, s, JournalInput{now, meeting.in_meeting, rec.match, sample->app},
               [&] { spawn_auto_file_pass(app); });

  ClaimsOutcome claims = claims_step(s, claims_input(now, call, meeting, rec));

  ExplainInput ei{now, &call, meeting.in_meeting, &rec.text, &rec, &claims};
  std::string why = explanation(s, ei);
  record_decision(*app.files, s, *app.clock,
                  decision_kind_word(claims.candidate ? std::optional(claims.candidate->identity) : std::nullopt), why);
  window_tail(app, s, *sample, rec, claims, std::move(why), t);
}

}  // namespace

void observer_tick(App app, const TickSenses& senses, TickMemory& memory) {
  Tail t;
  {
    AppState& s = *app.state;
    MutexLock lock(s.mutex);
    const uint64_t now = app.clock->unix_seconds();  // 0 before 1970
    if (!credentials_of(s).usable() || !s.settings.observing)
      not_sampling(app, s, now, t);
    else
      full_pass(app, s, senses, memory, now, t);
  }
  run_tail(app, t);
}

void observer_loop(App app, TickSenses senses) {
  TickMemory memory;
  for (;;) {
    observer_tick(app, senses, memory);
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
}

}  // namespace qv
