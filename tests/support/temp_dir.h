// A folder of a test's own under the system's temporary folder: made by
// mkdtemp as "<prefix>-XXXXXX", so a folder left behind says which test made
// it, and removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string_view>

namespace qv::test {

class TempDir {
 public:
  // prefix is a plain name, without a slash. Throws
  // std::filesystem::filesystem_error when no folder can be made.
  explicit TempDir(std::string_view prefix);
  ~TempDir();
  // One owner removes the folder.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace qv::test
