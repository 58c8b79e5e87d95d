#include "core/recap.h"

#include <algorithm>

#include "core/app_state.h"
#include "base/dates.h"
#include "core/day_files.h"
#include "base/saturating.h"
#include "base/unicode.h"

namespace qv {

namespace {

bool date_shaped(std::string_view d) {
  if (d.size() != 10 || d[4] != '-' || d[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (d[i] < '0' || d[i] > '9') return false;
  return true;
}

std::string replace_all(std::string s, std::string_view from, std::string_view to) {
  for (size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size()) s.replace(pos, from.size(), to);
  return s;
}

}  // namespace

Result<std::pair<std::string, Journal>> recap_journal(const AppState& s, const Clock& clock,
                                                     const std::optional<std::string>& arg) {
  const std::string& current = s.current_day;
  std::string day = current;
  if (arg) {
    std::string_view t = trim_unicode(*arg);
    if (t == "yesterday")
      day = utc_day(clock, YESTERDAY_OFFSET);
    else if (!t.empty() && t != "today")
      day = std::string(t);
  }
  if (day == current) return std::pair{day, s.journal};
  if (date_shaped(day) && day < current && day >= utc_day(clock, SEVEN_DAYS_OFFSET))
    return std::pair{day, load_journal(s.data_dir, day)};
  return fail(std::string(SEVEN_DAYS_ERROR));
}

std::vector<RecapRow> activity_rows(const Journal& j, std::string_view day) {
  std::vector<RecapRow> rows;
  for (const auto& [key, e] : j) {
    if (e.secs < RECAP_MIN_SECS || e.kind == "meeting" || e.kind == "task") continue;
    rows.push_back({key, e.label, e.kind, e.task_id, e.space_id, e.secs, replace_all(e.task_label, " \u2014 ", " "),
                    std::string(day)});
  }
  return rows;
}

DayTotals day_totals(const Journal& j) {
  DayTotals t;
  for (const auto& [key, e] : j) {
    t.on_secs = saturating_add(t.on_secs, e.secs);
    if (e.kind == "task" || e.kind == "space")
      t.client_secs = saturating_add(t.client_secs, e.secs);
    else if (e.kind == "meeting")
      t.meeting_secs = saturating_add(t.meeting_secs, e.secs);
    else
      t.app_secs = saturating_add(t.app_secs, e.secs);
  }
  return t;
}

std::vector<DaylogEntry> daylog_entries(const Journal& j, const FilingChoices& c) {
  std::vector<const std::string*> keys;
  keys.reserve(j.size());
  for (const auto& kv : j) keys.push_back(&kv.first);
  std::sort(keys.begin(), keys.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  auto trimmed_value = [](const std::unordered_map<std::string, std::string>& m,
                          const std::string& key) -> std::optional<std::string> {
    auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    std::string_view t = trim_unicode(it->second);
    if (t.empty()) return std::nullopt;
    return std::string(t);
  };
  std::vector<DaylogEntry> out;
  for (const std::string* key : keys) {
    const JournalEntry& e = j.at(*key);
    if (std::find(c.dismissed.begin(), c.dismissed.end(), *key) != c.dismissed.end()) continue;
    if (e.secs < RECAP_MIN_SECS || e.kind == "task" || e.kind == "meeting") continue;
    DaylogEntry b;
    b.secs = e.secs;
    if (e.kind == "space" && !e.space_id.empty()) {
      b.space_id = e.space_id;
      b.task_id = trimmed_value(c.picks, *key);
    } else if (auto client = trimmed_value(c.clients, *key)) {
      b.space_id = std::move(client);
    } else {
      b.label = e.label;
    }
    auto same = std::find_if(out.begin(), out.end(), [&](const DaylogEntry& o) {
      return o.space_id == b.space_id && o.task_id == b.task_id && o.label == b.label;
    });
    if (same != out.end())
      same->secs = saturating_add(same->secs, b.secs);
    else
      out.push_back(std::move(b));
  }
  return out;
}

std::optional<FilingChoices> autofile_choices(const std::optional<FiledMark>& mark, uint64_t observed) {
  if (!mark) {
    if (observed < RECAP_MIN_SECS) return std::nullopt;
    return FilingChoices{};
  }
  if (observed < saturating_add(mark->secs, REFILE_MORE_SECS)) return std::nullopt;
  return FilingChoices{mark->dismissed, mark->picks, mark->clients};
}

Result<Recap> get_recap(const AppState& s, const Clock& clock, const std::optional<std::string>& day) {
  auto resolved = recap_journal(s, clock, day);
  if (!resolved) return fail(resolved.error());
  auto& [d, journal] = *resolved;
  Recap r;
  r.day = d;
  if (auto it = s.filed_days.find(d); it != s.filed_days.end())
    r.filed = FiledSummary{it->second.at, it->second.blocks, it->second.auto_filed};
  r.rows = activity_rows(journal, d);
  std::stable_sort(r.rows.begin(), r.rows.end(), [](const RecapRow& a, const RecapRow& b) { return a.secs > b.secs; });
  r.totals = day_totals(journal);
  return r;
}

nlohmann::json daylog_entry_json(const DaylogEntry& e) {
  nlohmann::json j = nlohmann::json::object();
  if (e.space_id) j["spaceId"] = *e.space_id;
  if (e.task_id) j["taskId"] = *e.task_id;
  if (!e.label.empty()) j["label"] = e.label;
  j["secs"] = e.secs;
  return j;
}

}  // namespace qv
