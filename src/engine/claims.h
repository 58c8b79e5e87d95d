// The claims and offers: the claims half of an observer pass (the candidate
// of the window in front, focus time, which suggestions are offered or claims
// marked for a start, which started claims end, which entries and cached AI
// answers go), and the changes that the server's answers and the user's
// commands make to the entries. These are the only writers of AppState's
// claims, offered_at, unanswered_offers and start_retry_at; everything runs
// under the state lock, and the server work the changes lead to is spawned
// after it was released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/thread_annotations.h"
#include "core/app_state.h"
#include "core/payloads.h"
#include "recognition/recognition.h"

namespace qv {

inline constexpr uint32_t START_FOCUS_SECS = 90;
inline constexpr uint32_t QUIET_CALL_FOCUS_SECS = 300;
inline constexpr uint64_t OFFER_REPEAT_SECS = 1800;
inline constexpr uint64_t STALE_CLAIM_SECS = 601;
inline constexpr size_t CLAIMS_KEPT = 16;
inline constexpr uint32_t TICK_FOCUS_SECS = 2;
inline constexpr uint64_t START_RETRY_SECS = 120;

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

// ---- Changes around the requests to the server ----

// The entry of an identity, or none.
ClaimEntry* claim_entry(AppState& s, const std::string& identity) REQUIRES(s.mutex);
// Marks every started claim without a request in flight to end, and answers
// their identities; with drop_suggestions the entries not started go too.
std::vector<std::string> mark_live_claims_ending(AppState& s, bool drop_suggestions) REQUIRES(s.mutex);
// Marks a started claim to end; answers its identity, or none when it is
// not started or a request is in flight.
std::optional<std::string> mark_claim_ending(AppState& s, std::string_view identity) REQUIRES(s.mutex);
// A start that the server took: the claim runs from now, and its offer
// counts as answered. A suggestion's Start becomes its fresh entry.
void claim_started(AppState& s, const std::string& identity, uint64_t now) REQUIRES(s.mutex);
void suggestion_started(AppState& s, const std::string& identity, ClaimEntry started) REQUIRES(s.mutex);
// A start that the server refused: not tried again before START_RETRY_SECS.
void start_refused(AppState& s, const std::string& identity, uint64_t now) REQUIRES(s.mutex);
// An end, whatever the server said: the entry goes; an undone claim is not
// offered again for OFFER_REPEAT_SECS.
void claim_ended(AppState& s, const std::string& identity, uint64_t now, bool mark_offered) REQUIRES(s.mutex);
// The user dismissed a suggestion: not offered again for OFFER_REPEAT_SECS.
void suggestion_dismissed(AppState& s, std::string_view identity, uint64_t now) REQUIRES(s.mutex);

}  // namespace qv
