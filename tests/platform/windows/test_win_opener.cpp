// The opener hands on web addresses only: anything else would reach the
// shell as a file or a program to run.
#include <gtest/gtest.h>

#include "platform/windows/win_opener.h"

namespace qv {
namespace {

TEST(WinOpener, OpensWebAddressesOnly) {
  struct Case {
    const char* url;
    bool openable;
  };
  const Case cases[] = {
      {"https://example.test/download", true},
      {"http://127.0.0.1:8080/x?y=1", true},
      {"https://", false},
      {"https:///etc", false},
      {"https://\\\\server\\share", false},
      {"C:\\windows\\system32\\notepad.exe", false},
      {"notepad", false},
      {"file:///C:/windows/system32/notepad.exe", false},
      {"ms-settings:privacy", false},
      {"HTTPS://example.test", false},
      {"https://example.test/\" --flag", false},
      {"https://example.test/a b", false},
  };
  for (const auto& k : cases) EXPECT_EQ(is_openable_web_address(k.url), k.openable) << k.url;
  auto r = open_web_address("C:\\windows\\system32\\notepad.exe");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Only web addresses can be opened.");
}

}  // namespace
}  // namespace qv
