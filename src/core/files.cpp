#include "core/files.h"

namespace qv {

std::optional<std::string> read_file(const fs::path& path) { return read_whole_file(path); }

std::expected<void, FileError> write_file(const fs::path& path, std::string_view bytes) {
  return replace_file(path, bytes);
}

Status write_file_atomic(const fs::path& path, std::string_view bytes) {
  if (auto r = write_file(path, bytes); !r) return fail(r.error().message());
  return {};
}

bool path_exists(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

void keep_aside(const fs::path& path) {
  std::error_code ec;
  fs::path target = path.string() + ".bad";
  for (int n = 1; fs::exists(target, ec) && n < 1000; ++n) target = path.string() + ".bad-" + std::to_string(n);
  fs::rename(path, target, ec);
}

}  // namespace qv
