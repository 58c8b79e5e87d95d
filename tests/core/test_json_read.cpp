// The strict reader's rules, on a probe record that has one field of each
// kind and each way of being absent.
#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/json_read.h"

namespace qv {

struct Inner {
  std::string id;
  bool on = true;
  bool operator==(const Inner&) const = default;
};

struct Probe {
  std::string name;
  uint64_t count = 0;
  std::optional<std::string> note;  // in object form optional; the array form must reach it
  uint32_t small = 0;
  double ratio = 0;
  bool flag = true;  // defaults to true
  std::vector<std::string> tags;
  std::map<std::string, uint64_t> per;
  std::optional<Inner> inner;
};

}  // namespace qv

namespace qv::json {

template <>
struct Record<Inner> {
  static constexpr std::string_view name = "struct Inner";
  static constexpr std::array fields{
      field<&Inner::id>("id"),
      field<&Inner::on>("on", Presence::defaulted),
  };
};

template <>
struct Record<Probe> {
  static constexpr std::string_view name = "struct Probe";
  static constexpr std::array fields{
      field<&Probe::name>("name"),
      field<&Probe::count>("count"),
      field<&Probe::note>("note", Presence::object_optional),
      field<&Probe::small>("small", Presence::defaulted),
      field<&Probe::ratio>("ratio", Presence::defaulted),
      field<&Probe::flag>("flag", Presence::defaulted),
      field<&Probe::tags>("tags", Presence::defaulted),
      field<&Probe::per>("per", Presence::defaulted),
      field<&Probe::inner>("inner", Presence::defaulted),
  };
};

}  // namespace qv::json

