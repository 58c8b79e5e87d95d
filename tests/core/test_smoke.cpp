#include <gtest/gtest.h>

#include "base/dates.h"
#include "core/server_records.h"

namespace qv {

TEST(Smoke, ContextReadsAndDayFormats) {
  auto ctx = parse_observer_context(R"({"spaces":[["s1","k","Name"]],"tasks":[]})");
  ASSERT_TRUE(ctx.has_value()) << ctx.error();
  EXPECT_TRUE(ctx->spaces.at(0).is_private);
  EXPECT_EQ(day_text(0), "1970-01-01");
}

}  // namespace qv
