// Where the user's application data lives: the folder in which the program
// keeps its own data folder.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace qv {

// $XDG_DATA_HOME (else ~/.local/share) on Linux, the roaming application
// data folder on Windows; an error text when the system names none.
Result<std::filesystem::path> user_data_base();

}  // namespace qv
