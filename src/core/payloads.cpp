#include "core/payloads.h"

#include <algorithm>
#include <cmath>

#include "core/services.h"
#include "core/shell.h"

namespace qv {

using oj = json::ordered_json;

namespace {

oj opt(const std::optional<std::string>& v) { return v ? oj(*v) : oj(nullptr); }
oj opt(const std::optional<uint64_t>& v) { return v ? oj(*v) : oj(nullptr); }
template <class T>
oj opt_record(const std::optional<T>& v) {
  return v ? json_of(*v) : oj(nullptr);
}

}  // namespace

oj json_of(const Permissions& v) {
  oj j = oj::object();
  j["supported"] = v.supported;
  j["accessibility"] = v.accessibility;
  j["screen"] = v.screen;
  return j;
}

oj json_of(const BridgeInfo& v) {
  oj j = oj::object();
  j["version"] = opt(v.version);
  j["latest"] = opt(v.latest);
  j["outdated"] = v.outdated;
  j["url"] = opt(v.url);
  return j;
}

oj json_of(const ActiveClaim& v) {
  oj j = oj::object();
  j["identity"] = v.identity;
  j["label"] = v.label;
  j["kind"] = v.kind;
  j["target"] = v.target;
  j["started_unix"] = v.started_unix;
  j["display_label"] = v.display_label;
  return j;
}

oj json_of(const Suggestion& v) {
  oj j = oj::object();
  j["identity"] = v.identity;
  j["label"] = v.label;
  j["kind"] = v.kind;
  j["target"] = v.target;
  j["focus_secs"] = v.focus_secs;
  return j;
}

oj json_of(const ClaimStarted& v) {
  oj j = oj::object();
  j["identity"] = v.identity;
  j["label"] = v.label;
  return j;
}

oj json_of(const ClaimEnded& v) {
  oj j = oj::object();
  j["label"] = v.label;
  j["reason"] = v.reason;
  return j;
}

oj json_of(const SpaceItem& v) {
  oj j = oj::object();
  j["id"] = v.id;
  j["name"] = v.name;
  return j;
}

oj json_of(const TaskItem& v) {
  oj j = oj::object();
  j["id"] = v.id;
  j["ref"] = v.ref;
  j["name"] = v.name;
  return j;
}

oj json_of(const LearnedPlaceRow& v) {
  oj j = oj::object();
  j["place"] = v.place;
  j["space_id"] = v.space_id;
  j["client"] = v.client;
  j["shared"] = v.shared;
  j["agreed"] = v.agreed;
  return j;
}

oj json_of(const CreatedTask& v) {
  oj j = oj::object();
  j["ref"] = v.ref;
  j["id"] = v.id;
  return j;
}

oj json_of(const UpdateInfo& v) {
  oj j = oj::object();
  j["version"] = v.version;
  j["notes"] = v.notes;
  return j;
}

oj json_of(const Stats& v) {
  oj j = oj::object();
  j["windows"] = v.windows;
  j["confident"] = v.confident;
  j["agree"] = v.agree;
  j["disagree"] = v.disagree;
  j["viewer_only"] = v.viewer_only;
  j["ai_only"] = v.ai_only;
  j["embed_ms"] = v.embed_ms;
  j["since_unix"] = v.since_unix;
  return j;
}

oj json_of(const ViewerSnapshot& v) {
  oj j = oj::object();
  j["model"] = v.model;
  j["detail"] = v.detail;
  j["stats"] = json_of(v.stats);
  return j;
}

oj json_of(const AiStanding& v) {
  oj j = oj::object();
  j["state"] = v.state;
  j["monthLeft"] = std::isfinite(v.month_left) ? oj(v.month_left) : oj(nullptr);
  j["resetsAt"] = v.resets_at;
  j["monthResetsAt"] = v.month_resets_at;
  return j;
}

oj json_of(const LastQuestion& v) {
  oj j = oj::object();
  j["id"] = v.id;
  j["at_unix"] = v.at_unix;
  j["app"] = v.app;
  j["title"] = v.title;
  j["url"] = v.url;
  j["text"] = v.text;
  j["tool"] = v.tool;
  j["answer"] = v.answer;
  return j;
}

oj json_of(const PanelState& v) {
  oj j = oj::object();
  j["server"] = v.server;
  j["token_set"] = v.token_set;
  j["observing"] = v.observing;
  j["auto"] = v.auto_start;
  j["spaces"] = v.spaces;
  j["tasks"] = v.tasks;
  j["active"] = json_of(v.active);
  j["ocr"] = v.ocr;
  j["ai"] = v.ai;
  j["bridge_key"] = v.bridge_key;
  j["bridge_port"] = v.bridge_port;
  j["bridge_seen"] = opt(v.bridge_seen);
  j["bridge_port_taken"] = v.bridge_port_taken;
  j["bridge_throttled"] = v.bridge_throttled;
  j["version"] = v.version;
  j["perms"] = json_of(v.perms);
  j["bridge"] = json_of(v.bridge);
  j["viewer"] = json_of(v.viewer);
  j["ai_standing"] = opt_record(v.ai_standing);
  return j;
}

oj json_of(const ObserverStatus& v) {
  oj j = oj::object();
  j["observing"] = v.observing;
  j["connected"] = v.connected;
  j["auto"] = v.auto_start;
  j["app"] = v.app;
  j["title"] = v.title;
  j["match_label"] = opt(v.match_label);
  j["focus_secs"] = v.focus_secs;
  j["idle"] = v.idle;
  j["active"] = json_of(v.active);
  j["bridge_seen"] = opt(v.bridge_seen);
  j["ocr"] = v.ocr;
  j["ai"] = v.ai;
  j["spaces"] = v.spaces;
  j["tasks"] = v.tasks;
  j["token_set"] = v.token_set;
  j["bridge_port_taken"] = v.bridge_port_taken;
  j["perms"] = json_of(v.perms);
  j["bridge"] = json_of(v.bridge);
  j["viewer"] = json_of(v.viewer);
  j["ai_standing"] = opt_record(v.ai_standing);
  j["why"] = v.why;
  j["last_question"] = opt_record(v.last_question);
  return j;
}

std::string compact(const oj& j) { return j.dump(-1, ' ', false, oj::error_handler_t::replace); }

bool version_lower(std::string_view a, std::string_view b) {
  auto parts = [](std::string_view s) {
    std::vector<uint64_t> out;
    size_t i = 0;
    while (i <= s.size()) {
      size_t dot = s.find('.', i);
      std::string_view piece = s.substr(i, dot == std::string_view::npos ? std::string_view::npos : dot - i);
      uint64_t v = 0;
      for (char c : piece) {
        if (c < '0' || c > '9') break;
        v = v * 10 + static_cast<uint64_t>(c - '0');
      }
      out.push_back(v);
      if (dot == std::string_view::npos) break;
      i = dot + 1;
    }
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  return pa < pb;
}

BridgeInfo bridge_view() {
  BridgeInfo b;
  std::optional<std::pair<std::string, uint64_t>> reported = extension_version();
  if (reported) b.version = reported->first;
  LATEST_VERSIONS.with([&](const std::optional<Versions>& v) {
    if (v) {
      b.latest = v->extension;
      b.url = v->extension_url;
    }
  });
  b.outdated = reported && b.latest && reported->second <= 45 && version_lower(reported->first, *b.latest);
  return b;
}

std::vector<ActiveClaim> active_claims(const AppState& s) {
  std::vector<ActiveClaim> rows;
  for (const auto& [id, c] : s.claims) {
    if (!c.started) continue;
    rows.push_back(ActiveClaim{id, c.label, c.kind, c.target, c.started_unix, c.display_label});
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const ActiveClaim& a, const ActiveClaim& b) { return a.started_unix < b.started_unix; });
  return rows;
}

PanelState panel_state(const AppState& s) {
  PanelState p;
  p.server = s.settings.server;
  p.token_set = !s.settings.token.empty() && !TOKEN_REJECTED.load();
  p.observing = s.settings.observing;
  p.auto_start = s.settings.auto_start;
  p.spaces = s.context.spaces.size();
  p.tasks = s.context.tasks.size();
  p.active = active_claims(s);
  p.ocr = s.settings.ocr;
  p.ai = s.settings.ai;
  p.bridge_key = s.settings.bridge_key;
  p.bridge_port = BRIDGE_PORT;
  p.bridge_seen = tab_age();
  p.bridge_port_taken = BRIDGE_PORT_TAKEN.load();
  p.bridge_throttled = BRIDGE_THROTTLED.load();
  p.version = std::string(APP_VERSION);
  p.perms = Permissions{};
  p.bridge = bridge_view();
  p.viewer = viewer_snapshot();
  p.ai_standing = s.context.ai;
  return p;
}

PanelState panel_state_for(std::string_view window, PanelState p) {
  if (window == OBSERVER_WINDOW) return p;
  p.bridge_key.clear();
  for (auto& row : p.active) row.display_label = row.label;
  return p;
}

}  // namespace qv
