// This system's files: POSIX calls on Linux, Win32 on Windows. Start-up hands
// them to App; the tests of the real files use them on a folder of their own.
#pragma once

#include "base/files.h"

namespace qv {

Files& system_files();

}  // namespace qv
