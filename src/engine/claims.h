// The claims half of an observer pass: the candidate of the window in front,
// focus time, which suggestions are offered or claims marked for a start,
// which started claims end, and which entries and cached AI answers go.
// Everything runs under the state lock held by the pass; the server work the
// decisions lead to is spawned by the pass after it released the lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app_state.h"
#include "core/payloads.h"
#include "recognition/recognition.h"

namespace qv {

inline constexpr uint32_t START_FOCUS_SECS = 90;
inline constexpr uint32_t QUIET_CALL_FOCUS_SECS = 300;
inline constexpr uint64_t OFFER_REPEAT_SECS = 1800;
inline constexpr uint64_t STALE_CLAIM_SECS = 601;
inline constexpr size_t CLAIMS_KEPT = 16;
inline constexpr uint64_t AI_ANSWER_DROP_SECS = 14'401;
inline constexpr uint32_t TICK_FOCUS_SECS = 2;

struct Candidate {
  std::string identity;
  std::string label;
  std::string display_label;
  std::string kind;  // "task" or "label"
  std::string target;
  bool operator==(const Candidate&) const = default;
};

struct ClaimsInput {
  uint64_t now = 0;
  bool is_call = false;
  OnAir call_onair = OnAir::unknown;
  bool in_meeting = false;
  bool own_page = false;
  bool chat_app = false;
  std::optional<ClientMatch> match;
  std::optional<std::string> public_name;  // the match's name when its client is public
};

struct ClaimsOutcome {
  std::optional<Candidate> candidate;
  bool other_dropped = false;
  bool client_claim_running = false;
  bool meeting_claim_running = false;
  std::optional<ClaimEntry> entry;  // the candidate's entry after the step
  uint32_t focus_secs = 0;          // focus shown in the status
  std::optional<uint64_t> retry_left;  // seconds until a refused start is tried again
  std::vector<std::string> starts;     // identities marked for an automatic start
  std::vector<std::string> ends;       // identities marked to end as "moved-on"
  std::vector<std::pair<Suggestion, Suggestion>> suggestions;  // (observer copy, main copy)
};

Candidate private_candidate(const ClientMatch& m);
// (identity, last_seen) of the entries neither started nor busy.
std::vector<std::pair<std::string, uint64_t>> idle_suggestions(const AppState& s) REQUIRES(s.mutex);
// The rows for window "main": each claim named by its server label.
std::vector<ActiveClaim> copy_claim_rows(std::vector<ActiveClaim> rows);

ClaimsOutcome claims_step(AppState& s, const ClaimsInput& in) REQUIRES(s.mutex);
// The panel took the offers that the user has not answered away with the
// connection: each is made again once its window is in front.
void withdraw_unanswered_offers(AppState& s) REQUIRES(s.mutex);

}  // namespace qv
