#include "base/files.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

// A replace's temporary file: "<name>.tmp-" and six letters or digits.
bool is_temp_name(std::string_view name) {
  constexpr std::string_view mark = ".tmp-";
  size_t at = name.rfind(mark);
  if (at == std::string_view::npos || at == 0 || name.size() - at - mark.size() != 6) return false;
  for (char c : name.substr(at + mark.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace

Status write_file_atomic(Files& files, const fs::path& path, std::string_view bytes) {
  if (auto r = files.replace(path, bytes); !r) return fail(r.error().message());
  return {};
}

void keep_aside(Files& files, const fs::path& path) {
  fs::path target = path.string() + ".bad";
  for (int n = 1; files.exists(target) && n < 1000; ++n) target = path.string() + ".bad-" + std::to_string(n);
  (void)files.rename(path, target);
}

size_t remove_leftover_temp_files(Files& files, const fs::path& dir) {
  size_t removed = 0;
  for (const auto& entry : files.list(dir))
    if (entry.regular && is_temp_name(entry.name) && files.remove(dir / entry.name)) ++removed;
  return removed;
}

}  // namespace qv
