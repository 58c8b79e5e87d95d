#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/text_format.h"

namespace qv {

std::optional<std::string> read_file(const fs::path& path) {
  // Plain POSIX reads: a stream opened on a folder or a special file reports a
  // bogus size, and a file may change size while it is read.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // never wait on a FIFO
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  std::string bytes;
  bytes.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return bytes;
}

std::string FileError::message() const { return qv::format("{} {}: {}", operation, path.string(), std::strerror(code)); }

std::string FileError::system_text() const { return std::strerror(code); }

std::expected<void, FileError> write_file(const fs::path& path, std::string_view bytes) {
  const std::string pattern = path.string() + ".tmp-XXXXXX";
  std::string tmpl = pattern;
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return std::unexpected(FileError{"create", pattern, errno});
  auto abandon = [&](const char* operation, int err, bool close_fd) {
    if (close_fd) ::close(fd);
    ::unlink(tmpl.c_str());
    return std::unexpected(FileError{operation, tmpl, err});
  };
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno, true);
    }
    done += static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return abandon("fsync", errno, true);
  if (::close(fd) != 0) return abandon("close", errno, false);
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return std::unexpected(FileError{"rename " + tmpl + " to", path, err});
  }
  // Make the rename itself durable.
  int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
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
