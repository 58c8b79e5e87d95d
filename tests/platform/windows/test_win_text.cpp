// UTF-16 to UTF-8 and back, as every wide Win32 call needs it.
#include <gtest/gtest.h>

#include "platform/windows/win_text.h"

namespace qv::win {
namespace {

TEST(WinText, Utf16ToUtf8ReplacesUnpairedSurrogates) {
  struct Case {
    std::wstring in;
    std::string out;
  };
  const Case cases[] = {
      {L"plain", "plain"},
      {L"\u00e9\u2014", "\xC3\xA9\xE2\x80\x94"},
      {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},                // a pair
      {L"a\xD83D" L"b", "a\xEF\xBF\xBD" "b"},               // lone high
      {L"a\xDE00", "a\xEF\xBF\xBD"},                        // lone low
      {L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},        // reversed pair
      {L"\xD83D", "\xEF\xBF\xBD"},                          // high at the end
  };
  for (const auto& k : cases) EXPECT_EQ(utf8_from_utf16(k.in), k.out);
}

TEST(WinText, Utf8ToUtf16RoundTripsAndRepairs) {
  std::string text = "Caf\xC3\xA9 \xF0\x9F\x98\x80 \xE2\x80\x94";
  EXPECT_EQ(utf8_from_utf16(utf16_from_utf8(text)), text);
  EXPECT_EQ(utf16_from_utf8("a\xFF" "b"), L"a\xFFFD" L"b");
  EXPECT_EQ(utf16_from_utf8("\xC0\xAF"), L"\xFFFD\xFFFD");        // overlong
  EXPECT_EQ(utf16_from_utf8("\xED\xA0\x80"), L"\xFFFD\xFFFD\xFFFD");  // a surrogate
  EXPECT_EQ(utf16_from_utf8("\xE2\x80"), L"\xFFFD\xFFFD");         // cut short
}

TEST(WinText, ErrorTextIsTheSystemsSentence) {
  std::string t = error_text(ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(t.empty());
  EXPECT_NE(t.back(), '\n');
  EXPECT_EQ(error_text(0xDEADBEEF), "error 3735928559");
}

}  // namespace
}  // namespace qv::win
