// The day files of the data directory: one journal per day, the filed days,
// the learned places and the corrections. Reads never fail (a file that does
// not read gives an empty value); writes replace a file whole and safely.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "core/app_state.h"
#include "core/records.h"

namespace qv {

inline constexpr std::string_view DAYS_FILED_FILE = "days-filed.json";
inline constexpr std::string_view PLACES_FILE = "places.json";
inline constexpr std::string_view CORRECTIONS_FILE = "corrections.json";
inline constexpr size_t CORRECTIONS_KEPT = 20;

std::string journal_file_name(std::string_view day);
// The day of a journal file name ("journal-{day}.json" with a valid day).
std::optional<std::string> journal_day_of_entry(std::string_view name);

// The journal of one day; empty when the file is missing or does not read.
Journal load_journal(Files& files, const std::filesystem::path& dir, std::string_view day);
// The same, for a journal that is about to be written again: a file that does
// not read is kept aside first.
Journal load_journal_for_writing(Files& files, const std::filesystem::path& dir, std::string_view day);
FiledDays load_days_filed(Files& files, const std::filesystem::path& dir);
Places load_places(Files& files, const std::filesystem::path& dir);
Corrections load_corrections(Files& files, const std::filesystem::path& dir);

void write_journal(Files& files, const std::filesystem::path& dir, std::string_view day, const Journal& j);
void write_days_filed(Files& files, const std::filesystem::path& dir, const FiledDays& days);
void write_places(Files& files, const std::filesystem::path& dir, const Places& places);
void write_corrections(Files& files, const std::filesystem::path& dir, const Corrections& list);

// Callers hold the state's lock.
void save_journal(Files& files, const AppState& s) REQUIRES(s.mutex);  // nothing while current_day is empty
// Leaves out days before the 90-day cutoff.
void save_days_filed(Files& files, const AppState& s, const Clock& clock) REQUIRES(s.mutex);
void save_places(Files& files, const AppState& s) REQUIRES(s.mutex);
void save_corrections(Files& files, const AppState& s) REQUIRES(s.mutex);  // the newest CORRECTIONS_KEPT

// The marks whose day is not before cutoff (byte order).
FiledDays keep_recent_days(const FiledDays& days, std::string_view cutoff);
// The days of the journal files in dir, ascending; empty when dir is unreadable.
std::vector<std::string> list_journal_days(Files& files, const std::filesystem::path& dir);
// Deletes the journal files whose day sorts before the 90-day cutoff.
void prune_journals(Files& files, const std::filesystem::path& dir, const Clock& clock);

}  // namespace qv
