// Files on Windows. Every handle the program opens lets others read, write
// and delete, so that its own readers never stand in the way of a replace.
#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "platform/files.h"
#include "platform/windows/win_text.h"

namespace qv {

namespace fs = std::filesystem;

namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD REPLACE_RETRY_MS = 2000;

std::unexpected<FileError> failure(std::string operation, const fs::path& path, DWORD code) {
  return std::unexpected(FileError{std::move(operation), path, win::error_text(code)});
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

}  // namespace

std::optional<std::string> read_whole_file(const fs::path& path) {
  win::Handle h(CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h || GetFileType(h.get()) != FILE_TYPE_DISK) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h.get(), &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return std::nullopt;
  std::string bytes;
  bytes.reserve((static_cast<size_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return std::nullopt;
    if (n == 0) break;
    bytes.append(buf, n);
  }
  return bytes;
}

std::expected<void, FileError> replace_file(const fs::path& path, std::string_view bytes) {
  fs::path tmp = path;
  tmp += ".tmp-" + random_suffix();
  win::Handle h(CreateFileW(tmp.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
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

std::expected<void, FileError> append_to_file(const fs::path& path, std::string_view bytes) {
  win::Handle h(CreateFileW(path.c_str(), FILE_APPEND_DATA, SHARE_ALL, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return failure("open", path, GetLastError());
  if (!write_all(h.get(), bytes)) return failure("write", path, GetLastError());
  return {};
}

std::expected<std::unique_ptr<FileWriter>, std::string> FileWriter::create(const fs::path& path) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, SHARE_ALL, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(win::error_text(GetLastError()));
  return std::unique_ptr<FileWriter>(new FileWriter(reinterpret_cast<intptr_t>(h)));
}

FileWriter::~FileWriter() { CloseHandle(reinterpret_cast<HANDLE>(handle_)); }

std::expected<void, std::string> FileWriter::write(std::string_view bytes) {
  if (!write_all(reinterpret_cast<HANDLE>(handle_), bytes)) return std::unexpected(win::error_text(GetLastError()));
  return {};
}

std::expected<std::unique_ptr<MappedFile>, std::string> MappedFile::open(const fs::path& path) {
  win::Handle h(CreateFileW(path.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h) return std::unexpected(win::error_text(GetLastError()));
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(h.get(), &size)) return std::unexpected(win::error_text(GetLastError()));
  if (size.QuadPart == 0) return std::unique_ptr<MappedFile>(new MappedFile(nullptr, 0));
  // The view keeps the mapping alive once both handles are closed.
  win::Handle mapping(CreateFileMappingW(h.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  if (!mapping) return std::unexpected(win::error_text(GetLastError()));
  void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  if (!view) return std::unexpected(win::error_text(GetLastError()));
  return std::unique_ptr<MappedFile>(
      new MappedFile(static_cast<const uint8_t*>(view), static_cast<size_t>(size.QuadPart)));
}

MappedFile::~MappedFile() {
  if (data_) UnmapViewOfFile(data_);
}

}  // namespace qv
