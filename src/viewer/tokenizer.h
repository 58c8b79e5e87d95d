// A reader of the tokenizer.json format for BERT models (BERT normaliser and
// pre-tokeniser, WordPiece, added tokens, template post-processor) that
// encodes batches with right padding to the longest text and truncation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/result.h"

namespace qv {

struct Encoding {
  std::vector<uint32_t> ids;
  std::vector<uint32_t> type_ids;
  std::vector<uint32_t> attention_mask;
  std::vector<std::string> tokens;
};

// What the viewer puts in place of the file's own padding and truncation.
struct TokenizerLimits {
  size_t max_length = 256;  // counts the post-processor's special tokens
  uint32_t pad_id = 0;
  uint32_t pad_type_id = 0;
  std::string pad_token = "[PAD]";
};

class Tokenizer {
 public:
  // Files whose containers nest deeper than this are refused.
  static constexpr int NESTING_MAX = 128;

  static Result<Tokenizer> from_json(std::string_view text);

  void set_limits(TokenizerLimits limits) { limits_ = std::move(limits); }
  const TokenizerLimits& limits() const { return limits_; }

  // One text, truncated and wrapped in the special tokens, not padded.
  Result<Encoding> encode(std::string_view text) const;
  // Every text encoded, then padded on the right to the longest of the batch.
  Result<std::vector<Encoding>> encode_batch(const std::vector<std::string>& texts) const;

  // The largest id the tokenizer can produce (vocabulary, added and special tokens).
  uint32_t max_id() const { return max_id_; }

 private:
  struct AddedToken {
    std::string content;
    uint32_t id = 0;
    bool single_word = false, lstrip = false, rstrip = false;
  };
  struct Piece {
    bool special;        // a special token, else the text's own tokens
    std::vector<uint32_t> ids;
    std::vector<std::string> tokens;
    uint32_t type_id = 0;
  };

  struct FileReader;  // from_json's reading of each part of the document

  std::string normalize(std::string_view text) const;
  void word_piece(std::string_view word, Encoding& out) const;
  void encode_plain(std::string_view text, Encoding& out) const;

  // Normaliser
  bool has_normalizer_ = false;
  bool clean_text_ = true, handle_chinese_chars_ = true, strip_accents_ = true, lowercase_ = true;
  bool has_pre_tokenizer_ = false;
  // WordPiece
  std::unordered_map<std::string, uint32_t> vocab_;
  std::string unk_token_ = "[UNK]";
  uint32_t unk_id_ = 0;
  std::string prefix_ = "##";
  size_t max_input_chars_per_word_ = 100;
  size_t longest_entry_ = 0;  // bytes of the longest vocabulary entry
  std::vector<AddedToken> added_;
  // Post-processor: the template of a single text.
  std::vector<Piece> single_;
  size_t added_count_ = 0;

  TokenizerLimits limits_;
  uint32_t max_id_ = 0;
};

}  // namespace qv
