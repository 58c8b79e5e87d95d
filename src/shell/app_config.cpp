#include "shell/app_config.h"

#include <cmath>

#include "core/settings.h"
#include "base/text_format.h"
#include "shell/page_scripts.h"

namespace qv {

namespace {

// A round badge in the product's colour, drawn once.
std::array<unsigned char, ICON_SIZE * ICON_SIZE * 4> make_icon() {
  std::array<unsigned char, ICON_SIZE * ICON_SIZE * 4> px{};
  for (uint32_t y = 0; y < ICON_SIZE; ++y) {
    for (uint32_t x = 0; x < ICON_SIZE; ++x) {
      double dx = x + 0.5 - ICON_SIZE / 2.0, dy = y + 0.5 - ICON_SIZE / 2.0;
      double d = std::sqrt(dx * dx + dy * dy);
      unsigned char* p = &px[(y * ICON_SIZE + x) * 4];
      bool ring = d < 7.5, hole = d < 3.0;
      p[0] = hole ? 0xff : 0x4f;
      p[1] = hole ? 0xff : 0x7c;
      p[2] = hole ? 0xff : 0xf6;
      p[3] = ring ? 0xff : 0x00;
    }
  }
  return px;
}

}  // namespace

AppConfig generated_context(const AssetTable& assets, std::span<const CommandEntry> commands, std::string_view server) {
  AppConfig c;
  c.product_name = std::string(PRODUCT_NAME);
  c.identifier = std::string(APP_IDENTIFIER);
  c.version = std::string(APP_VERSION);
  c.package_name = std::string(PACKAGE_NAME);
  c.windows.push_back(WindowConfig{"main", true, qv::format("{}/", server), std::string(PRODUCT_NAME), 1280, 860, 380,
                                   500, true, true});
  c.windows.push_back(WindowConfig{"observer", false, "/index.html", "Observer", 900, 720, 360, 480, false, true});
  c.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
                       "icons/icon.icns"};
  c.updater = UpdaterConfig{{qv::format("{}/downloads/latest.json", server)}, std::string(UPDATE_PUBKEY), "passive"};
  c.grants = command_grants(server, commands);
  c.icon_rgba = make_icon();
  c.page_scripts = {BRIDGE_SCRIPT, PAGE_SCRIPT};
  c.assets = &assets;
  return c;
}

AppConfig context_thread_entry(const AssetTable& assets, std::span<const CommandEntry> commands) {
  return generated_context(assets, commands, DEFAULT_SERVER);
}

const WindowConfig* find_window(const AppConfig& c, std::string_view label) {
  for (const auto& w : c.windows)
    if (w.label == label) return &w;
  return nullptr;
}

}  // namespace qv
