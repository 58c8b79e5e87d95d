// The AI's cached answers and the window text they were given for: the
// words of a text hashed, and whether an answer still fits a window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_state.h"

namespace qv {

inline constexpr uint64_t ANSWER_KEEP_SECS = 14'400;
inline constexpr uint64_t PENDING_KEEP_SECS = 1'800;
inline constexpr uint64_t PENDING_ANY_TEXT_SECS = 300;
inline constexpr size_t HASHES_MAX = 256;

std::vector<std::string> split_on(std::string_view s, char sep);
// SipHash-1-3 (keys 0) of every alphanumeric run of at least 4 bytes, followed
// by one 0xFF byte, in order.
std::vector<uint64_t> hash_words(std::string_view s);
// The sorted, distinct hashes of the lower-cased text, at most 256.
std::vector<uint64_t> word_hashes(std::string_view text);
// The same of texts already lowered, taken as if joined by spaces: a space
// ends every word, so each text's words hash on their own.
std::vector<uint64_t> hashes_of_lowered(std::initializer_list<std::string_view> lowered);

// Whether a cached answer still applies to the window's current text.
bool answer_still_fits(uint64_t now, const std::vector<uint64_t>& hashes, const AiAnswer& answer);

struct AnsweredClient {
  std::string space_id;
  std::string space_name;
  std::optional<AiAnswer::Task> task;
  bool operator==(const AnsweredClient&) const = default;
};
using AnswerMatch = std::variant<AnsweredClient, AiAnswer::Pending, AiAnswer::Unclear>;
AnswerMatch answer_match(const AiAnswer& answer);

}  // namespace qv
