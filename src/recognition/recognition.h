// The recognition cascade of one observer pass: which client the window in
// front belongs to (listed address, task reference, client name, learned
// place, cached AI answer, the server's AI, keywords), the viewer's requests,
// and the AI questions to ask. The caller holds the AppState lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app.h"
#include "core/app_state.h"
#include "core/held_context.h"
#include "recognition/ai_asks.h"
#include "recognition/answers.h"
#include "recognition/keywords.h"
#include "recognition/sense_records.h"
#include "recognition/window_text.h"
#include "core/viewer_queue.h"

namespace qv {

inline constexpr size_t VIEWER_ASKED_MAX = 400;
inline constexpr size_t WINDOW_KEY_TITLE_CHARS = 80;
inline constexpr size_t NAME_MATCH_MIN_BYTES = 6;
inline constexpr uint64_t TASK_REST_DEFAULT_SECS = 600;
inline constexpr uint64_t TASK_REST_MIN_SECS = 60;
inline constexpr uint64_t TASK_REST_MAX_SECS = 93'600;

enum class MatchSource { address, task_ref, name, learned, keywords, ai };
std::string_view match_source_name(MatchSource s);

// The client one pass recognised.
struct ClientMatch {
  std::string space_id;
  std::string space_name;
  std::optional<AiAnswer::Task> task;  // only ever from the AI
  MatchSource source = MatchSource::keywords;
  bool operator==(const ClientMatch&) const = default;
};

// A keyword hit good enough to claim: its space (id, name).
std::optional<std::pair<std::string, std::string>> keyword_claim(const std::optional<KeywordHit>& hit,
                                                                 const std::vector<CtxSpace>& spaces);


// The app trimmed, its first character upper-cased; "somewhere" when empty.
std::string app_label(std::string_view app);
// "{app}|{host}" for a tab with a host, else "{app}|{title words, 80 chars}".
std::string window_key(std::string_view app, std::string_view tab_url, std::string_view title);

// ---- Viewer requests ----

ReferenceRequest viewer_reference(const ObserverContext& context);
JudgeRequest viewer_judge(std::string_view key, std::string_view display_title, std::string_view tab_url,
                          std::string_view ocr);

// ---- The cascade ----

// Everything a context needs before it can be held that grows with the
// workspace: its digests, the matcher's index and the viewer's reference set.
// Made outside the state lock (digest is context_digest of c).
std::shared_ptr<const ContextPreparation> prepare_context(const ObserverContext& c, const ContextDigest& digest);

// The matcher's index of the held context for the observer thread: the one
// prepared beside it, or, for a context installed with nothing prepared, one
// made here once per replacement. The observer thread keeps one across passes.
class RecognitionCache {
 public:
  // The caller holds the state lock; the index lives as long as the hold.
  const PreparedContext& prepared(const AppState& s) REQUIRES(s.mutex);
  const PreparedContext& prepared(const ObserverContext& context, uint64_t generation);
  // How many times a context was prepared (for tests and the benchmark).
  uint64_t preparations() const { return preparations_; }

 private:
  std::unique_ptr<PreparedContext> prepared_;
  uint64_t generation_ = 0;
  size_t spaces_ = 0;
  size_t tasks_ = 0;
  uint64_t preparations_ = 0;
};

struct RecognitionInput {
  std::optional<Sample> sample;          // the window in front
  std::optional<TabReport> recent_tab;   // the bridge's fresh report, if any
  std::optional<std::string> ocr_head;   // fresh screen text of the same app: its start
  std::optional<std::string> ocr_tail;   // and its end
  uint64_t now = 0;
  // Whether the viewer already has a verdict for a window key.
  std::function<bool(const std::string& key)> has_verdict;
};

struct Recognition {
  WindowText text;
  std::optional<KeywordHit> keywords;  // of the window text
  std::string display_title;
  std::string tab_url;
  std::string window_key;
  std::optional<std::string> place;
  std::string today;
  std::optional<ClientMatch> learned;
  bool learned_only = false;
  bool needs_check = false;
  std::vector<uint64_t> hashes;
  std::string ai_state = "none";  // "none", "client", "pending" or "unclear"
  std::optional<ClientMatch> direct;
  std::optional<ClientMatch> match;
  // The match's client name when it may be shown beyond this machine's panel:
  // none for a private client or one that is not held.
  std::optional<std::string> public_name;
  std::vector<AiAsk> asks;  // for the tick to spawn
};

// One pass of recognition for the window in front (in.sample must be set).
// Marks the AI answers it asks for (core/ai_answers.h) and what it learns of
// places (recognition/places.h); the only writer of viewer_asked and
// viewer_context_generation.
Recognition recognize(AppState& s, RecognitionCache& cache, const RecognitionInput& in) REQUIRES(s.mutex);

// The public name of a match: its held, non-private space's name.
std::optional<std::string> public_name(const ObserverContext& context, const ClientMatch& m);

// After a refused task question: rests task questions and keeps the AI
// standing the refusal carried. Takes the state lock itself.
void apply_task_refusal(App app, std::optional<uint64_t> retry_after, const std::optional<RefusalBody>& body)
    EXCLUDES(app.state->mutex);
void apply_task_refusal(AppState& s, uint64_t now, std::optional<uint64_t> retry_after,
                        const std::optional<RefusalBody>& body) REQUIRES(s.mutex);

}  // namespace qv
