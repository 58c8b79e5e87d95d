#include "core/records.h"

namespace qv {

Result<Journal> parse_journal(std::string_view bytes) { return json::parse<Journal>(bytes); }
Result<FiledDays> parse_days_filed(std::string_view bytes) { return json::parse<FiledDays>(bytes); }
Result<Corrections> parse_corrections(std::string_view bytes) { return json::parse<Corrections>(bytes); }
Result<Places> parse_places(std::string_view bytes) { return json::parse<Places>(bytes); }

json::ordered_json serialize_journal_entry(const JournalEntry& e) { return json::to_json(e); }
json::ordered_json serialize_filed_mark(const FiledMark& m) { return json::to_json(m); }
json::ordered_json serialize_correction(const Correction& c) { return json::to_json(c); }
json::ordered_json serialize_place(const Place& p) { return json::to_json(p); }

}  // namespace qv
