// The application state: everything the running program knows and decides
// with, under one mutex that is always taken first. Also the small
// process-wide values that live beside it, each with its own lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "base/guarded.h"
#include "base/mutex.h"
#include "base/thread_annotations.h"
#include "core/records.h"
#include "core/server_records.h"
#include "core/settings.h"
#include "core/viewer_queue.h"

namespace qv {

struct ContextPreparation;  // core/held_context.h

// Claim identities: "meeting", "other", or "client:" + space id.
inline constexpr std::string_view MEETING_IDENTITY = "meeting";
inline constexpr std::string_view OTHER_IDENTITY = "other";
inline constexpr std::string_view CLIENT_IDENTITY_PREFIX = "client:";

// One suggestion (while not started) or claim (once started).
struct ClaimEntry {
  std::string label;          // names the claim on the server and in window "main"
  std::string display_label;  // shown in the local panel
  std::string kind;           // "task" or "label"
  std::string target;         // task id for "task", else the label
  uint64_t last_seen = 0;
  uint64_t started_unix = 0;
  uint32_t focus_secs = 0;
  bool started = false;
  bool busy = false;  // a start or end request is in flight
  bool operator==(const ClaimEntry&) const = default;
};

// An offer that the user has not answered: still shown, or taken away from
// the panel with the connection.
enum class UnansweredOffer { shown, withdrawn };

// The AI's answer about one window.
struct AiAnswer {
  struct Pending {
    bool operator==(const Pending&) const = default;
  };
  struct Client {
    std::string space_id;
    std::string space_name;
    bool operator==(const Client&) const = default;
  };
  struct Unclear {
    bool operator==(const Unclear&) const = default;
  };
  struct Task {
    std::string task_id;
    std::string task_label;
    bool operator==(const Task&) const = default;
  };

  std::vector<uint64_t> hashes;  // sorted, distinct, at most 256
  std::optional<Task> task;
  std::variant<Pending, Client, Unclear> answer;
  uint64_t at = 0;
  bool operator==(const AiAnswer&) const = default;
};

// The last question put to the AI about a window.
struct LastQuestion {
  uint64_t id = 0;
  uint64_t at_unix = 0;
  std::string app;
  std::string title;
  std::string url;
  std::string text;
  bool tool = false;
  std::string answer;  // "asking" until answered
  bool operator==(const LastQuestion&) const = default;
};

// Its lock (StateLock::mutex) guards every field; it is taken before any of
// the process-wide values' locks (base/guarded.h), never while one is held.
//
// Start-up fills the state before any thread sees it; after that each kind
// of state changes only through the functions of one file, and every other
// file reads it:
//   context, context_preparation, context_generation    core/held_context.h
//   ai_answers, last_question, question_seq, ai_rest_until, task_rest_until
//                                                        core/ai_answers.h
//   known_places, match_places, match_windows, user_corrections, places_dirty
//                                                        recognition/places.h
//   call_app, current_call_key, stopped_call, call_seen_at
//                                                        recognition/calls.h
//   viewer_asked, viewer_context_generation              recognition/recognition.h
//   claims, offered_at, unanswered_offers, start_retry_at
//                                                        engine/claims.h
//   journal, current_day, journal_saved_at               engine/day_journal.h
//   last_presence_text, last_presence_at, last_decision  engine/status.h
//   no_window_since                                      engine/tick.h
//   filed_days                                           api/filing.h
//   settings: the server and token api/context.h, the switches app/switches.h
struct AppState : StateLock {
  Settings settings GUARDED_BY(mutex);
  ObserverContext context GUARDED_BY(mutex);
  // What was prepared from context outside the lock (its digests, the
  // matcher's index, the viewer's reference set); replaced only with it
  // (core/held_context.h), none until the first replacement.
  std::shared_ptr<const ContextPreparation> context_preparation GUARDED_BY(mutex);
  std::unordered_map<std::string, ClaimEntry> claims GUARDED_BY(mutex);
  // When each identity was last offered, dismissed or undone: not offered
  // again for OFFER_REPEAT_SECS after that.
  std::unordered_map<std::string, uint64_t> offered_at GUARDED_BY(mutex);
  // The identities of offered_at whose time is an offer that the user has not
  // answered (by a start or a dismissal). For the window in front such an
  // offer holds back only its own repetition while it is shown.
  std::unordered_map<std::string, UnansweredOffer> unanswered_offers GUARDED_BY(mutex);
  std::string last_presence_text GUARDED_BY(mutex);
  std::string call_app GUARDED_BY(mutex);
  std::string current_call_key GUARDED_BY(mutex);
  // The call whose meeting claim the user stopped or undid, and when.
  std::optional<std::pair<std::string, uint64_t>> stopped_call GUARDED_BY(mutex);
  Journal journal GUARDED_BY(mutex);
  std::string current_day GUARDED_BY(mutex);
  FiledDays filed_days GUARDED_BY(mutex);
  std::filesystem::path data_dir GUARDED_BY(mutex);
  std::optional<ViewerSender> viewer_tx GUARDED_BY(mutex);
  std::unordered_set<std::string> viewer_asked GUARDED_BY(mutex);
  std::unordered_map<std::string, AiAnswer> ai_answers GUARDED_BY(mutex);
  std::optional<LastQuestion> last_question GUARDED_BY(mutex);
  Places known_places GUARDED_BY(mutex);
  std::unordered_map<std::string, std::string> match_places GUARDED_BY(mutex);  // client id -> place key
  Corrections user_corrections GUARDED_BY(mutex);
  // client id -> (app, title)
  std::unordered_map<std::string, std::pair<std::string, std::string>> match_windows GUARDED_BY(mutex);
  std::unordered_map<std::string, uint64_t> start_retry_at GUARDED_BY(mutex);
  std::string last_decision GUARDED_BY(mutex);

