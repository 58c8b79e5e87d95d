// The fixed application configuration handed to the shell before its event
// loop runs: identity, the two windows, updater settings, command grants,
// the default window icon, the page scripts and the embedded assets.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/acl.h"
#include "shell/assets.h"
#include "update/updates.h"

namespace qv {

inline constexpr std::string_view PRODUCT_NAME = "Quorvane";
inline constexpr std::string_view PACKAGE_NAME = "qv-observer";
inline constexpr uint32_t ICON_SIZE = 16;

struct WindowConfig {
  std::string label;
  bool remote = false;  // remote: url is an address; else an asset path
  std::string url;
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool visible = true;
  bool dark = true;
};

struct AppConfig {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::string package_name;
  std::vector<WindowConfig> windows;
  std::vector<std::string> packaging_icons;
  UpdaterConfig updater;
  CommandGrants grants;
  std::array<unsigned char, ICON_SIZE * ICON_SIZE * 4> icon_rgba{};  // the default window icon
  std::vector<std::string_view> page_scripts;
  const AssetTable* assets = nullptr;
};

// The whole configuration for the service at server (DEFAULT_SERVER in the
// program; tests point it at a loopback stand-in), granting the commands.
AppConfig generated_context(const AssetTable& assets, std::span<const CommandEntry> commands, std::string_view server);
// Body of the configuration thread.
AppConfig context_thread_entry(const AssetTable& assets, std::span<const CommandEntry> commands);

// Looks a window's configuration up by label; null when absent.
const WindowConfig* find_window(const AppConfig& c, std::string_view label);

}  // namespace qv