namespace qv {
namespace {

struct Case {
  const char* what;
  std::string text;
  bool ok;
};

TEST(StrictReader, AcceptsAndRefusesDocuments) {
  const std::vector<Case> cases = {
      // forms of the record
      {"minimal object", R"({"name":"a","count":1})", true},
      {"white space around and inside", " \t\r\n{ \"name\" : \"a\" ,\n\"count\":1 }\r\n\t ", true},
      {"array form with the object-optional field reached", R"(["a",1,null])", true},
      {"array form stopping before an object-optional field", R"(["a",1])", false},
      {"array form with every field", R"(["a",1,"n",2,0.5,false,["t"],{"x":1},{"id":"i"}])", true},
      {"array form with one element too many", R"(["a",1,null,2,0.5,false,[],{},null,0])", false},
      {"array form with a comma before the bracket", R"(["a",1,null,])", false},
      {"empty array", "[]", false},
      {"string instead of a record", R"("a")", false},
      {"number instead of a record", "1", false},
      {"null instead of a record", "null", false},
      {"true instead of a record", "true", false},
      // keys
      {"unknown keys skipped whatever they hold", R"({"x":{"y":[1,{"z":null}]},"name":"a","NAME":1,"count":1,"w":-1.5e3})", true},
      {"keys are case-sensitive", R"({"Name":"a","count":1})", false},
      {"duplicate key", R"({"name":"a","count":1,"name":"a"})", false},
      {"duplicate defaulted key", R"({"name":"a","count":1,"flag":true,"flag":true})", false},
      {"duplicate unknown key is skipped", R"({"name":"a","count":1,"x":1,"x":2})", true},
      {"missing required key", R"({"name":"a"})", false},
      {"comma before the closing brace", R"({"name":"a","count":1,})", false},
      {"key not a string", R"({name:"a","count":1})", false},
      {"escaped key matches after unescaping", R"({"n\u0061me":"a","count":1})", true},
      // null and types
      {"null for a text", R"({"name":null,"count":1})", false},
      {"null for a defaulted list", R"({"name":"a","count":1,"tags":null})", false},
      {"null for a defaulted bool", R"({"name":"a","count":1,"flag":null})", false},
      {"null for an optional", R"({"name":"a","count":1,"note":null,"inner":null})", true},
      {"number for a text", R"({"name":42,"count":1})", false},
      {"0 for a bool", R"({"name":"a","count":1,"flag":0})", false},
      {"string for a bool", R"({"name":"a","count":1,"flag":"true"})", false},
      {"object for a list", R"({"name":"a","count":1,"tags":{}})", false},
      {"array for a map", R"({"name":"a","count":1,"per":[]})", false},
      {"number in a list of texts", R"({"name":"a","count":1,"tags":["a",1]})", false},
      {"nested record in array form", R"({"name":"a","count":1,"inner":["i"]})", true},
      {"nested record missing its key", R"({"name":"a","count":1,"inner":{}})", false},
      // numbers
      {"u64 largest", R"({"name":"a","count":18446744073709551615})", true},
      {"u64 one past the largest", R"({"name":"a","count":18446744073709551616})", false},
      {"u64 huge", "{\"name\":\"a\",\"count\":" + std::string(400, '9') + "}", false},
      {"u64 negative", R"({"name":"a","count":-1})", false},
      {"u64 minus zero", R"({"name":"a","count":-0})", false},
      {"u64 fraction", R"({"name":"a","count":120.0})", false},
      {"u64 exponent", R"({"name":"a","count":1e3})", false},
      {"u64 as a string", R"({"name":"a","count":"1"})", false},
      {"u32 largest", R"({"name":"a","count":1,"small":4294967295})", true},
      {"u32 one past the largest", R"({"name":"a","count":1,"small":4294967296})", false},
      {"float takes an integer", R"({"name":"a","count":1,"ratio":1})", true},
      {"float takes a negative exponent", R"({"name":"a","count":1,"ratio":-2.5E-3})", true},
      {"float out of range", R"({"name":"a","count":1,"ratio":1e400})", false},
      {"float underflow", R"({"name":"a","count":1,"ratio":1e-400})", true},
      {"skipped number beyond a double", R"({"name":"a","count":1,"x":1e400,"y":[-1E+999]})", true},
      {"skipped 400-digit integer", "{\"name\":\"a\",\"count\":1,\"x\":" + std::string(400, '9') + "}", true},
      {"skipped number still well-formed", R"({"name":"a","count":1,"x":1e})", false},
      {"float null", R"({"name":"a","count":1,"ratio":null})", false},
      {"leading zero", R"({"name":"a","count":01})", false},
      {"leading plus", R"({"name":"a","count":+1})", false},
      {"bare dot", R"({"name":"a","count":1,"ratio":.5})", false},
      {"dot without digits", R"({"name":"a","count":1,"ratio":1.})", false},
      {"NaN", R"({"name":"a","count":1,"ratio":NaN})", false},
      // document
      {"trailing comma after the document", R"({"name":"a","count":1},)", false},
      {"second value", R"({"name":"a","count":1} {})", false},
      {"trailing text", R"({"name":"a","count":1}x)", false},
      {"form feed is no white space", "{\"name\":\"a\",\"count\":1}\f", false},
      {"NUL after the document", std::string("{\"name\":\"a\",\"count\":1}\0", 23), false},
      {"byte order mark", "\xEF\xBB\xBF{\"name\":\"a\",\"count\":1}", false},
      {"empty", "", false},
      {"only white space", " \n ", false},
      // strings
      {"valid UTF-8", "{\"name\":\"\xC3\xA9\xE2\x80\x94\xF0\x9F\x98\x80\",\"count\":1}", true},
      {"invalid UTF-8 byte", "{\"name\":\"\xFF\",\"count\":1}", false},
      {"truncated UTF-8 sequence", "{\"name\":\"\xE2\x80\",\"count\":1}", false},
      {"overlong UTF-8", "{\"name\":\"\xC0\xAF\",\"count\":1}", false},
      {"UTF-8 surrogate", "{\"name\":\"\xED\xA0\x80\",\"count\":1}", false},
      {"invalid UTF-8 in a skipped value", "{\"name\":\"a\",\"count\":1,\"x\":\"\xFF\"}", false},
      {"raw control character", "{\"name\":\"a\tb\",\"count\":1}", false},
      {"surrogate pair escape", R"({"name":"\ud83d\ude00","count":1})", true},
      {"lone leading surrogate escape", R"({"name":"\ud83d","count":1})", false},
      {"lone trailing surrogate escape", R"({"name":"\ude00","count":1})", false},
      {"bad escape", R"({"name":"\x","count":1})", false},
      {"short unicode escape", R"({"name":"\u12","count":1})", false},
      {"unterminated string", R"({"name":"abc)", false},
  };
  for (const auto& c : cases) {
    auto r = json::parse<Probe>(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.what << ": " << (r ? std::string("read") : r.error());
  }
}

TEST(StrictReader, FillsValuesAndDefaults) {
  auto r = json::parse<Probe>(R"({"count":7,"name":"x\"\\\/\b\f\n\r\t\u00e9","ratio":0.25,"per":{"b":1,"a":2,"b":3}})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->name, "x\"\\/\b\f\n\r\t\xC3\xA9");
  EXPECT_EQ(r->count, 7u);
  EXPECT_FALSE(r->note);
  EXPECT_EQ(r->small, 0u);
  EXPECT_DOUBLE_EQ(r->ratio, 0.25);
  EXPECT_TRUE(r->flag) << "an absent flag takes its default true";
  EXPECT_TRUE(r->tags.empty());
  EXPECT_EQ(r->per, (std::map<std::string, uint64_t>{{"a", 2}, {"b", 3}})) << "inside a map the later key wins";
  EXPECT_FALSE(r->inner);

