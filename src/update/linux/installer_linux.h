// The installed layout on Linux and the installer that works on it:
//
//   <prefix>/lib/qv-observer/<version>/bin/qv-observer   one folder per version
//   <prefix>/lib/qv-observer/current -> <version>        the version that starts
//   <prefix>/bin/qv-observer -> ../lib/qv-observer/current/bin/qv-observer
//
// A package holds one version folder. Its tree is unpacked into a staging
// folder beside the versions without following any link, every file and
// folder is synced, the folder takes the mode of the running version's and
// is renamed to its version, and a new pointer is renamed over "current".
// The running version and the one before it are kept; older ones go once
// the program runs the version "current" names.
#pragma once

#include <filesystem>
#include <optional>

#include "update/installer.h"

namespace qv {

inline constexpr std::string_view CURRENT_POINTER = "current";
inline constexpr std::string_view PROGRAM_IN_VERSION = "bin/qv-observer";

struct InstalledLayout {
  std::filesystem::path root;     // the folder holding the versions and "current"
  std::filesystem::path running;  // the version folder of the running program
};

// The layout that executable (a real path) belongs to; an error when it
// runs from anywhere else, such as the build folder.
Result<InstalledLayout> installed_layout_of(const std::filesystem::path& executable);
// The running program's layout.
Result<InstalledLayout> installed_layout();

class LinuxInstaller final : public Installer {
 public:
  // executable: the program whose layout is installed to (default: this one).
  explicit LinuxInstaller(std::optional<std::filesystem::path> executable = std::nullopt);
  Result<std::unique_ptr<PackageFile>> create_package_file() override;
  Status install(PackageFile& package, std::string_view version) override;
  void tidy() override;

 private:
  Result<InstalledLayout> layout() const;
  std::optional<std::filesystem::path> executable_;
};

// Replaces the process with the program again, with the same arguments: the
// executable that "current" names when the program runs from an installed
// layout, else the running executable. Returns only when that fails.
void exec_program_again();

}  // namespace qv
