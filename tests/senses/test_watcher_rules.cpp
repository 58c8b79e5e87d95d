// The naming rules every front-window reader shares.
#include <gtest/gtest.h>

#include "senses/watcher.h"

namespace qv {
namespace {

TEST(WatcherRules, AppFromImagePath) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Program Files\\Code.exe", "code"},   {"C:\\bin\\tool.exe.exe", "tool"},
      {"D:\\App.EXE", "app"},                     {"C:\\Setup.Exe", "setup.exe"},
      {"/usr/lib/firefox/firefox", "firefox"},    {"C:/mixed\\dir/Thing.exe", "thing"},
      {"ÉDITEUR", "éditeur"},                     {"", ""},
      {"/opt/x/name.EXE.exe", "name"},
  };
  for (const auto& [path, app] : cases) EXPECT_EQ(app_from_image_path(path), app) << path;
}

TEST(WatcherRules, TitleCutAndTrimmed) {
  EXPECT_EQ(title_from_window_text(std::string(600, 'x')), std::string(511, 'x'));
  EXPECT_EQ(title_from_window_text(" \t\u00a0 "), "");
  EXPECT_EQ(title_from_window_text("  Mail \xE2\x80\x94 Inbox\n"), "Mail \xE2\x80\x94 Inbox");
  // A character outside the BMP takes two units; cut after its first unit it
  // reads as U+FFFD, as its lone surrogate would.
  std::string emoji;
  for (int i = 0; i < 300; ++i) emoji += "\xF0\x9F\x98\x80";
  std::string first_255;
  for (int i = 0; i < 255; ++i) first_255 += "\xF0\x9F\x98\x80";
  EXPECT_EQ(title_from_window_text(emoji), first_255 + "\xEF\xBF\xBD");
  EXPECT_EQ(title_from_window_text("x" + emoji), "x" + first_255) << "a pair that fits whole";
  EXPECT_EQ(title_from_window_text(std::string(510, 'y') + "\xF0\x9F\x98\x80"), std::string(510, 'y') + "\xEF\xBF\xBD");
  EXPECT_EQ(title_from_window_text(std::string(511, 'y') + "\xF0\x9F\x98\x80"), std::string(511, 'y'));
  EXPECT_EQ(title_from_window_text(std::string("ab\xFF" "c\0\0", 6)), "ab\xEF\xBF\xBD" "c");
}

}  // namespace
}  // namespace qv
