// The day logic behind the recap and filing: which day may be reviewed, the
// recap rows and totals, the blocks that the user's choices make of a
// journal, and when a past day is due for automatic filing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "base/json_read.h"
#include "core/records.h"
#include "base/result.h"
#include "core/app_state.h"

namespace qv {

inline constexpr uint64_t RECAP_MIN_SECS = 120;
inline constexpr uint64_t REFILE_MORE_SECS = 600;
inline constexpr std::string_view SEVEN_DAYS_ERROR = "Only the last seven days can be reviewed here.";

struct RecapRow {
  std::string key;
  std::string label;
  std::string kind;
  std::string task_id;
  std::string space_id;
  uint64_t secs = 0;
  std::string task_label;
  std::string day;
  bool operator==(const RecapRow&) const = default;
};

struct DayTotals {
  uint64_t on_secs = 0;
  uint64_t client_secs = 0;
  uint64_t app_secs = 0;
  uint64_t meeting_secs = 0;
  bool operator==(const DayTotals&) const = default;
};

struct FiledSummary {
  uint64_t at = 0;
  uint64_t blocks = 0;
  bool auto_filed = false;  // key "auto"
  bool operator==(const FiledSummary&) const = default;
};

struct Recap {
  std::string day;
  std::vector<RecapRow> rows;
  DayTotals totals;
  std::optional<FiledSummary> filed;
};

struct FilingChoices {
  std::vector<std::string> dismissed;
  std::unordered_map<std::string, std::string> picks;    // journal key -> task id ("space" entries)
  std::unordered_map<std::string, std::string> clients;  // journal key -> space id (other entries)
  bool operator==(const FilingChoices&) const = default;
};

// One block to be filed.
struct DaylogEntry {
  std::optional<std::string> space_id;
  std::optional<std::string> task_id;
  std::string label;
  uint64_t secs = 0;
  bool operator==(const DaylogEntry&) const = default;
};

// Resolves the day argument ("today", "yesterday", a date of the last seven
// days, absent or blank for the current day) to the day and its journal.
// The caller holds the state lock.
Result<std::pair<std::string, Journal>> recap_journal(Files& files, const AppState& s, const Clock& clock,
                                                     const std::optional<std::string>& day) REQUIRES(s.mutex);
// Rows of at least 120 seconds that are neither meetings nor tasks, in map order.
std::vector<RecapRow> activity_rows(const Journal& j, std::string_view day);
DayTotals day_totals(const Journal& j);
std::vector<DaylogEntry> daylog_entries(const Journal& j, const FilingChoices& choices);
// The choices to file a past day with, or none when it is not due.
std::optional<FilingChoices> autofile_choices(const std::optional<FiledMark>& mark, uint64_t observed);
// The body of get_recap; the caller holds the state lock.
Result<Recap> get_recap(Files& files, const AppState& s, const Clock& clock, const std::optional<std::string>& day)
    REQUIRES(s.mutex);

// The block as the filing call sends it: "spaceId" and "taskId" when set,
// "label" when not empty, "secs" always.
nlohmann::json daylog_entry_json(const DaylogEntry& e);

}  // namespace qv

namespace qv::json {

template <>
struct Record<RecapRow> {
  static constexpr std::string_view name = "struct RecapRow";
  static constexpr std::array fields{
      field<&RecapRow::key>("key"),         field<&RecapRow::label>("label"),
      field<&RecapRow::kind>("kind"),       field<&RecapRow::task_id>("task_id"),
      field<&RecapRow::space_id>("space_id"), field<&RecapRow::secs>("secs"),
      field<&RecapRow::task_label>("task_label"), field<&RecapRow::day>("day"),
  };
};

template <>
struct Record<DayTotals> {
  static constexpr std::string_view name = "struct DayTotals";
  static constexpr std::array fields{
      field<&DayTotals::on_secs>("on_secs"),
      field<&DayTotals::client_secs>("client_secs"),
      field<&DayTotals::app_secs>("app_secs"),
      field<&DayTotals::meeting_secs>("meeting_secs"),
  };
};

template <>
struct Record<FiledSummary> {
  static constexpr std::string_view name = "struct FiledSummary";
  static constexpr std::array fields{
      field<&FiledSummary::at>("at"),
      field<&FiledSummary::blocks>("blocks"),
      field<&FiledSummary::auto_filed>("auto"),
  };
};

template <>
struct Record<Recap> {
  static constexpr std::string_view name = "struct Recap";
  static constexpr std::array fields{
      field<&Recap::day>("day"),
      field<&Recap::rows>("rows"),
      field<&Recap::totals>("totals"),
      field<&Recap::filed>("filed"),
  };
};

}  // namespace qv::json
