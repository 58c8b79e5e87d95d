// Files on Windows. Every handle the program opens lets others read, write
// and delete, so that its own readers never stand in the way of a replace.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/std_folders.h"
#include "platform/system_files.h"
#include "platform/windows/win_text.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD REPLACE_RETRY_MS = 2000;

std::unexpected<FileError> failure(std::string operation, const fs::path& path, DWORD code) {
  return std::unexpected(FileError{std::move(operation), path, win::error_text(code), static_cast<int>(code)});
}

std::string random_suffix() {
  static const char ALPHABET[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[6] = {};
  BCryptGenRandom(nullptr, bytes, sizeof bytes, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  std::string s;
  for (unsigned char b : bytes) s.push_back(ALPHABET[b % 62]);
  return s;
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD done = 0;
    if (!WriteFile(h, bytes.data(), chunk, &done, nullptr)) return false;
    bytes.remove_prefix(done);
  }
  return true;
}

// Opens a file on the disk for reading (no pipe, console or device); answers
// its size when it opened.
std::expected<size_t, FileError> open_regular(const fs::path& path, win::Handle& h) {
  h.reset(CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return failure("open", path, GetLastError());
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(h.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::unexpected(FileError{"open", path, "not a regular file"});
  return (static_cast<size_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

// Reads the open file to its end in pieces of up to size bytes.
template <class Piece>
std::expected<void, FileError> read_to_end(const win::Handle& h, const fs::path& path, char* buf, DWORD size,
                                           Piece&& piece) {
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, size, &n, nullptr)) return failure("read", path, GetLastError());
    if (n == 0) return {};
    if (!piece(std::string_view(buf, n))) return std::unexpected(FileError{"read", path, "stopped by its reader"});
  }
}

class WinWriter final : public FileWriter {
 public:
  explicit WinWriter(HANDLE h) : h_(h) {}
  Status write(std::string_view bytes) override {
    if (!write_all(h_.get(), bytes)) return fail(win::error_text(GetLastError()));
    return {};
  }

 private:
  win::Handle h_;
};

class WinMapped final : public MappedFile {
 public:
  WinMapped(const uint8_t* data, size_t size) : MappedFile(data, size) {}
  ~WinMapped() override {
    if (data()) UnmapViewOfFile(data());
  }
};

class WinFiles final : public StdFolders {
 public:
  std::expected<std::string, FileError> read(const fs::path& path) override {
    win::Handle h;
    auto size = open_regular(path, h);
    if (!size) return std::unexpected(std::move(size.error()));
    std::string bytes;
    bytes.reserve(*size);
    char buf[65536];
    auto r = read_to_end(h, path, buf, sizeof buf, [&](std::string_view piece) {
      bytes.append(piece);
      return true;
    });
    if (!r) return std::unexpected(std::move(r.error()));
    return bytes;
  }

  Status read_in_pieces(const fs::path& path, const std::function<bool(std::string_view)>& piece) override {
    win::Handle h;
    auto size = open_regular(path, h);
    if (!size) return fail(size.error().system);
    constexpr DWORD PIECE = 1 << 20;
    auto buf = std::make_unique<char[]>(PIECE);
    auto r = read_to_end(h, path, buf.get(), PIECE, piece);
    if (!r) return fail(r.error().system);
    return {};
  }

  std::expected<void, FileError> replace(const fs::path& path, std::string_view bytes) override {
    fs::path tmp = path;
    tmp += ".tmp-" + random_suffix();
    win::Handle h(
        CreateFileW(tmp.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return failure("create", tmp, GetLastError());
    auto abandon = [&](const char* operation, DWORD code) {
      h.reset();
      DeleteFileW(tmp.c_str());
      return failure(operation, tmp, code);
    };
    if (!write_all(h.get(), bytes)) return abandon("write", GetLastError());
    if (!FlushFileBuffers(h.get())) return abandon("flush", GetLastError());
    if (!CloseHandle(h.release())) return abandon("close", GetLastError());
    // A file that another program holds open (a reader of ours, a virus
    // scanner, an indexer) cannot be replaced until it lets go, which such
    // programs do within moments: the move is tried again for a while.
    DWORD waited_ms = 0;
    for (DWORD pause = 10;; pause = std::min<DWORD>(pause * 2, 250)) {
      if (MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return {};
      DWORD code = GetLastError();
      bool held = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
      if (!held || waited_ms >= REPLACE_RETRY_MS) {
        DeleteFileW(tmp.c_str());
        return failure("rename " + tmp.string() + " to", path, code);
      }
      Sleep(pause);
      waited_ms += pause;
    }
  }

  std::expected<void, FileError> append(const fs::path& path, std::string_view bytes) override {
    win::Handle h(
        CreateFileW(path.c_str(), FILE_APPEND_DATA, SHARE_ALL, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return failure("open", path, GetLastError());
    if (!write_all(h.get(), bytes)) return failure("write", path, GetLastError());
    return {};
  }

  Result<std::unique_ptr<FileWriter>> create_writer(const fs::path& path) override {
    HANDLE h =
        CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail(win::error_text(GetLastError()));
    return std::make_unique<WinWriter>(h);
  }

  Result<std::unique_ptr<MappedFile>> map(const fs::path& path) override {
    win::Handle h(
        CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h) return fail(win::error_text(GetLastError()));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h.get(), &size)) return fail(win::error_text(GetLastError()));
    if (size.QuadPart == 0) return std::make_unique<WinMapped>(nullptr, 0);
    // The view keeps the mapping alive once both handles are closed.
    win::Handle mapping(CreateFileMappingW(h.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    if (!mapping) return fail(win::error_text(GetLastError()));
    void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
    if (!view) return fail(win::error_text(GetLastError()));
    return std::make_unique<WinMapped>(static_cast<const uint8_t*>(view), static_cast<size_t>(size.QuadPart));
  }

  Status rename(const fs::path& from, const fs::path& to) override {
    // A folder moves only without the flag that replaces a file.
    DWORD attributes = GetFileAttributesW(from.c_str());
    bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (!MoveFileExW(from.c_str(), to.c_str(), folder ? 0 : MOVEFILE_REPLACE_EXISTING))
      return fail(win::error_text(GetLastError()));
    return {};
  }
};

}  // namespace

Files& system_files() {
  static WinFiles files;
  return files;
}

}  // namespace qv
