#include "base/unicode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qv {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// Well-formed and ill-formed UTF-8: what repair gives, whether it is valid,
// how many scalar values it reads as.
TEST(Unicode, DecodesRepairsAndCountsAlike) {
  struct Case {
    const char* what;
    std::string in, repaired;
    size_t chars;
  };
  const std::vector<Case> cases{
      {"ascii", "abc", "abc", 3},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
      {"stray continuation byte", "a\x80z", "a" + R + "z", 3},
      {"byte never used", "\xFF\xFE", R + R, 2},
      {"overlong slash (2 bytes)", "\xC0\xAF", R + R, 2},
      {"overlong slash (3 bytes)", "\xE0\x80\xAF", R + R + R, 3},
      {"overlong euro (4 bytes)", "\xF0\x82\x82\xAC", R + R + R + R, 4},
      {"overlong space", "\xC0\xA0", R + R, 2},
      {"lone high surrogate", "\xED\xA0\x80", R + R + R, 3},
      {"lone low surrogate", "\xED\xB0\x80", R + R + R, 3},
      {"surrogate pair split in two encodings", "\xED\xA0\xBD\xED\xB8\x80", R + R + R + R + R + R, 6},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R, 4},
      {"sequence cut at the end", "a\xE2\x82", "a" + R, 2},
      {"sequence cut before ASCII", "\xF0\x9F\x98z", R + "z", 2},
      {"noncharacters are scalar values", "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90\xF4\x8F\xBF\xBF",
       "\xEF\xBF\xBE\xEF\xBF\xBF\xEF\xB7\x90\xF4\x8F\xBF\xBF", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(valid_utf8(c.in), c.repaired);
    EXPECT_EQ(utf8_valid(c.in), c.in == c.repaired);
    EXPECT_EQ(char_count(c.in), c.chars);
    EXPECT_EQ(char_count(c.repaired), c.chars);
    // Walking back meets the same boundaries as walking forward.
    std::vector<size_t> forward, backward;
    for (size_t i = 0; i < c.in.size(); utf8_next(c.in, i)) forward.push_back(i);
    for (size_t i = c.in.size(); i > 0;) backward.insert(backward.begin(), i = utf8_prev(c.in, i));
    EXPECT_EQ(forward, backward);
  }
  EXPECT_EQ(utf8_decode("\xC0\xAF", 0), (std::pair<char32_t, size_t>{0xFFFD, 1}));
  EXPECT_EQ(utf8_decode("\xE2\x82\xAC", 0), (std::pair<char32_t, size_t>{0x20AC, 3}));
  EXPECT_EQ(utf8_valid_length("a\xE2\x82", 1), 0u);
  std::string out;
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600', char32_t{0xD800}, char32_t{0x110000}}) utf8_append(out, c);
  EXPECT_EQ(out, "A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80" + R + R);
}

TEST(Unicode, WhiteSpaceIsExactlyTheWhiteSpaceProperty) {
  const std::vector<char32_t> spaces{0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680, 0x2000, 0x2001,
                                     0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
                                     0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  size_t found = 0;
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (is_unicode_space(c)) ++found;
  EXPECT_EQ(found, spaces.size());
  for (char32_t c : spaces) {
    EXPECT_TRUE(is_unicode_space(c)) << std::hex << static_cast<uint32_t>(c);
    std::string sp;
    utf8_append(sp, c);
    EXPECT_EQ(trim_unicode(sp + sp + "a b" + sp), "a b") << std::hex << static_cast<uint32_t>(c);
  }
  // Look-alikes that are not white space stay.
  for (std::string keep : {"\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", "\x1C"})
    EXPECT_EQ(trim_unicode(keep + "a" + keep), keep + "a" + keep);
  EXPECT_EQ(trim_unicode("\xC0\xA0x\xC0\xA0"), "\xC0\xA0x\xC0\xA0") << "an overlong space is no space";
  EXPECT_EQ(trim_unicode(" \x80 "), "\x80");
  EXPECT_EQ(trim_unicode(" \t\xE3\x80\x80"), "");
  EXPECT_EQ(split_words("a\xC2\xA0" "b\xE2\x80\x8B" "c\xE3\x80\x80 d\n"),
            (std::vector<std::string_view>{"a", "b\xE2\x80\x8B" "c", "d"}));
}

TEST(Unicode, LowerCasingIsTheFullDefaultMapping) {
  struct Case {
    const char* what;
    std::string in, lower;
  };
  const std::vector<Case> cases{
      {"ascii", "Hello WORLD 42", "hello world 42"},
      {"final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82"},
      {"sigma inside a word", "\xCE\xA3\xCE\x91", "\xCF\x83\xCE\xB1"},
      {"final sigma before a space and punctuation", "\xCE\x9F\xCE\xA3 \xCE\x9F\xCE\xA3.",
       "\xCE\xBF\xCF\x82 \xCE\xBF\xCF\x82."},
      {"lone sigma", "\xCE\xA3", "\xCF\x83"},
      {"dotted capital I", "\xC4\xB0stanbul", "i\xCC\x87stanbul"},
      {"plain capital I is not dotless", "ISTANBUL", "istanbul"},
      {"Kelvin sign", "5\xE2\x84\xAA", "5k"},
      {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},
      {"Cyrillic", "\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90", "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0"},
      {"ill-formed bytes read as U+FFFD", "A\xC0\xAF", "a" + R + R},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(lower_text(c.in), c.lower);
    std::string out = "x";
    append_lower_text(out, c.in);
    EXPECT_EQ(out, "x" + c.lower);
  }
  // One character on its own, as the tokenizer lowers: sigma without context.
  std::string one;
  for (char32_t c : {U'\u03A3', U'\u0130', U'\u212A', U'Q'}) append_lower_char(one, c);
  EXPECT_EQ(one, "\xCF\x83i\xCC\x87kq");
  EXPECT_EQ(upper_first("\xC3\xA9t\xC3\xA9"), "\xC3\x89t\xC3\xA9");
  EXPECT_EQ(upper_first("\xC3\x9F" "x"), "SSx");
  EXPECT_EQ(ascii_lower("\xC3\x89" "Ab-Z"), "\xC3\x89" "ab-z");
  EXPECT_TRUE(ascii_iequals("Content-Length", "content-LENGTH"));
  EXPECT_FALSE(ascii_iequals("\xC3\x89", "\xC3\xA9"));
}

TEST(Unicode, CutsNeverSplitACharacter) {
  const std::string s = "a\xC3\xA9\xF0\x9F\x98\x80z";  // a é 😀 z: 4 scalar values, 5 UTF-16 units
  struct Case {
    size_t n;
    std::string first, last, utf16;
  };
  const std::vector<Case> cases{
      {0, "", "", ""},
      {1, "a", "z", "a"},
      {2, "a\xC3\xA9", "\xF0\x9F\x98\x80z", "a\xC3\xA9"},
      {3, "a\xC3\xA9\xF0\x9F\x98\x80", "\xC3\xA9\xF0\x9F\x98\x80z", "a\xC3\xA9"},
      {4, s, s, "a\xC3\xA9\xF0\x9F\x98\x80"},
      {9, s, s, s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    EXPECT_EQ(cut_chars(s, c.n), c.first);
    EXPECT_EQ(last_chars(s, c.n), c.last);
    EXPECT_EQ(cut_utf16_units(s, c.n), c.utf16);
  }
  EXPECT_EQ(cut_chars("\xE2\x82" "ab", 2), "\xE2\x82" "a") << "an ill-formed part counts as one";
}

}  // namespace
}  // namespace qv
