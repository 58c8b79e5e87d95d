// Whole-file reads and crash-safe whole-file writes in the data directory.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace qv {

namespace fs = std::filesystem;

// The whole file, or none when it is missing or cannot be read.
std::optional<std::string> read_file(const fs::path& path);

// Replaces path with bytes: written to a temporary file in the same folder,
// flushed to disk, then renamed over the old file, so that a crash or a full
// disk never leaves a truncated file.
std::expected<void, FileError> write_file(const fs::path& path, std::string_view bytes);
// The same, with the error's message() as its text.
Status write_file_atomic(const fs::path& path, std::string_view bytes);

// Renames a file that does not read to "<name>.bad" (or "<name>.bad-N" when
// that exists already), so that nothing the user had is lost when the
// program writes a fresh one in its place.
void keep_aside(const fs::path& path);

// Removes the temporary files that write_file_atomic leaves in dir when the
// process dies half-way ("<name>.tmp-XXXXXX"); nothing of any other name.
// Answers how many went.
size_t remove_leftover_temp_files(const fs::path& dir);

// True when something stands at path (a file that may not be readable).
bool path_exists(const fs::path& path);

// Reads a file with parse. A missing file, a read error or bytes that do not
// parse give a default value; a file that is there but cannot be read or does
// not parse is kept aside first when keep_bad is set.
template <class T, class Parse>
T load_or_empty(const fs::path& path, Parse parse, bool keep_bad) {
  auto bytes = read_file(path);
  if (!bytes) {
    if (keep_bad && path_exists(path)) keep_aside(path);
    return T{};
  }
  auto v = parse(std::string_view(*bytes));
  if (!v) {
    if (keep_bad) keep_aside(path);
    return T{};
  }
  return std::move(*v);
}

}  // namespace qv
