#include "engine/claims.h"

#include <algorithm>

#include "base/text_format.h"
#include "core/ai_answers.h"

namespace qv {

namespace {

bool is_client_identity(std::string_view id) { return id.size() >= 7 && id.starts_with(CLIENT_IDENTITY_PREFIX); }

// Whether the identity's last offer, dismissal or undo still holds back its offer
// or automatic start.
bool held_by_offer(const AppState& s, const std::string& id, bool in_front, uint64_t now) REQUIRES(s.mutex) {
  auto o = s.offered_at.find(id);
  if (o == s.offered_at.end() || time_since(now, o->second) >= OFFER_REPEAT_SECS) return false;
  // The user's answer holds back every offer and start, and so does any offer
  // of a window that is not in front.
  auto u = s.unanswered_offers.find(id);
  if (u == s.unanswered_offers.end() || !in_front) return true;
  // An offer that went with the connection counts as never made; one on
  // screen keeps only itself from being repeated.
  return u->second == UnansweredOffer::shown && !s.settings.auto_start;
}

std::optional<Candidate> form_candidate(const ClaimsInput& in) {
  if (in.in_meeting) {
    std::string label = in.public_name ? qv::format("In a meeting · {}", *in.public_name) : "In a meeting";
    return Candidate{std::string(MEETING_IDENTITY), label, label, "", ""};
  }
  if (in.own_page) return std::nullopt;
  if (in.chat_app && !in.match) return std::nullopt;
  if (in.match && !in.public_name) return private_candidate(*in.match);
  if (!in.match) {
    std::string label = "Working on something else";
    return Candidate{std::string(OTHER_IDENTITY), label, label, "", ""};
  }
  std::string label = qv::format("Working on {}", *in.public_name);
  return Candidate{std::string(CLIENT_IDENTITY_PREFIX) + in.match->space_id, label, label, "", ""};
}

}  // namespace

Candidate private_candidate(const ClientMatch& m) {
  return Candidate{std::string(CLIENT_IDENTITY_PREFIX) + m.space_id, "Working on something else",
                   qv::format("{} (private, team sees \"something else\")", m.space_name), "", ""};
}

std::vector<std::pair<std::string, uint64_t>> idle_suggestions(const AppState& s) {
  std::vector<std::pair<std::string, uint64_t>> out;
  for (const auto& [id, e] : s.claims)
    if (!e.started && !e.busy) out.emplace_back(id, e.last_seen);
  return out;
}

std::vector<ActiveClaim> copy_claim_rows(std::vector<ActiveClaim> rows) {
  for (auto& r : rows) r.display_label = r.label;
  return rows;
}

void withdraw_unanswered_offers(AppState& s) {
  for (auto& offer : s.unanswered_offers) offer.second = UnansweredOffer::withdrawn;
}

namespace {

// The candidate of the window in front, with its kind and target: a public
// client's task when the AI named one, else its label.
std::optional<Candidate> candidate_of(const ClaimsInput& in) {
  std::optional<Candidate> cand = form_candidate(in);
  if (!cand) return cand;
  if (is_client_identity(cand->identity) && in.public_name && in.match && in.match->task) {
    cand->kind = "task";
    cand->target = in.match->task->task_id;
    cand->label = cand->display_label = in.match->task->task_label;
  } else {
    cand->kind = "label";
    cand->target = cand->label;
  }
  return cand;
}

// Which claims run, judged before the pass changes anything.
void judge_running(const AppState& s, ClaimsOutcome& out) REQUIRES(s.mutex) {
  for (const auto& [id, e] : s.claims) {
    if ((e.started || e.busy) && is_client_identity(id)) out.client_claim_running = true;
  }
  if (auto it = s.claims.find(std::string(MEETING_IDENTITY)); it != s.claims.end())
    out.meeting_claim_running = it->second.started || it->second.busy;
}

// The candidate's entry is seen now and gathers focus. A chat or mail app
// keeps an existing claim seen but never creates an entry or gathers focus
// towards an offer.
void see_candidate(AppState& s, const Candidate& cand, bool chat_app, uint64_t now) REQUIRES(s.mutex) {
  auto it = s.claims.find(cand.identity);
  if (it != s.claims.end()) {
    ClaimEntry& e = it->second;
    e.last_seen = now;
    if (!e.started && !chat_app) {
      e.focus_secs = e.focus_secs > UINT32_MAX - TICK_FOCUS_SECS ? UINT32_MAX : e.focus_secs + TICK_FOCUS_SECS;
      if (cand.kind == "task" && e.kind != "task") {
        e.label = cand.label;
        e.display_label = cand.display_label;
        e.kind = cand.kind;
        e.target = cand.target;
      }
    }
  } else if (!chat_app) {
    ClaimEntry e;
    e.label = cand.label;
    e.display_label = cand.display_label;
    e.kind = cand.kind;
    e.target = cand.target;
    e.last_seen = now;
    e.focus_secs = TICK_FOCUS_SECS;
    s.claims.emplace(cand.identity, std::move(e));
  }
}

// Each entry with focus enough is offered, or marked for an automatic start.
void offer_or_start(AppState& s, const ClaimsInput& in, const std::optional<Candidate>& cand, ClaimsOutcome& out)
    REQUIRES(s.mutex) {
  const uint64_t now = in.now;
  std::erase_if(s.start_retry_at, [now](const auto& kv) { return kv.second <= now; });
  for (auto& [id, e] : s.claims) {
    if (e.started || e.busy || e.focus_secs < START_FOCUS_SECS) continue;
    if (id == MEETING_IDENTITY &&
        (!in.is_call || (in.call_onair == OnAir::off && e.focus_secs < QUIET_CALL_FOCUS_SECS)))
      continue;
    if (held_by_offer(s, id, cand && cand->identity == id, now)) continue;
    if (s.start_retry_at.contains(id)) continue;
    if (s.settings.auto_start) {
      e.busy = true;
      out.starts.push_back(id);
    } else {
      s.offered_at[id] = now;
      s.unanswered_offers[id] = UnansweredOffer::shown;
      out.suggestions.emplace_back(Suggestion{id, e.display_label, e.kind, e.target, e.focus_secs},
                                   Suggestion{id, e.label, e.kind, e.target, e.focus_secs});
    }
  }
}

// Started claims that the work moved on from are marked to end.
void end_moved_on(AppState& s, const ClaimsInput& in, ClaimsOutcome& out) REQUIRES(s.mutex) {
  const bool claim_running = out.client_claim_running || out.meeting_claim_running;
  for (auto& [id, e] : s.claims) {
    if (!e.started || e.busy) continue;
    const bool stale = time_since(in.now, e.last_seen) >= STALE_CLAIM_SECS;
    bool end;
    if (id == MEETING_IDENTITY)
      end = !in.in_meeting || stale;
    else
      end = stale || (id == OTHER_IDENTITY && claim_running);
    if (end) {
      e.busy = true;
      out.ends.push_back(id);
    }
  }
}

// Stale suggestions go, then the oldest idle ones beyond CLAIMS_KEPT.
void drop_stale_suggestions(AppState& s, uint64_t now) REQUIRES(s.mutex) {
  std::erase_if(s.claims, [now](const auto& kv) {
    const ClaimEntry& e = kv.second;
    return !e.started && !e.busy && time_since(now, e.last_seen) >= STALE_CLAIM_SECS;
  });
  if (s.claims.size() <= CLAIMS_KEPT) return;
  auto idle = idle_suggestions(s);
  std::sort(idle.begin(), idle.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  size_t excess = std::min(s.claims.size() - CLAIMS_KEPT, idle.size());
  for (size_t i = 0; i < excess; ++i) s.claims.erase(idle[i].first);
}

// The candidate's entry as it stands after the step.
void report_candidate(const AppState& s, const Candidate& cand, uint64_t now, ClaimsOutcome& out)
    REQUIRES(s.mutex) {
  if (auto it = s.claims.find(cand.identity); it != s.claims.end()) {
    out.entry = it->second;
    if (!it->second.started) out.focus_secs = it->second.focus_secs;
  }
  if (auto r = s.start_retry_at.find(cand.identity); r != s.start_retry_at.end())
    out.retry_left = time_since(r->second, now);
}

}  // namespace

ClaimsOutcome claims_step(AppState& s, const ClaimsInput& in) {
  ClaimsOutcome out;
  std::optional<Candidate> cand = candidate_of(in);
  judge_running(s, out);
  if (cand && cand->identity == OTHER_IDENTITY && out.client_claim_running) {
    out.other_dropped = true;
    cand.reset();
  }
  if (cand) see_candidate(s, *cand, in.chat_app, in.now);
  offer_or_start(s, in, cand, out);
  end_moved_on(s, in, out);
  drop_stale_suggestions(s, in.now);
  drop_old_ai_answers(s, in.now);
  if (cand) report_candidate(s, *cand, in.now, out);
  out.candidate = std::move(cand);
  return out;
}

ClaimEntry* claim_entry(AppState& s, const std::string& identity) {
  auto it = s.claims.find(identity);
  return it == s.claims.end() ? nullptr : &it->second;
}

std::vector<std::string> mark_live_claims_ending(AppState& s, bool drop_suggestions) {
  std::vector<std::string> ending = live_claim_ids(s);
  for (const auto& id : ending) s.claims.at(id).busy = true;
  if (drop_suggestions) std::erase_if(s.claims, [](const auto& kv) { return !kv.second.started && !kv.second.busy; });
  return ending;
}

std::optional<std::string> mark_claim_ending(AppState& s, std::string_view identity) {
  auto it = s.claims.find(std::string(identity));
  if (it == s.claims.end() || !it->second.started || it->second.busy) return std::nullopt;
  it->second.busy = true;
  return it->first;
}

void claim_started(AppState& s, const std::string& identity, uint64_t now) {
  ClaimEntry& e = s.claims.at(identity);
  e.started = true;
  e.started_unix = now;
  s.unanswered_offers.erase(identity);
}

void suggestion_started(AppState& s, const std::string& identity, ClaimEntry started) {
  s.claims.at(identity) = std::move(started);
  s.unanswered_offers.erase(identity);
}

void start_refused(AppState& s, const std::string& identity, uint64_t now) {
  s.start_retry_at[identity] = now + START_RETRY_SECS;
}

void claim_ended(AppState& s, const std::string& identity, uint64_t now, bool mark_offered) {
  s.claims.erase(identity);
  if (mark_offered) s.offered_at[identity] = now;
}

void suggestion_dismissed(AppState& s, std::string_view identity, uint64_t now) {
  s.offered_at[std::string(identity)] = now;
  s.unanswered_offers.erase(std::string(identity));
}

}  // namespace qv
