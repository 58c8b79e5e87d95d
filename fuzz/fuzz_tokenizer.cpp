// tokenizer.json and the tokenizer: the first byte picks whether the input is
// a tokenizer file, or text for the fixture's tokenizer to encode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "viewer/tokenizer.h"

namespace {

// A small but complete tokenizer.json, for encoding fuzzed text.
const char* const FIXTURE = R"({"version":"1.0","truncation":null,"padding":null,
"added_tokens":[{"id":0,"content":"[PAD]","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true},
{"id":1,"content":"[UNK]","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true},
{"id":2,"content":"[CLS]","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true},
{"id":3,"content":"[SEP]","single_word":false,"lstrip":false,"rstrip":false,"normalized":false,"special":true}],
"normalizer":{"type":"BertNormalizer","clean_text":true,"handle_chinese_chars":true,"strip_accents":null,"lowercase":true},
"pre_tokenizer":{"type":"BertPreTokenizer"},
"post_processor":{"type":"TemplateProcessing",
 "single":[{"SpecialToken":{"id":"[CLS]","type_id":0}},{"Sequence":{"id":"A","type_id":0}},{"SpecialToken":{"id":"[SEP]","type_id":0}}],
 "pair":[{"SpecialToken":{"id":"[CLS]","type_id":0}},{"Sequence":{"id":"A","type_id":0}},{"SpecialToken":{"id":"[SEP]","type_id":0}},{"Sequence":{"id":"B","type_id":1}},{"SpecialToken":{"id":"[SEP]","type_id":1}}],
 "special_tokens":{"[CLS]":{"id":"[CLS]","ids":[2],"tokens":["[CLS]"]},"[SEP]":{"id":"[SEP]","ids":[3],"tokens":["[SEP]"]}}},
"decoder":null,
"model":{"type":"WordPiece","unk_token":"[UNK]","continuing_subword_prefix":"##","max_input_chars_per_word":100,
 "vocab":{"[PAD]":0,"[UNK]":1,"[CLS]":2,"[SEP]":3,"a":4,"##a":5,"b":6,"##b":7,"hello":8,"world":9,"##s":10,"report":11,
 "\u00e9":12,"##\u00e9":13,"\u4e2d":14,",":15,"!":16}}})";

const qv::Tokenizer& fixture() {
  static const qv::Tokenizer t = [] {
    auto r = qv::Tokenizer::from_json(FIXTURE);
    if (!r) std::abort();
    return *r;
  }();
  return t;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    auto t = qv::Tokenizer::from_json(rest);
    if (t) {
      t->set_limits({});
      (void)t->encode("hello world, a b");
      (void)t->encode(rest.substr(0, 256));
    }
    return 0;
  }
  auto e = fixture().encode(rest);
  if (e && (e->ids.size() != e->tokens.size() || e->ids.size() > fixture().limits().max_length)) std::abort();
  return 0;
}
