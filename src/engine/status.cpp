#include "engine/status.h"

#include "api/presence.h"
#include "core/decision_log.h"
#include "core/credentials.h"
#include "engine/engine.h"
#include "senses/bridge.h"
#include "viewer/service.h"
#include "base/text_format.h"

namespace qv {

std::string status_label(bool meeting_label, bool own_page, const std::optional<std::string>& public_name,
                         std::string_view app) {
  if (meeting_label) return public_name ? qv::format("In a meeting · {}", *public_name) : "In a meeting";
  if (own_page) return "In Quorvane";
  if (!public_name) return qv::format("In {}", app_label(app));
  return qv::format("Working on {}", *public_name);
}

void presence_tick(App app, AppState& s, std::string_view label, uint64_t now) {
  bool changed = label != s.last_presence_text;
  bool due = changed || (!label.empty() && time_since(now, s.last_presence_at) > PRESENCE_REPEAT_SECS);
  if (!due) return;
  s.last_presence_text = std::string(label);
  s.last_presence_at = now;
  Credentials c = credentials_of(s);
  if (!c.usable()) return;
  std::vector<std::string> task_ids, labels;
  if (!label.empty()) {
    for (const auto& [id, e] : s.claims) {
      if (!e.started || time_since(now, e.last_seen) > PRESENCE_LIVE_SECS) continue;
      if (e.kind == "task" && !e.target.empty())
        task_ids.push_back(e.target);
      else if (!e.label.empty())
        labels.push_back(e.label);
    }
  }
  spawn_report_presence(app, c, std::string(label), std::move(task_ids), std::move(labels));
}

std::string explanation(const AppState& s, const ExplainInput& in) {
  const WindowText& t = *in.text;
  const Recognition& r = *in.rec;
  const ClaimsOutcome& c = *in.claims;
  const uint32_t focus = c.entry ? c.entry->focus_secs : 0;
  if (t.own_page) return "Quorvane's own page: never claimed.";
  if (!r.match && t.chat_app) return "A chat or mail app: keeps work going, never starts it.";
  if (in.in_meeting) {
    if (in.call->meeting_claimed) return "In a meeting.";
    switch (in.call->call_onair) {
      case OnAir::off:
        return qv::format("A call, microphone and camera off: a meeting after {} min in front, {} s so far.", 5, focus);
      case OnAir::on:
        return qv::format("A call with the microphone or camera on: a meeting after {} s, {} s so far.",
                          START_FOCUS_SECS, focus);
      case OnAir::unknown:
        return qv::format("A call: a meeting after {} s, {} s so far.", START_FOCUS_SECS, focus);
    }
  }
  if (c.retry_left && *c.retry_left > 0)
    return qv::format("The last start was refused; trying again in {} s.", *c.retry_left);
  if (r.match) {
    std::string inner = c.entry && c.entry->started
                            ? std::string("Claimed.")
                            : qv::format("Starts after {} s of focus, {} s so far.", START_FOCUS_SECS, focus);
    if (r.match->source == MatchSource::address) return "An address listed for this client. " + inner;
    if (r.match->source == MatchSource::learned) return "A place it has learned. " + inner;
    return inner;
  }
  std::string why;
  if (c.other_dropped)
    why = "Nothing recognised; a client claim is already running, so no \"something else\".";
  else if (in.call->call_key && !in.call->is_call)
    why = "A call you stopped: not a meeting until it has been gone a few minutes.";
  else if (t.tool_window && !t.screen_text)
    why = "A tool window, matched by its title only: nothing recognised.";
  else if (s.settings.ai && r.ai_state == "pending")
    why = "Asked the AI which client this is.";
  else if (s.settings.ai && r.ai_state == "unclear")
    why = "The AI: not a client.";
  else if (s.settings.ai && in.now < s.ai_rest_until)
    why = "The AI is resting; keywords stand in: nothing recognised.";
  else if (s.settings.ai)
    why = "Nothing recognised.";
  else
    why = "Nothing recognised by keywords.";
  if (c.candidate && c.candidate->identity == OTHER_IDENTITY) {
    if (c.entry && c.entry->started)
      why += " Claimed as \"something else\".";
    else
      why += qv::format(" \"Something else\" starts after {} s, {} s so far.", START_FOCUS_SECS, focus);
  }
  return why;
}

std::string_view decision_kind_word(const std::optional<std::string>& identity) {
  if (!identity) return "nothing to claim";
  if (*identity == MEETING_IDENTITY) return "a meeting";
  if (*identity == OTHER_IDENTITY) return "something else";
  if (identity->starts_with(CLIENT_IDENTITY_PREFIX)) return "a client";
  return "a bucket";
}

void record_decision(Files& files, AppState& s, const Clock& clock, std::string_view kind_word, std::string_view why) {
  std::string line = qv::format("{} | {}", kind_word, why);
  if (line == s.last_decision) return;
  log_decision(files, s, clock, line);
  s.last_decision = std::move(line);
}

std::string match_label(const ClientMatch& m, bool is_private) {
  std::string label = "Working on " + m.space_name;
  if (m.task) label += " · " + m.task->task_label;
  if (is_private) label += " (private, kept off /now)";
  return label;
}

ObserverStatus base_status(const AppState& s, App app) {
  const Clock& clock = *app.clock;
  ObserverStatus st;
  const bool token_set = credentials_of(s).usable();
  st.observing = s.settings.observing;
  st.connected = token_set;
  st.auto_start = s.settings.auto_start;
  st.active = active_claims(s);
  st.bridge_seen = tab_age(clock);
  st.ocr = s.settings.ocr;
  st.ai = s.settings.ai;
  st.spaces = s.context.spaces.size();
  st.tasks = s.context.tasks.size();
  st.token_set = token_set;
  st.bridge_port_taken = BRIDGE_PORT_TAKEN.load();
  st.bridge = bridge_view(extension_version(clock));
  st.viewer = app.viewer->snapshot();
  st.ai_standing = s.context.ai;
  return st;
}

ObserverStatus main_copy(ObserverStatus st, bool private_match) {
  st.title.clear();
  if (private_match && st.match_label) st.match_label = "Working on a private space";
  st.active = copy_claim_rows(std::move(st.active));
  st.last_question.reset();
  return st;
}

}  // namespace qv
