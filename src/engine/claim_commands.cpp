#include "engine/claim_commands.h"

#include <algorithm>

#include "base/clock.h"
#include "core/day_files.h"
#include "core/recap.h"
#include "engine/claim_requests.h"
#include "engine/claims.h"
#include "engine/engine.h"
#include "recognition/calls.h"
#include "recognition/places.h"
#include "recognition/text_forms.h"

namespace qv {

std::optional<std::string> stop_claim(AppState& s, std::string_view identity, uint64_t now) {
  if (identity == MEETING_IDENTITY) meeting_claim_stopped(s, now);
  return mark_claim_ending(s, identity);
}

std::optional<std::string> undo_claim(Files& files, AppState& s, std::string_view identity, uint64_t now) {
  if (identity.size() >= 7 && identity.starts_with(CLIENT_IDENTITY_PREFIX))
    correct_client(files, s, std::string(identity.substr(CLIENT_IDENTITY_PREFIX.size())), now);
  if (identity == MEETING_IDENTITY) meeting_claim_stopped(s, now);
  return mark_claim_ending(s, identity);
}

std::vector<LearnedPlaceRow> learned_places(const AppState& s) {
  std::vector<SortedPlaceRow> rows = learned_place_rows(s.known_places, s.context);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const SortedPlaceRow& a, const SortedPlaceRow& b) { return a.sort_key > b.sort_key; });
  std::vector<LearnedPlaceRow> out;
  for (size_t i = 0; i < rows.size() && i < LIST_ROWS_MAX; ++i) out.push_back(std::move(rows[i].row));
  return out;
}

bool lowercase_less(std::string_view a, std::string_view b) { return lower_text(a) < lower_text(b); }

std::vector<SpaceItem> context_spaces(const AppState& s) {
  std::vector<std::pair<std::string, SpaceItem>> keyed;
  for (const auto& sp : s.context.spaces) keyed.emplace_back(lower_text(sp.name), SpaceItem{sp.id, sp.name});
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  std::vector<SpaceItem> out;
  for (auto& k : keyed) out.push_back(std::move(k.second));
  return out;
}

std::vector<TaskItem> space_tasks(const AppState& s, std::string_view space_id) {
  std::vector<TaskItem> out;
  for (const auto& t : s.context.tasks) {
    if (out.size() >= LIST_ROWS_MAX) break;
    if (t.space_id == space_id) out.push_back(TaskItem{t.id, t.ref, t.name});
  }
  return out;
}

// ---- The commands as the windows call them ----

namespace {

// Ends the claim of the identity that a command answered under the state
// lock, as reason, now that the lock is released.
Result<std::string> ending(App app, std::string_view reason, const std::optional<std::string>& end)
    EXCLUDES(app.state->mutex) {
  if (end) spawn_end_claim(app, *end, std::string(reason));
  return std::string("null");
}

template <class T>
std::string list_json(const std::vector<T>& rows) {
  json::ordered_json a = json::ordered_json::array();
  for (const auto& r : rows) a.push_back(json_of(r));
  return compact_json(a);
}

}  // namespace

Result<std::string> cmd_dismiss_suggestion(App app, std::string identity) {
  MutexLock g(app.state->mutex);
  suggestion_dismissed(*app.state, identity, app.clock->unix_seconds());
  return std::string("null");
}

Result<std::string> cmd_stop_claim(App app, std::string identity) {
  std::optional<std::string> end;
  {
    MutexLock g(app.state->mutex);
    end = stop_claim(*app.state, identity, app.clock->unix_seconds());
  }
  return ending(app, "stop", end);
}

Result<std::string> cmd_undo_claim(App app, std::string identity) {
  std::optional<std::string> end;
  {
    MutexLock g(app.state->mutex);
    end = undo_claim(*app.files, *app.state, identity, app.clock->unix_seconds());
  }
  return ending(app, "undo", end);
}

Result<std::string> cmd_get_recap(App app, std::optional<std::string> day) {
  MutexLock g(app.state->mutex);
  auto r = get_recap(*app.files, *app.state, *app.clock, day);
  if (!r) return fail(r.error());
  return compact_json(json::to_json(*r));
}

Result<std::string> cmd_space_tasks(App app, std::string space_id) {
  MutexLock g(app.state->mutex);
  return list_json(space_tasks(*app.state, space_id));
}

Result<std::string> cmd_context_spaces(App app) {
  MutexLock g(app.state->mutex);
  return list_json(context_spaces(*app.state));
}

Result<std::string> cmd_learned_places(App app) {
  MutexLock g(app.state->mutex);
  return list_json(learned_places(*app.state));
}

Result<std::string> cmd_forget_place(App app, std::string place) {
  MutexLock g(app.state->mutex);
  forget_place(*app.files, *app.state, place, app.clock->unix_seconds());
  return std::string("null");
}

}  // namespace qv
