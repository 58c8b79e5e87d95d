// The records kept in the day files: journal blocks, filed days, corrections
// and learned places, with their JSON forms and whole-file readers.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace qv {

// One block of a day's journal.
struct JournalEntry {
  std::string label;
  std::string kind;  // "meeting", "space", "app"; "task" is read too
  std::string task_id;
  std::string space_id;
  uint64_t secs = 0;
  std::string task_label;
  std::map<std::string, uint64_t> sources;  // seconds per lower-case app, keys in byte order
  bool operator==(const JournalEntry&) const = default;
};

// What was filed for one day.
struct FiledMark {
  uint64_t at = 0;
  uint64_t blocks = 0;
  uint64_t secs = 0;
  bool auto_filed = false;  // key "auto"
  std::vector<std::string> dismissed;
  std::unordered_map<std::string, std::string> picks;
  std::unordered_map<std::string, std::string> clients;
  bool operator==(const FiledMark&) const = default;
};

// A user's correction of a client claim.
struct Correction {
  std::string space_id;
  std::string client;
  std::string app;
  std::string title;
  uint64_t at = 0;
  bool operator==(const Correction&) const = default;
};

// A learned place, keyed by its place key.
struct Place {
  std::string space_id;
  uint32_t agreed = 0;
  uint32_t unsure = 0;
  bool mixed = false;
  uint64_t last_at = 0;
  std::string checked_day;
  bool operator==(const Place&) const = default;
};

// A learned place as the panel lists it.
struct LearnedPlaceRow {
  std::string place;
  std::string space_id;
  std::string client;
  bool shared = false;  // one of the client's addresses already covers the place
  uint32_t agreed = 0;
  bool operator==(const LearnedPlaceRow&) const = default;
};

using Journal = std::unordered_map<std::string, JournalEntry>;  // journal key -> block
using FiledDays = std::unordered_map<std::string, FiledMark>;   // day -> mark
using Places = std::unordered_map<std::string, Place>;          // place key -> place
using Corrections = std::vector<Correction>;                    // oldest first

Result<Journal> parse_journal(std::string_view bytes);
Result<FiledDays> parse_days_filed(std::string_view bytes);
Result<Corrections> parse_corrections(std::string_view bytes);
Result<Places> parse_places(std::string_view bytes);

json::ordered_json serialize_journal_entry(const JournalEntry& e);
json::ordered_json serialize_filed_mark(const FiledMark& m);
json::ordered_json serialize_correction(const Correction& c);
json::ordered_json serialize_place(const Place& p);

}  // namespace qv

namespace qv::json {

template <>
struct Record<JournalEntry> {
  static constexpr std::string_view name = "struct JournalEntry";
  static constexpr std::array fields{
      field<&JournalEntry::label>("label"),
      field<&JournalEntry::kind>("kind"),
      field<&JournalEntry::task_id>("task_id"),
      field<&JournalEntry::space_id>("space_id"),
      field<&JournalEntry::secs>("secs"),
      field<&JournalEntry::task_label>("task_label", Presence::defaulted),
      field<&JournalEntry::sources>("sources", Presence::defaulted),
  };
};

template <>
struct Record<FiledMark> {
  static constexpr std::string_view name = "struct FiledMark";
  static constexpr std::array fields{
      field<&FiledMark::at>("at"),
      field<&FiledMark::blocks>("blocks"),
      field<&FiledMark::secs>("secs"),
      field<&FiledMark::auto_filed>("auto"),
      field<&FiledMark::dismissed>("dismissed", Presence::defaulted),
      field<&FiledMark::picks>("picks", Presence::defaulted),
      field<&FiledMark::clients>("clients", Presence::defaulted),
  };
};

template <>
struct Record<Correction> {
  static constexpr std::string_view name = "struct Correction";
  static constexpr std::array fields{
      field<&Correction::space_id>("space_id"), field<&Correction::client>("client"),
      field<&Correction::app>("app"),           field<&Correction::title>("title"),
      field<&Correction::at>("at"),
  };
};

template <>
struct Record<LearnedPlaceRow> {
  static constexpr std::string_view name = "struct LearnedPlaceRow";
  static constexpr std::array fields{
      field<&LearnedPlaceRow::place>("place"),
      field<&LearnedPlaceRow::space_id>("space_id"),
      field<&LearnedPlaceRow::client>("client"),
      field<&LearnedPlaceRow::shared>("shared"),
      field<&LearnedPlaceRow::agreed>("agreed"),
  };
};

template <>
struct Record<Place> {
  static constexpr std::string_view name = "struct Place";
  static constexpr std::array fields{
      field<&Place::space_id>("space_id"),
      field<&Place::agreed>("agreed"),
      field<&Place::unsure>("unsure"),
      field<&Place::mixed>("mixed"),
      field<&Place::last_at>("last_at"),
      field<&Place::checked_day>("checked_day", Presence::defaulted),
  };
};

}  // namespace qv::json
