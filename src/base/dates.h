// UTC calendar days as "YYYY-MM-DD" texts, compared as byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.h"

namespace qv {

inline constexpr uint64_t DAY_SECS = 86'400;
inline constexpr uint64_t YESTERDAY_OFFSET = 86'400;
inline constexpr uint64_t SEVEN_DAYS_OFFSET = 604'800;
inline constexpr uint64_t NINETY_DAYS_OFFSET = 7'776'000;

// The day text of the UTC date holding the instant unix_secs.
std::string day_text(uint64_t unix_secs);
// The day text of max(now - offset, 0).
std::string utc_day(const Clock& clock, uint64_t offset);
// "HH:MM:SS" of the UTC time of day of unix_secs.
std::string time_of_day(uint64_t unix_secs);
// True for a text of the form YYYY-MM-DD that names a real calendar date.
bool is_day_text(std::string_view s);

}  // namespace qv
