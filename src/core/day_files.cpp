#include "core/day_files.h"

#include <algorithm>

#include "base/dates.h"
#include "base/text_format.h"
#include "core/app_state.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

void write_json(Files& files, const fs::path& dir, std::string_view name, const json::ordered_json& j) {
  // A text that is not valid UTF-8 (a window title, say) is written with
  // U+FFFD in its place: failing the dump would stop the whole file from
  // being saved for the rest of the day.
  const std::string bytes = compact_json(j);
  (void)files.make_folders(dir);
  (void)files.replace(dir / name, bytes);
}

template <class M>
json::ordered_json map_json(const M& m) {
  return json::to_json(m);
}

}  // namespace

std::string journal_file_name(std::string_view day) { return qv::format("journal-{}.json", day); }

std::optional<std::string> journal_day_of_entry(std::string_view name) {
  constexpr std::string_view prefix = "journal-", suffix = ".json";
  if (name.size() < prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix))
    return std::nullopt;
  std::string_view day = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (!is_day_text(day)) return std::nullopt;
  return std::string(day);
}

Journal load_journal(Files& files, const fs::path& dir, std::string_view day) {
  return load_or_empty<Journal>(files, dir / journal_file_name(day), parse_journal, false);
}

Journal load_journal_for_writing(Files& files, const fs::path& dir, std::string_view day) {
  return load_or_empty<Journal>(files, dir / journal_file_name(day), parse_journal, true);
}

FiledDays load_days_filed(Files& files, const fs::path& dir) {
  return load_or_empty<FiledDays>(files, dir / DAYS_FILED_FILE, parse_days_filed, true);
}

Places load_places(Files& files, const fs::path& dir) {
  return load_or_empty<Places>(files, dir / PLACES_FILE, parse_places, true);
}

Corrections load_corrections(Files& files, const fs::path& dir) {
  return load_or_empty<Corrections>(files, dir / CORRECTIONS_FILE, parse_corrections, true);
}

void write_journal(Files& files, const fs::path& dir, std::string_view day, const Journal& j) {
  write_json(files, dir, journal_file_name(day), map_json(j));
}

void write_days_filed(Files& files, const fs::path& dir, const FiledDays& days) {
  write_json(files, dir, DAYS_FILED_FILE, map_json(days));
}

void write_places(Files& files, const fs::path& dir, const Places& places) {
  write_json(files, dir, PLACES_FILE, map_json(places));
}

void write_corrections(Files& files, const fs::path& dir, const Corrections& list) {
  write_json(files, dir, CORRECTIONS_FILE, json::to_json(list));
}

void save_journal(Files& files, const AppState& s) {
  if (s.current_day.empty()) return;
  write_journal(files, s.data_dir, s.current_day, s.journal);
}

void save_days_filed(Files& files, const AppState& s, const Clock& clock) {
  write_days_filed(files, s.data_dir, keep_recent_days(s.filed_days, utc_day(clock, NINETY_DAYS_OFFSET)));
}

void save_places(Files& files, const AppState& s) { write_places(files, s.data_dir, s.known_places); }

void save_corrections(Files& files, const AppState& s) {
  const auto& all = s.user_corrections;
  size_t skip = all.size() > CORRECTIONS_KEPT ? all.size() - CORRECTIONS_KEPT : 0;
  write_corrections(files, s.data_dir, Corrections(all.begin() + static_cast<std::ptrdiff_t>(skip), all.end()));
}

FiledDays keep_recent_days(const FiledDays& days, std::string_view cutoff) {
  FiledDays out;
  for (const auto& [day, mark] : days)
    if (std::string_view(day) >= cutoff) out.emplace(day, mark);
  return out;
}

std::vector<std::string> list_journal_days(Files& files, const fs::path& dir) {
  std::vector<std::string> days;
  for (const auto& entry : files.list(dir))
    if (auto day = journal_day_of_entry(entry.name)) days.push_back(std::move(*day));
  std::stable_sort(days.begin(), days.end());
  return days;
}

void prune_journals(Files& files, const fs::path& dir, const Clock& clock) {
  const std::string cutoff = utc_day(clock, NINETY_DAYS_OFFSET);
  for (const auto& entry : files.list(dir)) {
    auto day = journal_day_of_entry(entry.name);
    if (day && *day < cutoff) files.remove(dir / entry.name);
  }
}

}  // namespace qv
