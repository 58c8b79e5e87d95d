// The JSON forms of everything the core sends to its two windows: command
// replies and obs:// event payloads, and the panel state built from the
// whole application state. Every writer gives compact JSON with keys in
// declared order and absent optional values written as null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "base/json_read.h"
#include "core/server_records.h"
#include "core/viewer_queue.h"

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
  // Why the stored token is not usable when the server refused it (its own
  // words); empty otherwise.
  std::string token_error;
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

// The JSON value of any payload record (or list of them), keys in declared
// order, absent optional values as null.
template <class T>
json::ordered_json json_of(const T& v) {
  return json::to_json(v);
}

// Compact text; text that is not valid UTF-8 is written with replacement
// characters rather than failing.
template <class T>
std::string compact_of(const T& v) {
  return compact_json(json_of(v));
}

// What the panel shows from outside the application state: the bridge's last
// report and the viewer (read by api/context.h's live_views).
struct LiveViews {
  std::optional<uint64_t> bridge_seen;                        // seconds since the last tab report
  std::optional<std::pair<std::string, uint64_t>> extension;  // reported version, and its age
  ViewerSnapshot viewer;
};

// The extension's side of the panel: what it reported over the bridge and
// what the server announced.
BridgeInfo bridge_view(const std::optional<std::pair<std::string, uint64_t>>& reported);

// The started claims, oldest first (a stable sort of the claims map).
std::vector<ActiveClaim> active_claims(const AppState& s) REQUIRES(s.mutex);

// The panel state; the caller holds the state lock.
PanelState panel_state(const AppState& s, const LiveViews& live) REQUIRES(s.mutex);

// Only the window labelled exactly "observer" is local; every other window is
// remote and never sees the bridge key.
bool is_local_window(std::string_view window);

// The copy of a panel state for the calling window. A remote window gets no
// bridge key, and each claim row names the claim by its server label, never
// by the local label that may carry a private client's name.
PanelState panel_state_for(std::string_view window, PanelState p);

// The compact panel state as window may see it; the caller holds the lock.
std::string panel_state_json(const AppState& s, const LiveViews& live, std::string_view window) REQUIRES(s.mutex);

// The numbers of a dotted version text: each piece trimmed of white space and
// read as an unsigned decimal (an optional leading "+", digits only, no
// overflow); a piece that does not read counts 0.
std::vector<uint64_t> parse_version(std::string_view text);

// Compares dotted version numbers element by element (a missing element
// counts as 0): true when a is lower than b.
bool version_lower(std::string_view a, std::string_view b);

}  // namespace qv

