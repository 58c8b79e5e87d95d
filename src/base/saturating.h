// Saturating arithmetic for the program's counters and totals.
#pragma once

#include <cstdint>

namespace qv {

// a + b, or the largest value instead of wrapping.
constexpr uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

}  // namespace qv
