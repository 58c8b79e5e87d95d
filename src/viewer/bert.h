// The sentence-embedding model: its configuration, the BERT encoder over the
// mapped weights, and embed_texts (mean pooling over the attention mask, then
// unit length). A ViewerModel belongs to the viewer thread alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"
#include "viewer/bert_kernel.h"
#include "viewer/safetensors.h"
#include "viewer/tokenizer.h"

namespace qv {

enum class HiddenAct { gelu, gelu_approximate, relu };
enum class PositionEmbeddingType { absolute };

struct BertConfig {
  uint64_t vocab_size = 0;
  uint64_t hidden_size = 0;
  uint64_t num_hidden_layers = 0;
  uint64_t num_attention_heads = 0;
  uint64_t intermediate_size = 0;
  HiddenAct hidden_act = HiddenAct::gelu;
  double hidden_dropout_prob = 0;
  uint64_t max_position_embeddings = 0;
  uint64_t type_vocab_size = 0;
  double initializer_range = 0;
  double layer_norm_eps = 0;
  uint64_t pad_token_id = 0;
  PositionEmbeddingType position_embedding_type = PositionEmbeddingType::absolute;
  bool use_cache = false;
  std::optional<double> classifier_dropout;
  std::optional<std::string> model_type;
};

Result<BertConfig> parse_bert_config(std::string_view text);

class BertEncoder {
 public:
  static Result<BertEncoder> build(const SafeTensors& weights, const BertConfig& config);
  // One pooled unit vector per encoding; all encodings have one length.
  Result<std::vector<std::vector<float>>> embed(const std::vector<Encoding>& batch) const;
  const BertConfig& config() const { return config_; }

 private:
  BertConfig config_;
  std::vector<kernel::Layer> layers_;
  kernel::Weights w_{};
  std::shared_ptr<float> packed_;  // the products' weights, laid out once for the arithmetic
};

// Which build of the arithmetic this machine runs ("avx512", "avx2" or "generic").
const char* encoder_kernel_name();
// Runs another build of the arithmetic when this machine can (tests and
// benchmarks); answers whether it switched.
bool use_encoder_kernel(std::string_view name);
// The plain matrix product of the build that this machine runs (benchmarks).
kernel::MatmulFn encoder_matmul();

struct ViewerModel {
  std::unique_ptr<SafeTensors> weights;  // kept mapped as long as the encoder lives
  BertEncoder encoder;
  Tokenizer tokenizer;
};

inline constexpr size_t MODEL_MAX_TOKENS = 256;

std::string model_error_text(std::string_view message);
Result<ViewerModel> load_model(Files& files, const std::filesystem::path& folder);
Result<std::vector<std::vector<float>>> embed_texts(const ViewerModel& model, const std::vector<std::string>& texts);

}  // namespace qv

namespace qv::json {
template <>
struct Codec<HiddenAct> {
  static Status read(Reader& r, HiddenAct& v);
  static ordered_json write(HiddenAct v);
};
template <>
struct Codec<PositionEmbeddingType> {
  static Status read(Reader& r, PositionEmbeddingType& v);
  static ordered_json write(PositionEmbeddingType) { return "absolute"; }
};
template <>
struct Record<BertConfig> {
  static constexpr std::string_view name = "struct Config";
  static constexpr std::array fields{
      field<&BertConfig::vocab_size>("vocab_size"),
      field<&BertConfig::hidden_size>("hidden_size"),
      field<&BertConfig::num_hidden_layers>("num_hidden_layers"),
      field<&BertConfig::num_attention_heads>("num_attention_heads"),
      field<&BertConfig::intermediate_size>("intermediate_size"),
      field<&BertConfig::hidden_act>("hidden_act"),
      field<&BertConfig::hidden_dropout_prob>("hidden_dropout_prob"),
      field<&BertConfig::max_position_embeddings>("max_position_embeddings"),
      field<&BertConfig::type_vocab_size>("type_vocab_size"),
      field<&BertConfig::initializer_range>("initializer_range"),
      field<&BertConfig::layer_norm_eps>("layer_norm_eps"),
      field<&BertConfig::pad_token_id>("pad_token_id"),
      field<&BertConfig::position_embedding_type>("position_embedding_type", Presence::defaulted),
      field<&BertConfig::use_cache>("use_cache", Presence::defaulted),
      field<&BertConfig::classifier_dropout>("classifier_dropout", Presence::defaulted),
      field<&BertConfig::model_type>("model_type", Presence::defaulted),
  };
};
}  // namespace qv::json
