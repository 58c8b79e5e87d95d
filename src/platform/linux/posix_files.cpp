// Files over POSIX calls: plain reads (a stream opened on a folder or a
// special file reports a bogus size, and a file may change size while it is
// read), mkstemp + fsync + rename for the replace, O_APPEND for appends, O_TRUNC for
// files written in pieces.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

std::unexpected<FileError> failure(std::string operation, const fs::path& path, int code) {
  return std::unexpected(FileError{std::move(operation), path, std::strerror(code)});
}

bool write_all(int fd, std::string_view bytes, int& err) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> read_whole_file(const fs::path& path) {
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

std::expected<void, FileError> replace_file(const fs::path& path, std::string_view bytes) {
  const std::string pattern = path.string() + ".tmp-XXXXXX";
  std::string tmpl = pattern;
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return failure("create", pattern, errno);
  auto abandon = [&](const char* operation, int err, bool close_fd) {
    if (close_fd) ::close(fd);
    ::unlink(tmpl.c_str());
    return failure(operation, tmpl, err);
  };
  ::fchmod(fd, 0600);
  int err = 0;
  if (!write_all(fd, bytes, err)) return abandon("write", err, true);
  if (::fsync(fd) != 0) return abandon("fsync", errno, true);
  if (::close(fd) != 0) return abandon("close", errno, false);
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    err = errno;
    ::unlink(tmpl.c_str());
    return failure("rename " + tmpl + " to", path, err);
  }
  // Make the rename itself durable.
  int dfd = ::open(path.parent_path().empty() ? "." : path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

std::expected<void, FileError> append_to_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return failure("open", path, errno);
  int err = 0;
  bool ok = write_all(fd, bytes, err);
  ::close(fd);
  if (!ok) return failure("write", path, err);
  return {};
}

std::expected<std::unique_ptr<FileWriter>, std::string> FileWriter::create(const fs::path& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  return std::unique_ptr<FileWriter>(new FileWriter(fd));
}

FileWriter::~FileWriter() { ::close(static_cast<int>(handle_)); }

std::expected<void, std::string> FileWriter::write(std::string_view bytes) {
  int err = 0;
  if (!write_all(static_cast<int>(handle_), bytes, err)) return std::unexpected(std::string(std::strerror(err)));
  return {};
}

std::expected<std::unique_ptr<MappedFile>, std::string> MappedFile::open(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return std::unexpected(std::string(std::strerror(err)));
  }
  size_t size = static_cast<size_t>(st.st_size);
  if (size == 0) {
    ::close(fd);
    return std::unique_ptr<MappedFile>(new MappedFile(nullptr, 0));
  }
  void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  int err = errno;
  ::close(fd);
  if (map == MAP_FAILED) return std::unexpected(std::string(std::strerror(err)));
  return std::unique_ptr<MappedFile>(new MappedFile(static_cast<const uint8_t*>(map), size));
}

MappedFile::~MappedFile() {
  if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

}  // namespace qv
