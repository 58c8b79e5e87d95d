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
#include <span>
#include <system_error>

#include "platform/std_folders.h"
#include "platform/system_files.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

std::unexpected<FileError> failure(std::string operation, const fs::path& path, int code) {
  return std::unexpected(FileError{std::move(operation), path, std::strerror(code), code});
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

// A descriptor closed when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens a regular file for reading; never waits on a FIFO. The size is the
// file's when it opened.
std::expected<size_t, FileError> open_regular(const fs::path& path, Fd& file) {
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file.fd < 0) return failure("open", path, errno);
  struct stat st {};
  if (::fstat(file.fd, &st) != 0) return failure("open", path, errno);
  if (!S_ISREG(st.st_mode)) return std::unexpected(FileError{"open", path, "not a regular file"});
  return static_cast<size_t>(st.st_size);
}

// Reads the open file to its end in pieces of buf's size.
template <class Piece>
std::expected<void, FileError> read_to_end(const Fd& file, const fs::path& path, std::span<char> buf, Piece&& piece) {
  for (;;) {
    ssize_t n = ::read(file.fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure("read", path, errno);
    }
    if (n == 0) return {};
    if (!piece(std::string_view(buf.data(), static_cast<size_t>(n))))
      return std::unexpected(FileError{"read", path, "stopped by its reader"});
  }
}

class PosixWriter final : public FileWriter {
 public:
  explicit PosixWriter(int fd) : fd_(fd) {}
  ~PosixWriter() override { ::close(fd_); }
  Status write(std::string_view bytes) override {
    int err = 0;
    if (!write_all(fd_, bytes, err)) return fail(std::strerror(err));
    return {};
  }

 private:
  int fd_;
};

class PosixMapped final : public MappedFile {
 public:
  PosixMapped(const uint8_t* data, size_t size) : MappedFile(data, size) {}
  ~PosixMapped() override {
    if (data()) ::munmap(const_cast<uint8_t*>(data()), size());
  }
};

class PosixFiles final : public StdFolders {
 public:
  std::expected<std::string, FileError> read(const fs::path& path) override {
    Fd file;
    auto size = open_regular(path, file);
    if (!size) return std::unexpected(std::move(size.error()));
    std::string bytes;
    bytes.reserve(*size);
    char buf[65536];
    auto r = read_to_end(file, path, buf, [&](std::string_view piece) {
      bytes.append(piece);
      return true;
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return bytes;
  }

  Status read_in_pieces(const fs::path& path, const std::function<bool(std::string_view)>& piece) override {
    Fd file;
    auto size = open_regular(path, file);
    if (!size) return fail(size.error().system);
    constexpr size_t PIECE = 1 << 20;
    auto buf = std::make_unique<char[]>(PIECE);
    auto r = read_to_end(file, path, std::span<char>(buf.get(), PIECE), piece);
    if (!r) return fail(r.error().system);
    return {};
  }

  std::expected<void, FileError> replace(const fs::path& path, std::string_view bytes) override {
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

  std::expected<void, FileError> append(const fs::path& path, std::string_view bytes) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return failure("open", path, errno);
    int err = 0;
    bool ok = write_all(fd, bytes, err);
    ::close(fd);
    if (!ok) return failure("write", path, err);
    return {};
  }

  Result<std::unique_ptr<FileWriter>> create_writer(const fs::path& path) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(std::strerror(errno));
    return std::make_unique<PosixWriter>(fd);
  }

  Result<std::unique_ptr<MappedFile>> map(const fs::path& path) override {
    Fd file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file.fd < 0) return fail(std::strerror(errno));
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(std::strerror(errno));
    size_t size = static_cast<size_t>(st.st_size);
    if (size == 0) return std::make_unique<PosixMapped>(nullptr, 0);
    // The map keeps the file's pages once the descriptor is closed.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.fd, 0);
    if (map == MAP_FAILED) return fail(std::strerror(errno));
    return std::make_unique<PosixMapped>(static_cast<const uint8_t*>(map), size);
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return fail(ec.message());
    return {};
  }
};

}  // namespace

Files& system_files() {
  static PosixFiles files;
  return files;
}

}  // namespace qv
