// The system's files, with failures on request: reads fail as an unreadable
// file does, writes and new folders as on a full disk, each with the words the
// system would use. Everything else is the system's own.
#pragma once

#include <atomic>
#include <cerrno>

#include "platform/system_files.h"

namespace qv::test {

class FailingFiles final : public Files {
 public:
  static constexpr const char* UNREADABLE = "Permission denied";
  static constexpr const char* FULL_DISK = "No space left on device";

  std::atomic<bool> reads_fail{false};    // read, read_in_pieces, map
  std::atomic<bool> writes_fail{false};   // replace, append, create_writer
  std::atomic<bool> folders_fail{false};  // make_folders

  std::expected<std::string, FileError> read(const std::filesystem::path& path) override {
    if (reads_fail) return std::unexpected(FileError{"open", path, UNREADABLE, EACCES});
    return real_.read(path);
  }
  Status read_in_pieces(const std::filesystem::path& path,
                        const std::function<bool(std::string_view)>& piece) override {
    if (reads_fail) return fail(UNREADABLE);
    return real_.read_in_pieces(path, piece);
  }
  std::expected<void, FileError> replace(const std::filesystem::path& path, std::string_view bytes) override {
    if (writes_fail) return std::unexpected(FileError{"write", path.string() + ".tmp-AbC123", FULL_DISK, ENOSPC});
    return real_.replace(path, bytes);
  }
  std::expected<void, FileError> append(const std::filesystem::path& path, std::string_view bytes) override {
    if (writes_fail) return std::unexpected(FileError{"write", path, FULL_DISK, ENOSPC});
    return real_.append(path, bytes);
  }
  Result<std::unique_ptr<FileWriter>> create_writer(const std::filesystem::path& path) override {
    if (writes_fail) return fail(FULL_DISK);
    return real_.create_writer(path);
  }
  Result<std::unique_ptr<MappedFile>> map(const std::filesystem::path& path) override {
    if (reads_fail) return fail(UNREADABLE);
    return real_.map(path);
  }
  bool exists(const std::filesystem::path& path) override { return real_.exists(path); }
  std::vector<FolderEntry> list(const std::filesystem::path& folder) override { return real_.list(folder); }
  Status make_folders(const std::filesystem::path& folder) override {
    if (folders_fail) return fail(FULL_DISK);
    return real_.make_folders(folder);
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    return real_.rename(from, to);
  }
  bool remove(const std::filesystem::path& path) override { return real_.remove(path); }

 private:
  Files& real_ = system_files();
};

}  // namespace qv::test
