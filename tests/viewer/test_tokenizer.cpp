#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "tiny_model.h"
#include "viewer/tokenizer.h"

namespace qv {
namespace {

Tokenizer tiny() {
  auto t = Tokenizer::from_json(test::tiny_tokenizer_json());
  EXPECT_TRUE(t) << t.error();
  t->set_limits({});
  return *t;
}

std::string joined(const Encoding& e) {
  std::string s;
  for (const auto& t : e.tokens) s += (s.empty() ? "" : " ") + t;
  return s;
}

TEST(Tokenizer, NormalisesSplitsAndPiecesWords) {
  Tokenizer t = tiny();
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"", "[CLS] [SEP]"},
      {"   \t\n ", "[CLS] [SEP]"},
      {"Hello, World!", "[CLS] hello , world ! [SEP]"},
      {"HELLO\u00a0world", "[CLS] hello world [SEP]"},  // no-break space is white space
      {"Café naïve", "[CLS] cafe naive [SEP]"},          // accents stripped after NFD
      {"quorvane reports", "[CLS] quor ##vane report ##s [SEP]"},
      {"\u4e2d\u6587", "[CLS] \u4e2d \u6587 [SEP]"},  // CJK characters stand alone
      {"hel\u0001lo\u200b", "[CLS] hello [SEP]"},     // control and format characters dropped
      {"hello \u00e9x\u00e9\u00e9z world", "[CLS] hello e ##x ##e ##e ##z world [SEP]"},
      {"wor#d", "[CLS] w ##o ##r [UNK] d [SEP]"},  // punctuation stands alone
      {"hello wor\u00f8d", "[CLS] hello [UNK] [SEP]"},     // a piece that fails makes the word unknown
      {"x[SEP]y", "[CLS] x [SEP] y [SEP]"},           // added tokens are matched in the raw text
      {"STRASSE", "[CLS] s ##t ##r ##a ##s ##s ##e [SEP]"},
  };
  for (const auto& c : cases) {
    auto e = t.encode(c.text);
    ASSERT_TRUE(e) << c.text;
    EXPECT_EQ(joined(*e), c.tokens) << c.text;
    EXPECT_EQ(e->ids.size(), e->tokens.size());
    EXPECT_EQ(e->attention_mask, std::vector<uint32_t>(e->ids.size(), 1));
  }
}

TEST(Tokenizer, WordAboveTheLengthLimitIsUnknown) {
  Tokenizer t = tiny();
  auto e = t.encode(std::string(100, 'a') + " " + std::string(101, 'a'));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->tokens.size(), 2u + 100u + 1u);
  EXPECT_EQ(e->tokens[1], "a");
  EXPECT_EQ(e->tokens[101], "[UNK]");
}

