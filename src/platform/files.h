// Whole files as the operating system keeps them: read whole, replaced whole
// without ever leaving a truncated file, appended to, written in pieces, and
// mapped for reading.
// The core stands on this facility, so it includes nothing of the program's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// A failed file operation: what was done, on which file, and the system's
// own message for the failure.
struct FileError {
  std::string operation;  // "create", "write", "flush", "close", "rename <temporary> to", ...
  std::filesystem::path path;
  std::string system;     // "No space left on device"
  // "write /data/places.json.tmp-a1B2c3: No space left on device"
  std::string message() const { return operation + " " + path.string() + ": " + system; }
  // The system's message alone, for the texts that carry no path.
  const std::string& system_text() const { return system; }
};

// The whole regular file, or none when it is missing, is not a regular file
// or cannot be read. Never waits on a pipe or a device.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

// Replaces path with bytes: written to a temporary file in the same folder,
// flushed to the disk, then moved over the old file in one step, so that a
// crash or a full disk leaves either the old file or the new one. The
// temporary file never outlives a failure. On Windows a file that another
// handle holds open is waited for, up to two seconds, before the replace fails.
std::expected<void, FileError> replace_file(const std::filesystem::path& path, std::string_view bytes);

// Appends bytes to path in one write, creating the file when it is missing.
std::expected<void, FileError> append_to_file(const std::filesystem::path& path, std::string_view bytes);

// A file written from its start in pieces as they come (a download): made,
// or emptied when it is there, and closed when the object goes.
class FileWriter {
 public:
  // The errors are the system's message alone; the caller names the file.
  static std::expected<std::unique_ptr<FileWriter>, std::string> create(const std::filesystem::path& path);
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  std::expected<void, std::string> write(std::string_view bytes);

 private:
  explicit FileWriter(intptr_t handle) : handle_(handle) {}
  intptr_t handle_;  // the descriptor or the handle
};

// A file mapped read-only into memory for as long as the object lives.
class MappedFile {
 public:
  // The error is the system's message alone; the caller names the file.
  static std::expected<std::unique_ptr<MappedFile>, std::string> open(const std::filesystem::path& path);
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  size_t size_;
};

}  // namespace qv
