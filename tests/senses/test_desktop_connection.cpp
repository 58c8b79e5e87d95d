// A thread's own desktop connection: opened on first use and kept, and a
// desktop that cannot be reached looked for again only every ten seconds.
#include <gtest/gtest.h>

#include "senses/desktop_connection.h"
#include "support/doubles.h"

namespace qv {
namespace {

struct StillDesktop final : DesktopReader {
  std::optional<FrontReading> read_front() override { return FrontReading{7, "title", "/usr/bin/app", 0}; }
  std::optional<Capture> capture_foreground(WindowId) override { return std::nullopt; }
};

struct CountingOpener final : DesktopOpener {
  int opens = 0;
  bool reachable = false;
  std::unique_ptr<DesktopReader> open() override {
    ++opens;
    if (!reachable) return nullptr;
    return std::make_unique<StillDesktop>();
  }
};

TEST(DesktopConnection, LooksForAMissingDesktopEveryTenSecondsThenKeepsIt) {
  FakeClock clock;
  CountingOpener opener;
  DesktopConnection desktop(opener, clock);
  EXPECT_EQ(opener.opens, 0) << "nothing is opened before it is asked for";

  EXPECT_EQ(desktop.reader(), nullptr);
  EXPECT_EQ(opener.opens, 1);
  clock.advance_millis(DESKTOP_RETRY_MS - 1);
  EXPECT_EQ(desktop.reader(), nullptr);
  EXPECT_EQ(opener.opens, 1) << "not looked for again within ten seconds";
  clock.advance_millis(1);
  EXPECT_EQ(desktop.reader(), nullptr);
  EXPECT_EQ(opener.opens, 2);

  opener.reachable = true;
  clock.advance_millis(DESKTOP_RETRY_MS);
  DesktopReader* reader = desktop.reader();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->read_front()->window, 7u);
  clock.advance_millis(5 * DESKTOP_RETRY_MS);
  EXPECT_EQ(desktop.reader(), reader) << "the connection is kept";
  EXPECT_EQ(opener.opens, 3);
}

}  // namespace
}  // namespace qv
