// The JSON forms of everything the core sends to its two windows: command
// replies and obs:// event payloads, and the panel state built from the
// whole application state. Every writer gives compact JSON with keys in
// declared order and absent optional values written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/json_read.h"
#include "core/server_records.h"
#include "viewer/viewer_queue.h"

namespace qv {


struct Permissions {
  bool supported = false;
  bool accessibility = true;
  bool screen = true;
  bool operator==(const Permissions&) const = default;
};

struct BridgeInfo {
  std::optional<std::string> version;
  std::optional<std::string> latest;
  bool outdated = false;
  std::optional<std::string> url;
  bool operator==(const BridgeInfo&) const = default;
};

struct ActiveClaim {
  std::string identity;
  std::string label;
  std::string kind;
  std::string target;
  uint64_t started_unix = 0;
  std::string display_label;
  bool operator==(const ActiveClaim&) const = default;
};

struct Suggestion {
  std::string identity;
  std::string label;
  std::string kind;
  std::string target;
  uint32_t focus_secs = 0;
  bool operator==(const Suggestion&) const = default;
};

struct ClaimStarted {
  std::string identity;
  std::string label;
};

struct ClaimEnded {
  std::string label;
  std::string reason;
};

struct SpaceItem {
  std::string id;
  std::string name;
};

struct TaskItem {
  std::string id;
  std::string ref;
  std::string name;
};

struct CreatedTask {
  std::string ref;
  std::string id;
};

struct PanelState {
  std::string server;
  bool token_set = false;
  bool observing = false;
  bool auto_start = false;  // key "auto"
  uint64_t spaces = 0;
  uint64_t tasks = 0;
  std::vector<ActiveClaim> active;
  bool ocr = false;
  bool ai = false;
  std::string bridge_key;
  uint32_t bridge_port = BRIDGE_PORT;
  std::optional<uint64_t> bridge_seen;
  bool bridge_port_taken = false;
  uint64_t bridge_throttled = 0;
  std::string version;
  Permissions perms;
  BridgeInfo bridge;
  ViewerSnapshot viewer;
  std::optional<AiStanding> ai_standing;
};

// The live status of every tick.
struct ObserverStatus {
  bool observing = false;
  bool connected = false;
  bool auto_start = false;  // key "auto"
  std::string app;
  std::string title;
  std::optional<std::string> match_label;
  uint32_t focus_secs = 0;
  bool idle = false;
  std::vector<ActiveClaim> active;
  std::optional<uint64_t> bridge_seen;
  bool ocr = false;
  bool ai = false;
  uint64_t spaces = 0;
  uint64_t tasks = 0;
  bool token_set = false;
  bool bridge_port_taken = false;
  Permissions perms;
  BridgeInfo bridge;
  ViewerSnapshot viewer;
  std::optional<AiStanding> ai_standing;
  std::string why;
  std::optional<LastQuestion> last_question;
};

// The writers. json(x) gives the value; compact(x) its text.
json::ordered_json json_of(const Permissions& v);
json::ordered_json json_of(const BridgeInfo& v);
json::ordered_json json_of(const ActiveClaim& v);
json::ordered_json json_of(const Suggestion& v);
json::ordered_json json_of(const ClaimStarted& v);
json::ordered_json json_of(const ClaimEnded& v);
json::ordered_json json_of(const SpaceItem& v);
json::ordered_json json_of(const TaskItem& v);
json::ordered_json json_of(const LearnedPlaceRow& v);
json::ordered_json json_of(const CreatedTask& v);
json::ordered_json json_of(const UpdateInfo& v);
json::ordered_json json_of(const Stats& v);
json::ordered_json json_of(const ViewerSnapshot& v);
json::ordered_json json_of(const AiStanding& v);
json::ordered_json json_of(const LastQuestion& v);
json::ordered_json json_of(const PanelState& v);
json::ordered_json json_of(const ObserverStatus& v);
template <class T>
json::ordered_json json_of(const std::vector<T>& v) {
  json::ordered_json a = json::ordered_json::array();
  for (const auto& x : v) a.push_back(json_of(x));
  return a;
}

// Compact text; text that is not valid UTF-8 is written with replacement
// characters rather than failing.
std::string compact(const json::ordered_json& j);
template <class T>
std::string compact_of(const T& v) {
  return compact(json_of(v));
}

// The extension's side of the panel: what it reported over the bridge and
// what the server announced.
BridgeInfo bridge_view();

// The started claims, oldest first (a stable sort of the claims map).
std::vector<ActiveClaim> active_claims(const AppState& s);

// The panel state; the caller holds the state lock.
PanelState panel_state(const AppState& s);

// The copy of a panel state for the calling window. Every window but
// "observer" is remote: it gets no bridge key, and each claim row names the
// claim by its server label, never by the local label that may carry a
// private client's name.
PanelState panel_state_for(std::string_view window, PanelState p);

// Compares dotted version numbers element by element (a missing element
// counts as 0): true when a is lower than b.
bool version_lower(std::string_view a, std::string_view b);

}  // namespace qv
