#include "platform/data_dir.h"

#include <cstdlib>

namespace qv {

namespace fs = std::filesystem;

Result<fs::path> user_data_base() {
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && *x && fs::path(x).is_absolute()) return fs::path(x);
  if (const char* h = std::getenv("HOME"); h && *h && fs::path(h).is_absolute())
    return fs::path(h) / ".local" / "share";
  return fail("The per-user data folder could not be found: neither XDG_DATA_HOME nor HOME names one.");
}

}  // namespace qv
