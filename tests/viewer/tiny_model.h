// A tiny BERT made on the spot for the viewer's tests: random weights under
// the usual tensor names, a small WordPiece vocabulary and its config.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace qv::test {

struct TinySpec {
  uint64_t hidden = 32, layers = 2, heads = 4, inter = 64, positions = 300, types = 2;
  uint32_t seed = 7;
  std::string prefix;        // e.g. "bert" to store the tensors under "bert.embeddings..."
  std::string hidden_act = "gelu";
  uint64_t vocab_extra = 0;  // rows of the word table beyond the vocabulary
};

struct Tensor {
  std::string name;
  std::vector<uint64_t> shape;
  std::vector<float> values;
  std::string dtype = "F32";
};

struct TinyModel {
  std::string safetensors, tokenizer, config;
};

std::vector<std::string> tiny_vocab();
std::vector<Tensor> tiny_tensors(const TinySpec& spec);
std::string safetensors_bytes(const std::vector<Tensor>& tensors);
std::string tiny_tokenizer_json();
std::string tiny_config_json(const TinySpec& spec);
TinyModel make_tiny_model(const TinySpec& spec = {});
void write_model(const std::filesystem::path& folder, const TinyModel& m);
std::string sha256_hex(const std::string& bytes);

// Weights in the layout of the real model's model.safetensors (every tensor
// under its name, shape and dtype, the position ids buffer and the pooler
// included) with random values: about 91 MB, made in well under a second.
std::string minilm_layout_safetensors(uint32_t seed = 11);
// The real model's tokenizer.json and config.json, committed beside the tests.
std::filesystem::path real_model_data_dir();
std::string read_bytes(const std::filesystem::path& path);

}  // namespace qv::test
