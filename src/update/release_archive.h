// The reader of release packages: a gzip-compressed tar archive of one
// installed version folder (ustar, with GNU long names and pax paths), fed
// in pieces as it comes off the disk. The archive holds that folder itself,
// named by its version ("1.4.12/bin/qv-observer"), and nothing beside it;
// the entries are handed over relative to it. It hands each entry to a sink and
// refuses, before the sink sees them, what must never be unpacked: absolute
// paths, "..", links that leave the folder (or could, once followed through
// another link) or entries behind a link, hard links, device files and
// pipes, an entry given twice, and archives beyond the size limits. Works on
// bytes only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/result.h"

namespace qv {

struct ArchiveEntry {
  enum class Kind { file, directory, symlink };
  Kind kind = Kind::file;
  std::string path;         // relative to the version folder, "/"-separated, no "." or ".." parts
  std::string link_target;  // symlinks: relative, stays inside the folder
  bool executable = false;  // files: any execute bit was set
  uint64_t size = 0;        // files: the content's length
};

// Receives the entries in archive order; an error ends the reading.
class ArchiveSink {
 public:
  virtual ~ArchiveSink() = default;
  virtual Status begin(const ArchiveEntry& entry) = 0;
  // A file's content, in pieces.
  virtual Status data(std::span<const unsigned char> piece) = 0;
  virtual Status end() = 0;
};

struct ArchiveLimits {
  uint64_t max_unpacked_bytes = 1ull << 30;
  uint64_t max_entries = 100'000;
  size_t max_path = 4096;
};

class ReleaseArchiveReader {
 public:
  // version: the name the one folder must have (the version the package is
  // offered as); an archive of another version is refused at its first entry.
  ReleaseArchiveReader(ArchiveSink& sink, std::string version, ArchiveLimits limits = {});
  ~ReleaseArchiveReader();
  ReleaseArchiveReader(const ReleaseArchiveReader&) = delete;
  ReleaseArchiveReader& operator=(const ReleaseArchiveReader&) = delete;

  // The next piece of the compressed package.
  Status feed(std::span<const unsigned char> compressed);
  // The package has ended: fails when the archive has not.
  Status finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