  auto a = json::parse<Probe>(R"(["n",18446744073709551615,"t",4294967295,-1,false,["p","q"],{},["i"]])");
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->count, UINT64_MAX);
  EXPECT_EQ(a->note, "t");
  EXPECT_EQ(a->small, UINT32_MAX);
  EXPECT_DOUBLE_EQ(a->ratio, -1.0);
  EXPECT_FALSE(a->flag);
  EXPECT_EQ(a->tags, (std::vector<std::string>{"p", "q"}));
  ASSERT_TRUE(a->inner);
  EXPECT_EQ(*a->inner, (Inner{"i", true}));

  // Decimals too small for a double read as zero, keeping their sign.
  for (const std::string& tiny : std::vector<std::string>{"1e-400", "-1e-400", "0." + std::string(400, '0') + "1",
                                                          "123e-99999999999999999999"}) {
    auto u = json::parse<Probe>(R"({"name":"a","count":1,"ratio":)" + tiny + "}");
    ASSERT_TRUE(u) << tiny << ": " << u.error();
    EXPECT_EQ(u->ratio, 0.0) << tiny;
    EXPECT_EQ(std::signbit(u->ratio), tiny[0] == '-') << tiny;
  }
  EXPECT_FALSE(json::parse<Probe>(R"({"name":"a","count":1,"ratio":0.001e400})")) << "1e397 is still too large";

  auto embedded_nul = json::parse<Probe>(R"({"name":"a\u0000b","count":1})");
  ASSERT_TRUE(embedded_nul);
  EXPECT_EQ(embedded_nul->name, std::string("a\0b", 3));
}

// Containers nest at most 127 deep; the record itself is the first level.
TEST(StrictReader, DepthLimit) {
  auto nested = [](int arrays) {
    return "{\"name\":\"a\",\"count\":1,\"x\":" + std::string(arrays, '[') + std::string(arrays, ']') + "}";
  };
  EXPECT_TRUE(json::parse<Probe>(nested(126))) << "127 levels";
  auto r = json::parse<Probe>(nested(127));
  ASSERT_FALSE(r) << "128 levels";
  EXPECT_NE(r.error().find("recursion limit"), std::string::npos) << r.error();

  auto objects = [](int n) {
    std::string s = "{\"name\":\"a\",\"count\":1,\"x\":";
    for (int i = 0; i < n; ++i) s += "{\"k\":";
    s += "1";
    for (int i = 0; i < n; ++i) s += "}";
    return s + "}";
  };
  EXPECT_TRUE(json::parse<Probe>(objects(126)));
  EXPECT_FALSE(json::parse<Probe>(objects(127)));

  // Far deeper than any stack would take, and unclosed: refused at the limit.
  EXPECT_FALSE(json::parse<Probe>(nested(1) + std::string(1'000'000, '[')));
  EXPECT_FALSE(json::parse<Probe>(std::string(1'000'000, '[')));
}

