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

size_t remove_leftover_temp_files(const fs::path& dir) {
  // mkstemp replaces the six X of the pattern with letters and digits.
  auto is_temp_name = [](std::string_view name) {
    constexpr std::string_view mark = ".tmp-";
    size_t at = name.rfind(mark);
    if (at == std::string_view::npos || at == 0 || name.size() - at - mark.size() != 6) return false;
    for (char c : name.substr(at + mark.size()))
      if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    return true;
  };
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec) || it->is_symlink(type_ec)) continue;
    if (!is_temp_name(it->path().filename().string())) continue;
    std::error_code rm_ec;
    if (fs::remove(it->path(), rm_ec)) ++removed;
  }
  return removed;
}

}  // namespace qv
