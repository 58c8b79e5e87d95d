// Installing a verified release package: the downloaded package file, and
// the installed layout that it goes into. The layout keeps one folder per
// version and one "current" pointer to the version that starts; installing
// unpacks into a new folder, puts it on disk, and only then switches the
// pointer in one step, so a failure leaves the running version and the
// pointer as they were.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

// A temporary file beside the installed versions; removed when dropped.
class PackageFile {
 public:
  virtual ~PackageFile() = default;
  virtual Status write(std::span<const unsigned char> piece) = 0;
  // Puts what was written on disk; nothing is written after this.
  virtual Status finish_writing() = 0;
  // Reads the file from its start, piece by piece.
  virtual Status read(const std::function<Status(std::span<const unsigned char>)>& piece) = 0;
};

class Installer {
 public:
  virtual ~Installer() = default;
  // Fails when this copy of the program does not run from an installed layout.
  virtual Result<std::unique_ptr<PackageFile>> create_package_file() = 0;
  // Unpacks the package (already verified), which must hold the one folder
  // of version and nothing beside it, puts it on disk and switches the
  // current pointer to it.
  virtual Status install(PackageFile& package, std::string_view version) = 0;
  // At start: removes what interrupted installs left and, once the program
  // runs the version the pointer names, the versions older than the one
  // before it. Does nothing outside an installed layout.
  virtual void tidy() = 0;
};

}  // namespace qv
