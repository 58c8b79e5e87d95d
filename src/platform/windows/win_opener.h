// The opener on Windows: hands a web address to the user's browser.
#pragma once

#include <string_view>

#include "base/result.h"

namespace qv {

// True for the addresses the opener hands on: "http://" or "https://"
// followed by a host, without white space or control characters. Anything
// else would reach the shell as a file or a program to run.
bool is_openable_web_address(std::string_view url);

// Opens url with the system's handler for web addresses; refuses others.
Status open_web_address(std::string_view url);

}  // namespace qv