// The file is pinned by its fingerprint, but its reader must not fall over a
// hostile one: a deep nest in a value an error text would write back out, and
// a word limit so large that a naive piece search turns cubic.
TEST(Tokenizer, HostileFilesStayCheap) {
  auto base = nlohmann::json::parse(test::tiny_tokenizer_json());
  std::string deep = base.dump();
  std::string nest = std::string(100'000, '[') + std::string(100'000, ']');
  size_t at = deep.find("\"WordPiece\"");
  ASSERT_NE(at, std::string::npos);
  deep.replace(at, 11, nest);
  auto refused = Tokenizer::from_json(deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "nested deeper than 128 levels");

  base["model"]["max_input_chars_per_word"] = 4'000'000'000u;
  auto t = Tokenizer::from_json(base.dump());
  ASSERT_TRUE(t) << t.error();
  t->set_limits({});
  auto started = std::chrono::steady_clock::now();
  auto e = t->encode(std::string(10'000, 'a'));
  // A cubic search takes about a minute here; the bounded one a few milliseconds.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ASSERT_TRUE(e);
  ASSERT_EQ(e->tokens.size(), 256u);
  EXPECT_EQ(e->tokens[1], "a");
  EXPECT_EQ(e->tokens[2], "##a");
}

TEST(Tokenizer, TruncatesToTheLimitCountingSpecialTokensAndPadsRight) {
  Tokenizer t = tiny();
  std::string longer;
  for (int i = 0; i < 300; ++i) longer += (i % 2 ? "b " : "a ");
  auto batch = t.encode_batch({longer, "hello"});
  ASSERT_TRUE(batch);
  const auto& a = (*batch)[0];
  const auto& b = (*batch)[1];
  ASSERT_EQ(a.ids.size(), 256u);  // not the 128 of the file
  EXPECT_EQ(a.tokens.front(), "[CLS]");
  EXPECT_EQ(a.tokens[1], "a");
  EXPECT_EQ(a.tokens[254], "b");  // the beginning of the text is kept
  EXPECT_EQ(a.tokens.back(), "[SEP]");
  ASSERT_EQ(b.ids.size(), 256u);  // padded to the longest of the batch, on the right
  EXPECT_EQ(b.tokens[0], "[CLS]");
  EXPECT_EQ(b.tokens[2], "[SEP]");
  EXPECT_EQ(b.ids[3], 0u);
  EXPECT_EQ(b.attention_mask[2], 1u);
  EXPECT_EQ(b.attention_mask[3], 0u);
  EXPECT_EQ(b.type_ids[200], 0u);

  auto small = t.encode_batch({"a", "hello world"});
  ASSERT_TRUE(small);
  EXPECT_EQ((*small)[0].ids.size(), 4u);  // no fixed length from the file
}

TEST(Tokenizer, RefusesOtherVersionsKindsAndBrokenFiles) {
  auto base = nlohmann::json::parse(test::tiny_tokenizer_json());
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    const char* error;
  } cases[] = {
      {"version", [](auto& j) { j["version"] = "2.0"; }, "Unknown tokenizer version '2.0'"},
      {"model kind", [](auto& j) { j["model"]["type"] = "BPE"; }, "unsupported model `BPE`"},
      {"normaliser", [](auto& j) { j["normalizer"]["type"] = "NFKC"; }, "unsupported normalizer `NFKC`"},
      {"pre-tokeniser", [](auto& j) { j["pre_tokenizer"]["type"] = "ByteLevel"; }, "unsupported pre-tokenizer `ByteLevel`"},
      {"no vocabulary", [](auto& j) { j["model"].erase("vocab"); }, "missing field `vocab`"},
      {"negative id", [](auto& j) { j["model"]["vocab"]["hello"] = -1; }, "invalid value for `vocab`, expected u32"},
      {"unknown token", [](auto& j) { j["model"]["unk_token"] = "[NOPE]"; },
       "the unknown token `[NOPE]` is not in the vocabulary"},
      {"template names a missing special token",
       [](auto& j) { j["post_processor"]["special_tokens"].erase("[SEP]"); },
       "post_processor: missing SpecialToken(s) with id(s) `[SEP]`"},
  };
  for (const auto& c : cases) {
    auto j = base;
    c.change(j);
    auto t = Tokenizer::from_json(j.dump());
    ASSERT_FALSE(t) << c.what;
    EXPECT_EQ(t.error(), c.error) << c.what;
  }
  EXPECT_FALSE(Tokenizer::from_json("{\"version\": \"1.0\""));
  EXPECT_FALSE(Tokenizer::from_json("[]"));
}

TEST(Tokenizer, BertProcessingWrapsLikeTheTemplate) {
  auto j = nlohmann::json::parse(test::tiny_tokenizer_json());
  j["post_processor"] = {{"type", "BertProcessing"}, {"sep", {"[SEP]", 3}}, {"cls", {"[CLS]", 2}}};
  auto t = Tokenizer::from_json(j.dump());
  ASSERT_TRUE(t) << t.error();
  auto e = t->encode("hello");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->ids, (std::vector<uint32_t>{2, t->encode("hello")->ids[1], 3}));
}

// The real model's tokenizer.json against the ids that the reference tokenizer
// library gives for the same texts with the viewer's settings
// (data/tokenizer_cases.json, made by data/make_tokenizer_cases.js).
TEST(RealTokenizer, EncodesLikeTheReferenceLibrary) {
  auto t = Tokenizer::from_json(test::read_bytes(test::real_model_data_dir() / "tokenizer.json"));
  ASSERT_TRUE(t) << t.error();
  t->set_limits({});  // what the viewer puts in place of the file's own 128 tokens, fixed length
  auto cases = nlohmann::json::parse(test::read_bytes(test::real_model_data_dir() / "tokenizer_cases.json"));
  ASSERT_GT(cases.size(), 20u);
  std::vector<std::string> texts;
  size_t longest = 0;
  for (const auto& c : cases) {
    std::string text = c["text"];
    auto want = c["ids"].get<std::vector<uint32_t>>();
    auto e = t->encode(text);
    ASSERT_TRUE(e) << text << ": " << e.error();
    EXPECT_EQ(e->ids, want) << text << "\n got: " << joined(*e) << "\nwant: " << c["tokens"].dump();
    EXPECT_EQ(e->type_ids, std::vector<uint32_t>(want.size(), 0)) << text;
    texts.push_back(text);
    longest = std::max(longest, want.size());
  }
  EXPECT_EQ(longest, 256u);  // the long text is cut at the viewer's limit, not the file's

  // Checked by hand against the vocabulary, whatever the table says.
  EXPECT_EQ(t->encode("hello world")->ids, (std::vector<uint32_t>{101, 7592, 2088, 102}));
  EXPECT_EQ(t->encode("")->ids, (std::vector<uint32_t>{101, 102}));

  // As one batch: each text keeps its ids and is padded on the right to the longest.
  auto batch = t->encode_batch(texts);
  ASSERT_TRUE(batch) << batch.error();
  for (size_t i = 0; i < texts.size(); ++i) {
    auto want = cases[i]["ids"].get<std::vector<uint32_t>>();
    const auto& e = (*batch)[i];
    ASSERT_EQ(e.ids.size(), longest) << texts[i];
    EXPECT_TRUE(std::equal(want.begin(), want.end(), e.ids.begin())) << texts[i];
    EXPECT_TRUE(std::all_of(e.ids.begin() + want.size(), e.ids.end(), [](uint32_t id) { return id == 0; }));
    EXPECT_EQ(std::count(e.attention_mask.begin(), e.attention_mask.end(), 1u), static_cast<long>(want.size()));
  }
}

}  // namespace
}  // namespace qv
