#include "recognition/calls.h"

#include <algorithm>

#include "base/text_format.h"
#include "recognition/text_forms.h"
#include "recognition/outside_names.h"

namespace qv {

namespace {

bool lower_letters(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool is_meeting_code(std::string_view w) {
  size_t a = w.find('-');
  if (a == std::string_view::npos) return false;
  size_t b = w.find('-', a + 1);
  if (b == std::string_view::npos || w.find('-', b + 1) != std::string_view::npos) return false;
  std::string_view p0 = w.substr(0, a), p1 = w.substr(a + 1, b - a - 1), p2 = w.substr(b + 1);
  return p0.size() == 3 && p1.size() == 4 && p2.size() == 3 && lower_letters(p0) && lower_letters(p1) &&
         lower_letters(p2);
}

std::string with_slash(std::string_view host, std::string_view path) { return format("{}{}", host, path); }

}  // namespace

bool is_meet_title(std::string_view app, std::string_view t) {
  if (!is_browser(app) || !contains(t, "meet")) return false;
  if (t.starts_with("meet - ") || t.starts_with("meet \u2013 ") || t.starts_with("meet \u2014 ")) return true;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    bool boundary = i == t.size() || !((t[i] >= 'a' && t[i] <= 'z') || (t[i] >= 'A' && t[i] <= 'Z') || t[i] == '-');
    if (!boundary) continue;
    if (is_meeting_code(t.substr(start, i - start))) return true;
    start = i + 1;
  }
  return false;
}

bool is_call_url(std::string_view u, std::string_view t) {
  std::string meet = with_slash(GOOGLE_MEET_HOST, "/");
  if (size_t p = u.find(meet); p != std::string_view::npos) {
    std::string_view after = u.substr(p + meet.size());
    after = after.substr(0, std::min(after.find(meet), after.size()));
    if (after.size() > 9) return true;
  }
  if (contains(u, with_slash(ZOOM_HOST, "/j/")) || contains(u, with_slash(ZOOM_HOST, "/wc/"))) return true;
  if (contains(u, TEAMS_HOST) && (contains(u, "meetup-join") || contains(u, "/conversations/"))) return true;
  if (contains(u, with_slash(WHEREBY_HOST, "/"))) return true;
  if (contains(u, GATHER_APP_HOST)) return true;
  if (contains(u, with_slash(JITSI_HOST, "/"))) return true;
  if (contains(u, SLACK_APP_HOST) && contains(t, "huddle")) return true;
  return false;
}

std::optional<std::string> call_key(std::string_view app, std::string_view title, std::string_view url) {
  std::string a = lower_text(app);
  std::string t = lower_text(title);
  std::string u = lower_text(url);
  bool call = is_meet_title(a, t);
  for (size_t i = 0; !call && i < CALL_APP_RULES.size(); ++i) {
    const auto& rule = CALL_APP_RULES[i];
    if (!contains(a, rule.app_piece)) continue;
    for (auto piece : rule.title_pieces)
      if (!piece.empty() && contains(t, piece)) call = true;
  }
  if (!call && !u.empty()) call = is_call_url(u, t);
  if (!call) return std::nullopt;
  return format("{}|{}", a, lower_text(trim_unicode(title)));
}

CallPass call_pass(AppState& s, const std::optional<Sample>& sample, std::string_view url, uint64_t now,
                   const OnAirFn& onair) {
  CallPass c;
  if (sample) c.call_key = call_key(sample->app, sample->title, url);
  c.is_call = c.call_key.has_value();

  if (s.stopped_call) {
    if (c.call_key && *c.call_key == s.stopped_call->first) {
      c.is_call = false;
      s.stopped_call->second = now;
    } else if (c.call_key) {
      s.stopped_call.reset();
    } else {
      uint64_t away = now > s.stopped_call->second ? now - s.stopped_call->second : 0;
      if (away > STOPPED_CALL_SECS) s.stopped_call.reset();
    }
  }

  auto meeting = s.claims.find(std::string(MEETING_IDENTITY));
  c.meeting_claimed = meeting != s.claims.end() && (meeting->second.started || meeting->second.busy);
  auto ask = [&](const std::string& app) { return onair ? onair(app, now) : OnAir::unknown; };
  if (c.is_call) {
    c.call_onair = ask(sample->app);
    c.idle_long = c.meeting_claimed || c.call_onair != OnAir::off;
  } else if (c.meeting_claimed) {
    c.call_onair = ask(s.call_app);
    c.idle_long = c.call_onair == OnAir::on;
  } else {
    c.call_onair = OnAir::unknown;
    c.idle_long = false;
  }
  return c;
}

MeetingState meeting_state(AppState& s, const CallPass& call, std::string_view app, uint64_t now) {
  MeetingState m;
  if (call.is_call) {
    s.call_seen_at = now;
    s.call_app = std::string(app);
    s.current_call_key = call.call_key.value_or("");
    m.in_meeting = true;
    m.meeting_label = call.meeting_claimed || call.call_onair != OnAir::off;
    return m;
  }
  if (call.meeting_claimed && s.call_seen_at != 0) {
    uint64_t gone = now > s.call_seen_at ? now - s.call_seen_at : 0;
    uint64_t limit = call.call_onair == OnAir::on ? 10801 : call.call_onair == OnAir::unknown ? 601 : 241;
    m.in_meeting = gone < limit;
  }
  m.meeting_label = m.in_meeting;
  return m;
}

void meeting_claim_stopped(AppState& s, uint64_t now) {
  if (!s.current_call_key.empty()) s.stopped_call = std::pair{s.current_call_key, now};
  s.call_seen_at = 0;
}

}  // namespace qv
