// The file facility: what the program does to files, as one interface that
// App carries (the platform implements it; tests hand in their own), and the
// data folder's rules built on it: crash-safe replaces, bad files kept aside,
// leftover temporary files removed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qv {

// A failed file operation: what was done, on which file, and the system's
// own message for the failure.
struct FileError {
  std::string operation;  // "create", "write", "flush", "close", "rename <temporary> to", ...
  std::filesystem::path path;
  std::string system;     // "No space left on device"
  int code = 0;           // the system's number for it; 0 when the system reported nothing
  // "write /data/places.json.tmp-a1B2c3: No space left on device"
  std::string message() const { return operation + " " + path.string() + ": " + system; }
  // The system's message alone, for the texts that carry no path.
  const std::string& system_text() const { return system; }
};

// A file written from its start in pieces as they come (a download); closed
// when the object goes. The errors are the system's message alone.
class FileWriter {
 public:
  virtual ~FileWriter() = default;
  virtual Status write(std::string_view bytes) = 0;
};

// A file mapped read-only into memory for as long as the object lives.
class MappedFile {
 public:
  virtual ~MappedFile() = default;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 protected:
  MappedFile(const uint8_t* data, size_t size) : data_(data), size_(size) {}

 private:
  const uint8_t* data_;
  size_t size_;
};

// One name in a folder.
struct FolderEntry {
  std::string name;
  bool regular = false;  // a regular file itself, not a link to one
};

class Files {
 public:
  virtual ~Files() = default;

  // The whole regular file. Anything else (missing, a folder, a pipe, a
  // device) is an error at once: a read never waits for a writer.
  virtual std::expected<std::string, FileError> read(const std::filesystem::path& path) = 0;
  // The same file handed to piece as it is read, for files too large to hold
  // whole; piece answers false to stop, which fails the read.
  virtual Status read_in_pieces(const std::filesystem::path& path,
                                const std::function<bool(std::string_view)>& piece) = 0;
  // Replaces path with bytes: written to a temporary file in the same folder
  // ("<name>.tmp-XXXXXX"), flushed to the disk, then moved over the old file
  // in one step, so that a crash or a full disk leaves either the old file or
  // the new one. The temporary file never outlives a failure. On Windows a
  // file that another handle holds open is waited for, up to two seconds.
  virtual std::expected<void, FileError> replace(const std::filesystem::path& path, std::string_view bytes) = 0;
  // Appends bytes to path in one write, creating the file when it is missing.
  virtual std::expected<void, FileError> append(const std::filesystem::path& path, std::string_view bytes) = 0;
  // Makes path, or empties it when it is there, to be written in pieces.
  // The error is the system's message alone; the caller names the file.
  virtual Result<std::unique_ptr<FileWriter>> create_writer(const std::filesystem::path& path) = 0;
  // The error is the system's message alone; the caller names the file.
  virtual Result<std::unique_ptr<MappedFile>> map(const std::filesystem::path& path) = 0;

  // True when something stands at path, a link counted as itself.
  virtual bool exists(const std::filesystem::path& path) = 0;
  // What the folder holds; nothing when it cannot be read.
  virtual std::vector<FolderEntry> list(const std::filesystem::path& folder) = 0;
  // Makes the folder and those above it that are missing; the error is the
  // system's message alone.
  virtual Status make_folders(const std::filesystem::path& folder) = 0;
  // Moves from over to, replacing a file there; the error is the system's message alone.
  virtual Status rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file or an empty folder; true when something went.
  virtual bool remove(const std::filesystem::path& path) = 0;
};

// Files::replace with the error's message() as its text.
Status write_file_atomic(Files& files, const std::filesystem::path& path, std::string_view bytes);

// Renames a file that does not read to "<name>.bad" (or "<name>.bad-N" when
// that exists already), so that nothing the user had is lost when the
// program writes a fresh one in its place.
void keep_aside(Files& files, const std::filesystem::path& path);

// Removes the temporary files that a replace leaves in dir when the process
// dies half-way ("<name>.tmp-XXXXXX"); nothing of any other name, and nothing
// in the folders below. Answers how many went.
size_t remove_leftover_temp_files(Files& files, const std::filesystem::path& dir);

// Reads a file with parse. A missing file, a read error or bytes that do not
// parse give a default value; a file that is there but cannot be read or does
// not parse is kept aside first when keep_bad is set.
template <class T, class Parse>
T load_or_empty(Files& files, const std::filesystem::path& path, Parse parse, bool keep_bad) {
  auto bytes = files.read(path);
  if (!bytes) {
    if (keep_bad && files.exists(path)) keep_aside(files, path);
    return T{};
  }
  auto v = parse(std::string_view(*bytes));
  if (!v) {
    if (keep_bad) keep_aside(files, path);
    return T{};
  }
  return std::move(*v);
}

}  // namespace qv