TEST(StrictReader, ErrorTextsNameTheFaultAndItsPlace) {
  struct ErrCase {
    std::string text;
    std::string message;  // a part of the message
    int line;
  };
  const std::vector<ErrCase> cases = {
      {"{\n  \"name\": \"a\"\n}", "missing field `count`", 3},
      {"{\"count\":1}", "missing field `name`", 1},
      {"{\"name\":\"a\",\n\"count\":1,\n\"name\":\"b\"}", "duplicate field `name`", 3},
      {"[\"a\"]", "invalid length 1, expected struct Probe", 1},
      {"\n\n  {\"name\":\"a\",\"count\":1.5}", "floating point", 3},
      {"{\"name\":\"a\",\"count\":-3}", "invalid value: integer `-3`", 1},
      {"{\"name\":\"a\",\"count\":1,\"small\":4294967296}", "invalid value: integer `4294967296`, expected u32", 1},
      {"{\"name\":7,\"count\":1}", "invalid type: number, expected a string", 1},
      {"{\"name\":\"a\",\"count\":1} x", "trailing characters", 1},
      {"{\"name\":\"a\",\"count\":1", "EOF", 1},
      {"7", "invalid type: number, expected struct Probe", 1},
  };
  const std::regex where(" at line ([0-9]+) column ([0-9]+)$");
  for (const auto& c : cases) {
    auto r = json::parse<Probe>(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().find(c.message), std::string::npos) << c.text << " -> " << r.error();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.error(), m, where)) << r.error();
    EXPECT_EQ(std::stoi(m[1]), c.line) << r.error();
    EXPECT_GE(std::stoi(m[2]), 1) << r.error();
  }
  // The column counts from the start of the line.
  auto r = json::parse<Probe>("{\"name\":\"a\",\n  \"count\":x}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().ends_with(" at line 2 column 11")) << r.error();
}

TEST(StrictReader, WriterKeepsDeclaredOrder) {
  Probe p;
  p.name = "n\xC3\xA9\n";
  p.count = UINT64_MAX;
  p.small = 3;
  p.ratio = 0.5;
  p.tags = {"b", "a"};
  p.per = {{"z", 1}, {"a", 2}};
  EXPECT_EQ(json::to_json(p).dump(),
            "{\"name\":\"n\xC3\xA9\\n\",\"count\":18446744073709551615,\"note\":null,\"small\":3,\"ratio\":0.5,"
            "\"flag\":true,\"tags\":[\"b\",\"a\"],\"per\":{\"a\":2,\"z\":1},\"inner\":null}");
  p.ratio = std::numeric_limits<double>::infinity();
  EXPECT_EQ(json::to_json(p)["ratio"].dump(), "null");
  p.ratio = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(json::to_json(p)["ratio"].dump(), "null");

  // What is written reads back the same.
  p.ratio = 0.1;
  p.note = "x";
  p.inner = Inner{"i", false};
  auto back = json::parse<Probe>(json::to_json(p).dump());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->name, p.name);
  EXPECT_EQ(back->count, p.count);
  EXPECT_EQ(back->note, p.note);
  EXPECT_DOUBLE_EQ(back->ratio, 0.1);
  EXPECT_EQ(back->tags, p.tags);
  EXPECT_EQ(back->per, p.per);
  EXPECT_EQ(back->inner, p.inner);
}

}  // namespace
}  // namespace qv
