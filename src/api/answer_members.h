// Reading a few top-level members out of an answer body that may hold any
// JSON value: the filing's saved count and the created task's ref and id.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace qv {

// A member as found: a string, a non-negative integer that fits 64 bits, or
// anything else (another type, a negative or fractional number).
using AnswerMember = std::variant<std::monostate, std::string, uint64_t>;

// The members of the body's top-level object whose keys are in wanted (a key
// given twice: the later one). A body that is well-formed JSON but no object
// has no members. Fails when the body is not exactly one JSON value, or nests
// deeper than the strict reader allows.
Result<std::map<std::string, AnswerMember, std::less<>>> answer_members(std::string_view body,
                                                                       const std::vector<std::string_view>& wanted);

}  // namespace qv