  uint64_t last_presence_at GUARDED_BY(mutex) = 0;
  uint64_t call_seen_at GUARDED_BY(mutex) = 0;
  uint64_t journal_saved_at GUARDED_BY(mutex) = 0;
  uint64_t context_generation GUARDED_BY(mutex) = 0;
  uint64_t viewer_context_generation GUARDED_BY(mutex) = 0;
  uint64_t ai_rest_until GUARDED_BY(mutex) = 0;
  uint64_t task_rest_until GUARDED_BY(mutex) = 0;
  uint64_t question_seq GUARDED_BY(mutex) = 0;
  uint64_t no_window_since GUARDED_BY(mutex) = 0;  // when the front window went missing; 0 while one is in front
  bool places_dirty GUARDED_BY(mutex) = false;
};

// What the update check found.
struct UpdateInfo {
  std::string version;
  std::string notes;
  bool operator==(const UpdateInfo&) const = default;
};

// A release that the feed offers: what the windows are told of it, where
// its package is, and the package's minisign signature.
struct Release {
  UpdateInfo info;
  std::string url;
  std::string signature;
  bool operator==(const Release&) const = default;
};

// The update found by the last check, empty until one is found.
struct PendingUpdate {
  Mutex mutex;
  std::optional<Release> update GUARDED_BY(mutex);
};

// The loopback port of the browser bridge.
inline constexpr uint16_t BRIDGE_PORT = 47615;

// Process-wide values outside the application state.
extern std::atomic<bool> TOKEN_REJECTED;                  // the server answered 401
extern Guarded<std::string> TOKEN_REFUSAL;                // its words then, for the panel
extern Guarded<std::optional<Versions>> LATEST_VERSIONS;  // the last versions answer
extern std::atomic<bool> BRIDGE_OBSERVING;                // the observing switch, as the bridge reports it
extern std::atomic<bool> BRIDGE_PORT_TAKEN;               // the bridge could not bind its port
extern std::atomic<uint64_t> BRIDGE_THROTTLED;            // reports refused by the rate limit

// The claims that are started and have no request in flight, in identity order.
std::vector<std::string> live_claim_ids(const AppState& s) REQUIRES(s.mutex);

// Places seen within this many seconds are kept at start-up.
inline constexpr uint64_t PLACE_KEEP_SECS = 5'184'000;
// Drops the places last seen more than PLACE_KEEP_SECS before now (a place in
// the future stays; with a clock before 1970 nothing is dropped).
void drop_old_places(Places& places, uint64_t now);

}  // namespace qv
