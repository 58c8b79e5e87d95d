// Errors are values: a human-readable sentence, never a numeric code.
#pragma once

#include <expected>
#include <string>

namespace qv {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected<std::string>(std::move(text)); }

}  // namespace qv
