// Formatting through libfmt: "{}" placeholders and widths such as "{:02}",
// with the format string checked against its arguments when compiled. A
// format string that is only known at run time needs fmt::runtime().
#pragma once

#include <fmt/format.h>

namespace qv {

using fmt::format;

}  // namespace qv
