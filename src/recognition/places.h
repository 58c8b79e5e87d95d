// Learned places: what the server's AI said about each place key, the rule
// that makes a place recognise its client alone, and the rows of the
// learned_places command. Callers hold the AppState lock.
//
// The functions on AppState below are the only writers of its known_places,
// match_places, match_windows, user_corrections and places_dirty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.h"
#include "base/json_read.h"
#include "base/thread_annotations.h"
#include "core/app_state.h"
#include "core/records.h"
#include "core/server_records.h"

namespace qv {

inline constexpr double PLACE_SURE_MIN = 0.9;
inline constexpr size_t PLACES_MAX = 2000;

// One AI answer as the places learn from it: a client (space id and the
// answer's sureness, when it gave one), or no client (none).
struct PlaceClient {
  std::string space_id;
  std::optional<double> sure;
};
using PlaceAnswer = std::optional<PlaceClient>;

// Not mixed, agreed at least 2 and at least 3 times unsure (counted in 64
// bits, so no stored count can overflow the rule).
bool is_learned(const Place& p);

// Teaches one place from one answer; keeps at most PLACES_MAX places.
void learn_place(Places& places, std::string_view key, const PlaceAnswer& answer, uint64_t now);

struct SortedPlaceRow {
  LearnedPlaceRow row;
  uint64_t sort_key = 0;  // the place's last_at
};

// The row of one place, or none when its client is not in the held context.
std::optional<LearnedPlaceRow> learned_place_row(std::string_view key, const Place& place,
                                                 const ObserverContext& context);
// Every learned place whose client is held, in no particular order.
std::vector<SortedPlaceRow> learned_place_rows(const Places& places, const ObserverContext& context);

// ---- The places in the state ----

// The window and place a client was last recognised in, for the user's undo.
void remember_match(AppState& s, const std::string& space_id, std::string app, std::string title,
                    const std::optional<std::string>& place) REQUIRES(s.mutex);
// Teaches a place from an AI answer; the places are saved with the journal.
void teach_place(AppState& s, std::string_view key, const PlaceAnswer& answer, uint64_t now) REQUIRES(s.mutex);
// The day the AI was last asked to confirm a learned place.
void mark_place_checked(AppState& s, const std::string& key, std::string_view day) REQUIRES(s.mutex);
// A place that no longer recognises a client alone, saved at once.
void forget_place(Files& files, AppState& s, std::string_view key, uint64_t now) REQUIRES(s.mutex);
// The user's undo of a claim for a client: a correction for the AI's next
// questions (a public client's only) and the client's last place forgotten;
// whatever changed is saved at once.
void correct_client(Files& files, AppState& s, const std::string& client, uint64_t now) REQUIRES(s.mutex);
// Saves the places when anything was learned since the last save.
void save_learned_places(Files& files, AppState& s) REQUIRES(s.mutex);

}  // namespace qv
