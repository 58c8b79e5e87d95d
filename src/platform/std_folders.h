// The folder side of the file facility, which the standard library does alike
// on every system: whether something stands at a path, what a folder holds,
// making folders and removing entries. Each system's Files builds on it.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"

namespace qv {

class StdFolders : public Files {
 public:
  bool exists(const std::filesystem::path& path) final {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
  }

  std::vector<FolderEntry> list(const std::filesystem::path& folder) final {
    std::vector<FolderEntry> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code type_ec;
      // The name as UTF-8 on every system (on Windows the path is UTF-16).
      std::u8string name = it->path().filename().u8string();
      out.push_back({std::string(name.begin(), name.end()),
                     it->symlink_status(type_ec).type() == std::filesystem::file_type::regular});
    }
    return out;
  }

  Status make_folders(const std::filesystem::path& folder) final {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(ec.message());
    return {};
  }

  bool remove(const std::filesystem::path& path) final {
    std::error_code ec;
    return std::filesystem::remove(path, ec);
  }
};

}  // namespace qv
