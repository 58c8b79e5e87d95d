// The one server context held in the application state, replaced whole, and
// what is worked out from a context outside the state lock so that replacing
// it under the lock is only a swap. These are the only writers of AppState's
// context, context_preparation and context_generation.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/server_records.h"
#include "core/viewer_queue.h"

namespace qv {

struct PreparedContext;  // the matcher's index of a context (recognition/keywords.h)

using ContextDigest = std::array<uint8_t, 32>;

// SHA-256 of a length-prefixed form of every member of the spaces and tasks
// and of toolWindows: two contexts with the same digest differ at most in
// their AI standing.
ContextDigest context_digest(const ObserverContext& c);

// One piece per space, "{id}:{keywords,}|{addresses\n}|{never,}", sorted and
// joined by ";": the hints whose change makes earlier AI answers stale.
std::string context_signature(const std::vector<CtxSpace>& spaces);
// SHA-256 of context_signature: what a replacement compares.
ContextDigest signature_digest(const std::vector<CtxSpace>& spaces);

// What is worked out from one context, outside the state lock, and held
// beside it once installed. Immutable once shared.
struct ContextPreparation {
  ContextDigest digest{};     // context_digest
  ContextDigest signature{};  // signature_digest of its spaces
  // Without these the observer pass makes its own (a context installed with
  // nothing prepared).
  std::shared_ptr<const PreparedContext> index;  // the matcher's index
  SharedReference reference;                     // the viewer's reference set
};

// What a replacement took out of the state: the caller destroys it after it
// released the lock, so that tens of megabytes are not freed under it.
struct ReplacedContext {
  ObserverContext context;
  std::shared_ptr<const ContextPreparation> prepared;
};

// Whether the held context is one of this digest (the caller holds the lock).
bool holds_context(const AppState& s, const ContextDigest& digest) REQUIRES(s.mutex);

// Installs next with what was prepared from it (at least its digest; the
// caller holds the lock). A context equal to the held one changes nothing but
// the AI standing, which is taken: the generation, the index and the AI
// answers stay. Any other empties the AI answers when the hints changed and a
// context with spaces was held, swaps in next with its preparation and raises
// context_generation.
[[nodiscard]] ReplacedContext replace_context(AppState& s, ObserverContext next,
                                              std::shared_ptr<const ContextPreparation> prepared) REQUIRES(s.mutex);
// The same for a caller with nothing prepared: the digests are made here,
// under the lock, and the observer pass prepares the index itself.
void replace_context(AppState& s, ObserverContext next) REQUIRES(s.mutex);

// The AI allowance that a refused question brought: news about the held
// context that changes nothing else of it.
void take_ai_standing(AppState& s, AiStanding ai) REQUIRES(s.mutex);

}  // namespace qv
