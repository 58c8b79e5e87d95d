// The standard reason phrases of HTTP status codes: the one table from which
// every failure text of the program names a status.
#pragma once

#include <string>
#include <string_view>

namespace qv {

// The registered reason phrase of code, or none (empty) for a code without one.
std::string_view reason_phrase(long code);
// "404 Not Found"; a code without a standard phrase reads "599 <unknown status code>".
std::string status_text(long code);

}  // namespace qv
