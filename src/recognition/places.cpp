#include "recognition/places.h"

#include <algorithm>
#include <limits>

#include "core/day_files.h"
#include "recognition/addresses.h"
#include "recognition/text_forms.h"

namespace qv {

namespace {

void add_one(uint32_t& count) {
  if (count < std::numeric_limits<uint32_t>::max()) ++count;
}

}  // namespace

bool is_learned(const Place& p) {
  uint64_t agreed = p.agreed;
  uint64_t unsure = p.unsure;
  return !p.mixed && agreed >= 2 && agreed >= 3 * unsure;
}

void learn_place(Places& places, std::string_view key, const PlaceAnswer& answer, uint64_t now) {
  auto it = places.find(std::string(key));
  if (!answer) {
    if (it == places.end()) return;
    add_one(it->second.unsure);
    it->second.last_at = now;
    return;
  }
  bool confident = answer->sure && *answer->sure >= PLACE_SURE_MIN;
  if (it != places.end()) {
    Place& p = it->second;
    if (p.space_id == answer->space_id) {
      if (confident) add_one(p.agreed);
    } else {
      p.mixed = true;
    }
    p.last_at = now;
    return;
  }
  if (!confident) return;
  places.emplace(std::string(key), Place{answer->space_id, 1, 0, false, now, ""});
  if (places.size() <= PLACES_MAX) return;
  // The oldest go, never the place just learned: after a backward clock step
  // every stored place may look younger than it.
  std::vector<std::pair<uint64_t, const std::string*>> by_age;
  by_age.reserve(places.size());
  for (const auto& [k, p] : places)
    if (k != key) by_age.emplace_back(p.last_at, &k);
  size_t drop = places.size() - PLACES_MAX;
  std::nth_element(by_age.begin(), by_age.begin() + static_cast<std::ptrdiff_t>(drop - 1), by_age.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> doomed;
  doomed.reserve(drop);
  for (size_t i = 0; i < drop; ++i) doomed.push_back(*by_age[i].second);
  for (const auto& k : doomed) places.erase(k);
}

std::optional<LearnedPlaceRow> learned_place_row(std::string_view key, const Place& place,
                                                 const ObserverContext& context) {
  auto space = std::find_if(context.spaces.begin(), context.spaces.end(),
                            [&](const CtxSpace& s) { return s.id == place.space_id; });
  if (space == context.spaces.end()) return std::nullopt;
  LearnedPlaceRow row{std::string(key), space->id, space->name, false, place.agreed};
  for (const auto& a : space->addresses)
    if (address_matches(a, "", key)) {
      row.shared = true;
      break;
    }
  return row;
}

std::vector<SortedPlaceRow> learned_place_rows(const Places& places, const ObserverContext& context) {
  std::vector<SortedPlaceRow> rows;
  for (const auto& [key, place] : places) {
    if (!is_learned(place)) continue;
    if (auto row = learned_place_row(key, place, context)) rows.push_back({std::move(*row), place.last_at});
  }
  return rows;
}

void remember_match(AppState& s, const std::string& space_id, std::string app, std::string title,
                    const std::optional<std::string>& place) {
  s.match_windows[space_id] = {std::move(app), std::move(title)};
  if (place) s.match_places[space_id] = *place;
}

void teach_place(AppState& s, std::string_view key, const PlaceAnswer& answer, uint64_t now) {
  learn_place(s.known_places, key, answer, now);
  s.places_dirty = true;
}

void mark_place_checked(AppState& s, const std::string& key, std::string_view day) {
  if (auto it = s.known_places.find(key); it != s.known_places.end()) {
    it->second.checked_day = std::string(day);
    s.places_dirty = true;
  }
}

namespace {

void mix(AppState& s, const std::string& key, uint64_t now) REQUIRES(s.mutex) {
  if (auto it = s.known_places.find(key); it != s.known_places.end()) {
    it->second.mixed = true;
    it->second.last_at = now;
  }
}

}  // namespace

void forget_place(Files& files, AppState& s, std::string_view key, uint64_t now) {
  mix(s, std::string(key), now);
  save_places(files, s);
}

void correct_client(Files& files, AppState& s, const std::string& client, uint64_t now) {
  auto space = std::find_if(s.context.spaces.begin(), s.context.spaces.end(),
                            [&](const CtxSpace& sp) { return sp.id == client; });
  if (space != s.context.spaces.end() && !space->is_private) {
    Correction c{client, space->name, "", "", now};
    if (auto w = s.match_windows.find(client); w != s.match_windows.end()) {
      c.app = w->second.first;
      c.title = w->second.second;
    }
    s.user_corrections.push_back(std::move(c));
    if (s.user_corrections.size() > CORRECTIONS_KEPT)
      s.user_corrections.erase(s.user_corrections.begin(),
                               s.user_corrections.end() - static_cast<std::ptrdiff_t>(CORRECTIONS_KEPT));
    save_corrections(files, s);
  }
  if (auto p = s.match_places.find(client); p != s.match_places.end()) {
    mix(s, p->second, now);
    save_places(files, s);
  }
}

void save_learned_places(Files& files, AppState& s) {
  if (!s.places_dirty) return;
  s.places_dirty = false;
  save_places(files, s);
}

}  // namespace qv
