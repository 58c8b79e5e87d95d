// The tray icon with its menu: a StatusNotifier item through
// libayatana-appindicator3, which falls back to an XEmbed icon by itself
// where no StatusNotifier host runs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

class Tray {
 public:
  struct Entry {
    std::string id;
    std::string text;
  };
  // rgba: size x size pixels, four bytes each.
  static Result<std::unique_ptr<Tray>> make(std::string_view id, std::string_view tooltip, const unsigned char* rgba,
                                            unsigned size, const std::vector<Entry>& entries,
                                            std::function<void(std::string_view)> on_menu);
  ~Tray();
  // Removes the icon's files, for an exit that skips the destructors; the
  // indicator keeps showing what it has loaded.
  void remove_icons();

  struct Impl;

 private:
  explicit Tray(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qv