// The JSON forms of the payloads, keys in the order the windows read them.
namespace qv::json {

template <>
struct Record<Permissions> {
  static constexpr std::string_view name = "struct Permissions";
  static constexpr std::array fields{
      field<&Permissions::supported>("supported", Presence::defaulted),
      field<&Permissions::accessibility>("accessibility", Presence::defaulted),
      field<&Permissions::screen>("screen", Presence::defaulted),
  };
};

template <>
struct Record<BridgeInfo> {
  static constexpr std::string_view name = "struct BridgeInfo";
  static constexpr std::array fields{
      field<&BridgeInfo::version>("version", Presence::defaulted),
      field<&BridgeInfo::latest>("latest", Presence::defaulted),
      field<&BridgeInfo::outdated>("outdated", Presence::defaulted),
      field<&BridgeInfo::url>("url", Presence::defaulted),
  };
};

template <>
struct Record<ActiveClaim> {
  static constexpr std::string_view name = "struct ActiveClaim";
  static constexpr std::array fields{
      field<&ActiveClaim::identity>("identity", Presence::defaulted),
      field<&ActiveClaim::label>("label", Presence::defaulted),
      field<&ActiveClaim::kind>("kind", Presence::defaulted),
      field<&ActiveClaim::target>("target", Presence::defaulted),
      field<&ActiveClaim::started_unix>("started_unix", Presence::defaulted),
      field<&ActiveClaim::display_label>("display_label", Presence::defaulted),
  };
};

template <>
struct Record<Suggestion> {
  static constexpr std::string_view name = "struct Suggestion";
  static constexpr std::array fields{
      field<&Suggestion::identity>("identity", Presence::defaulted),
      field<&Suggestion::label>("label", Presence::defaulted),
      field<&Suggestion::kind>("kind", Presence::defaulted),
      field<&Suggestion::target>("target", Presence::defaulted),
      field<&Suggestion::focus_secs>("focus_secs", Presence::defaulted),
  };
};

template <>
struct Record<ClaimStarted> {
  static constexpr std::string_view name = "struct ClaimStarted";
  static constexpr std::array fields{
      field<&ClaimStarted::identity>("identity", Presence::defaulted),
      field<&ClaimStarted::label>("label", Presence::defaulted),
  };
};

template <>
struct Record<ClaimEnded> {
  static constexpr std::string_view name = "struct ClaimEnded";
  static constexpr std::array fields{
      field<&ClaimEnded::label>("label", Presence::defaulted),
      field<&ClaimEnded::reason>("reason", Presence::defaulted),
  };
};

template <>
struct Record<SpaceItem> {
  static constexpr std::string_view name = "struct SpaceItem";
  static constexpr std::array fields{
      field<&SpaceItem::id>("id", Presence::defaulted),
      field<&SpaceItem::name>("name", Presence::defaulted),
  };
};

template <>
struct Record<TaskItem> {
  static constexpr std::string_view name = "struct TaskItem";
  static constexpr std::array fields{
      field<&TaskItem::id>("id", Presence::defaulted),
      field<&TaskItem::ref>("ref", Presence::defaulted),
      field<&TaskItem::name>("name", Presence::defaulted),
  };
};

template <>
struct Record<CreatedTask> {
  static constexpr std::string_view name = "struct CreatedTask";
  static constexpr std::array fields{
      field<&CreatedTask::ref>("ref", Presence::defaulted),
      field<&CreatedTask::id>("id", Presence::defaulted),
  };
};

template <>
struct Record<UpdateInfo> {
  static constexpr std::string_view name = "struct UpdateInfo";
  static constexpr std::array fields{
      field<&UpdateInfo::version>("version", Presence::defaulted),
      field<&UpdateInfo::notes>("notes", Presence::defaulted),
  };
};

template <>
struct Record<ViewerSnapshot> {
  static constexpr std::string_view name = "struct ViewerSnapshot";
  static constexpr std::array fields{
      field<&ViewerSnapshot::model>("model", Presence::defaulted),
      field<&ViewerSnapshot::detail>("detail", Presence::defaulted),
      field<&ViewerSnapshot::stats>("stats", Presence::defaulted),
  };
};

template <>
struct Record<LastQuestion> {
  static constexpr std::string_view name = "struct LastQuestion";
  static constexpr std::array fields{
      field<&LastQuestion::id>("id", Presence::defaulted),
      field<&LastQuestion::at_unix>("at_unix", Presence::defaulted),
      field<&LastQuestion::app>("app", Presence::defaulted),
      field<&LastQuestion::title>("title", Presence::defaulted),
      field<&LastQuestion::url>("url", Presence::defaulted),
      field<&LastQuestion::text>("text", Presence::defaulted),
      field<&LastQuestion::tool>("tool", Presence::defaulted),
      field<&LastQuestion::answer>("answer", Presence::defaulted),
  };
};

template <>
struct Record<PanelState> {
  static constexpr std::string_view name = "struct PanelState";
  static constexpr std::array fields{
      field<&PanelState::server>("server", Presence::defaulted),
      field<&PanelState::token_set>("token_set", Presence::defaulted),
      field<&PanelState::observing>("observing", Presence::defaulted),
      field<&PanelState::auto_start>("auto", Presence::defaulted),
      field<&PanelState::spaces>("spaces", Presence::defaulted),
      field<&PanelState::tasks>("tasks", Presence::defaulted),
      field<&PanelState::active>("active", Presence::defaulted),
      field<&PanelState::ocr>("ocr", Presence::defaulted),
      field<&PanelState::ai>("ai", Presence::defaulted),
      field<&PanelState::bridge_key>("bridge_key", Presence::defaulted),
      field<&PanelState::bridge_port>("bridge_port", Presence::defaulted),
      field<&PanelState::bridge_seen>("bridge_seen", Presence::defaulted),
      field<&PanelState::bridge_port_taken>("bridge_port_taken", Presence::defaulted),
      field<&PanelState::bridge_throttled>("bridge_throttled", Presence::defaulted),
      field<&PanelState::version>("version", Presence::defaulted),
      field<&PanelState::perms>("perms", Presence::defaulted),
      field<&PanelState::bridge>("bridge", Presence::defaulted),
      field<&PanelState::viewer>("viewer", Presence::defaulted),
      field<&PanelState::ai_standing>("ai_standing", Presence::defaulted),
      field<&PanelState::token_error>("token_error", Presence::defaulted),
  };
};

template <>
struct Record<ObserverStatus> {
  static constexpr std::string_view name = "struct ObserverStatus";
  static constexpr std::array fields{
      field<&ObserverStatus::observing>("observing", Presence::defaulted),
      field<&ObserverStatus::connected>("connected", Presence::defaulted),
      field<&ObserverStatus::auto_start>("auto", Presence::defaulted),
      field<&ObserverStatus::app>("app", Presence::defaulted),
      field<&ObserverStatus::title>("title", Presence::defaulted),
      field<&ObserverStatus::match_label>("match_label", Presence::defaulted),
      field<&ObserverStatus::focus_secs>("focus_secs", Presence::defaulted),
      field<&ObserverStatus::idle>("idle", Presence::defaulted),
      field<&ObserverStatus::active>("active", Presence::defaulted),
      field<&ObserverStatus::bridge_seen>("bridge_seen", Presence::defaulted),
      field<&ObserverStatus::ocr>("ocr", Presence::defaulted),
      field<&ObserverStatus::ai>("ai", Presence::defaulted),
      field<&ObserverStatus::spaces>("spaces", Presence::defaulted),
      field<&ObserverStatus::tasks>("tasks", Presence::defaulted),
      field<&ObserverStatus::token_set>("token_set", Presence::defaulted),
      field<&ObserverStatus::bridge_port_taken>("bridge_port_taken", Presence::defaulted),
      field<&ObserverStatus::perms>("perms", Presence::defaulted),
      field<&ObserverStatus::bridge>("bridge", Presence::defaulted),
      field<&ObserverStatus::viewer>("viewer", Presence::defaulted),
      field<&ObserverStatus::ai_standing>("ai_standing", Presence::defaulted),
      field<&ObserverStatus::why>("why", Presence::defaulted),
      field<&ObserverStatus::last_question>("last_question", Presence::defaulted),
  };
};

}  // namespace qv::json
