#include "core/payloads.h"

#include <algorithm>
#include <charconv>

#include "core/credentials.h"
#include "base/shell.h"
#include "base/unicode.h"

namespace qv {

using oj = json::ordered_json;


std::vector<uint64_t> parse_version(std::string_view text) {
  std::vector<uint64_t> out;
  size_t i = 0;
  for (;;) {
    size_t dot = text.find('.', i);
    std::string_view piece = trim_unicode(text.substr(i, dot == std::string_view::npos ? dot : dot - i));
    if (piece.starts_with('+')) piece.remove_prefix(1);
    uint64_t v = 0;
    const char* end = piece.data() + piece.size();
    auto [stop, ec] = std::from_chars(piece.data(), end, v);  // digits only: from_chars takes no sign here
    out.push_back(!piece.empty() && ec == std::errc() && stop == end ? v : 0);
    if (dot == std::string_view::npos) break;
    i = dot + 1;
  }
  return out;
}

bool version_lower(std::string_view a, std::string_view b) {
  auto pa = parse_version(a), pb = parse_version(b);
  size_t n = std::max(pa.size(), pb.size());
  pa.resize(n, 0);
  pb.resize(n, 0);
  return pa < pb;
}

BridgeInfo bridge_view(const std::optional<std::pair<std::string, uint64_t>>& reported) {
  BridgeInfo b;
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

PanelState panel_state(const AppState& s, const LiveViews& live) {
  PanelState p;
  p.server = s.settings.server;
  p.token_set = credentials_of(s).usable();
  p.observing = s.settings.observing;
  p.auto_start = s.settings.auto_start;
  p.spaces = s.context.spaces.size();
  p.tasks = s.context.tasks.size();
  p.active = active_claims(s);
  p.ocr = s.settings.ocr;
  p.ai = s.settings.ai;
  p.bridge_key = s.settings.bridge_key;
  p.bridge_port = BRIDGE_PORT;
  p.bridge_seen = live.bridge_seen;
  p.bridge_port_taken = BRIDGE_PORT_TAKEN.load();
  p.bridge_throttled = BRIDGE_THROTTLED.load();
  p.version = std::string(APP_VERSION);
  p.perms = Permissions{};
  p.bridge = bridge_view(live.extension);
  p.viewer = live.viewer;
  p.ai_standing = s.context.ai;
  if (!s.settings.token.empty() && TOKEN_REJECTED.load()) p.token_error = TOKEN_REFUSAL.get();
  return p;
}

bool is_local_window(std::string_view window) { return window == OBSERVER_WINDOW; }

PanelState panel_state_for(std::string_view window, PanelState p) {
  if (is_local_window(window)) return p;
  p.bridge_key.clear();
  for (auto& row : p.active) row.display_label = row.label;
  return p;
}

std::string panel_state_json(const AppState& s, const LiveViews& live, std::string_view window) {
  return compact_of(panel_state_for(window, panel_state(s, live)));
}

}  // namespace qv
