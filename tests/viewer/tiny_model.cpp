#include "tiny_model.h"

#include <openssl/evp.h>

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

namespace qv::test {

std::vector<std::string> tiny_vocab() {
  std::vector<std::string> v = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};
  for (char c = 'a'; c <= 'z'; ++c) v.push_back(std::string(1, c));
  for (char c = '0'; c <= '9'; ++c) v.push_back(std::string(1, c));
  for (const char* p : {".", ",", "!", "?", "-", "(", ")", ":", "/", "'", "$"}) v.push_back(p);
  for (const char* w : {"hello", "world", "client", "invoice", "budget", "design", "meeting", "quor", "report",
                        "un", "cafe", "naive", "\u4e2d", "\u6587", "straße", "i\u0307"})
    v.push_back(w);
  for (const char* w : {"##vane", "##able", "##s", "##ing", "##ed", "##ly"}) v.push_back(w);
  for (char c = 'a'; c <= 'z'; ++c) v.push_back(std::string("##") + c);
  return v;
}

std::vector<Tensor> tiny_tensors(const TinySpec& s) {
  std::mt19937 rng(s.seed);
  std::normal_distribution<float> normal(0.0f, 0.3f);
  const uint64_t V = tiny_vocab().size() + s.vocab_extra, H = s.hidden, I = s.inter;
  std::vector<Tensor> out;
  std::string pre = s.prefix.empty() ? "" : s.prefix + ".";
  auto add = [&](std::string name, std::vector<uint64_t> shape, float base = 0.0f, float scale = 1.0f) {
    uint64_t n = 1;
    for (auto d : shape) n *= d;
    Tensor t{pre + name, shape, std::vector<float>(n)};
    for (auto& x : t.values) x = base + scale * normal(rng);
    out.push_back(std::move(t));
  };
  add("embeddings.word_embeddings.weight", {V, H});
  add("embeddings.position_embeddings.weight", {s.positions, H});
  add("embeddings.token_type_embeddings.weight", {s.types, H});
  add("embeddings.LayerNorm.weight", {H}, 1.0f, 0.3f);
  add("embeddings.LayerNorm.bias", {H}, 0.0f, 0.3f);
  for (uint64_t l = 0; l < s.layers; ++l) {
    std::string p = "encoder.layer." + std::to_string(l) + ".";
    for (const char* m : {"attention.self.query", "attention.self.key", "attention.self.value", "attention.output.dense"}) {
      add(p + m + ".weight", {H, H});
      add(p + m + ".bias", {H});
    }
    add(p + "attention.output.LayerNorm.weight", {H}, 1.0f, 0.3f);
    add(p + "attention.output.LayerNorm.bias", {H}, 0.0f, 0.3f);
    add(p + "intermediate.dense.weight", {I, H});
    add(p + "intermediate.dense.bias", {I});
    add(p + "output.dense.weight", {H, I});
    add(p + "output.dense.bias", {H});
    add(p + "output.LayerNorm.weight", {H}, 1.0f, 0.3f);
    add(p + "output.LayerNorm.bias", {H}, 0.0f, 0.3f);
  }
  return out;
}

std::string safetensors_bytes(const std::vector<Tensor>& tensors) {
  nlohmann::ordered_json h;
  h["__metadata__"] = {{"format", "pt"}};
  uint64_t off = 0;
  for (const auto& t : tensors) {
    uint64_t bytes = t.values.size() * 4;
    h[t.name] = {{"dtype", t.dtype}, {"shape", t.shape}, {"data_offsets", {off, off + bytes}}};
    off += bytes;
  }
  std::string header = h.dump();
  while ((header.size() + 8) % 8) header.push_back(' ');
  std::string out(8, '\0');
  uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  out += header;
  for (const auto& t : tensors) out.append(reinterpret_cast<const char*>(t.values.data()), t.values.size() * 4);
  return out;
}

std::string tiny_tokenizer_json() {
  nlohmann::ordered_json vocab = nlohmann::ordered_json::object();
  auto words = tiny_vocab();
  for (size_t i = 0; i < words.size(); ++i) vocab[words[i]] = i;
  nlohmann::ordered_json added = nlohmann::ordered_json::array();
  const char* specials[] = {"[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"};
  for (int i = 0; i < 5; ++i)
    added.push_back({{"id", i}, {"content", specials[i]}, {"single_word", false}, {"lstrip", false},
                     {"rstrip", false}, {"normalized", false}, {"special", true}});
  nlohmann::ordered_json j = {
      {"version", "1.0"},
      // The viewer replaces both; the values here are the ones it must not keep.
      {"truncation", {{"direction", "Right"}, {"max_length", 128}, {"strategy", "LongestFirst"}, {"stride", 0}}},
      {"padding",
       {{"strategy", {{"Fixed", 128}}},
        {"direction", "Left"},
        {"pad_to_multiple_of", nullptr},
        {"pad_id", 0},
        {"pad_type_id", 0},
        {"pad_token", "[PAD]"}}},
      {"added_tokens", added},
      {"normalizer",
       {{"type", "BertNormalizer"},
        {"clean_text", true},
        {"handle_chinese_chars", true},
        {"strip_accents", nullptr},
        {"lowercase", true}}},
      {"pre_tokenizer", {{"type", "BertPreTokenizer"}}},
      {"post_processor",
       {{"type", "TemplateProcessing"},
        {"single",
         {{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
          {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
          {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}}}},
        {"pair",
         {{{"SpecialToken", {{"id", "[CLS]"}, {"type_id", 0}}}},
          {{"Sequence", {{"id", "A"}, {"type_id", 0}}}},
          {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 0}}}},
          {{"Sequence", {{"id", "B"}, {"type_id", 1}}}},
          {{"SpecialToken", {{"id", "[SEP]"}, {"type_id", 1}}}}}},
        {"special_tokens",
         {{"[CLS]", {{"id", "[CLS]"}, {"ids", {2}}, {"tokens", {"[CLS]"}}}},
          {"[SEP]", {{"id", "[SEP]"}, {"ids", {3}}, {"tokens", {"[SEP]"}}}}}}}},
      {"decoder", {{"type", "WordPiece"}, {"prefix", "##"}, {"cleanup", true}}},
      {"model",
       {{"type", "WordPiece"},
        {"unk_token", "[UNK]"},
        {"continuing_subword_prefix", "##"},
        {"max_input_chars_per_word", 100},
        {"vocab", vocab}}},
  };
  return j.dump(2);
}

std::string tiny_config_json(const TinySpec& s) {
  nlohmann::ordered_json j = {
      {"_name_or_path", "tiny"},
      {"architectures", {"BertModel"}},
      {"attention_probs_dropout_prob", 0.1},
      {"hidden_act", s.hidden_act},
      {"hidden_dropout_prob", 0.1},
      {"hidden_size", s.hidden},
      {"initializer_range", 0.02},
      {"intermediate_size", s.inter},
      {"layer_norm_eps", 1e-12},
      {"max_position_embeddings", s.positions},
      {"num_attention_heads", s.heads},
      {"num_hidden_layers", s.layers},
      {"pad_token_id", 0},
      {"position_embedding_type", "absolute"},
      {"transformers_version", "4.8.2"},
      {"type_vocab_size", s.types},
      {"use_cache", true},
      {"vocab_size", tiny_vocab().size() + s.vocab_extra},
  };
  if (!s.prefix.empty()) j["model_type"] = s.prefix;
  return j.dump(2);
}

TinyModel make_tiny_model(const TinySpec& spec) {
  return {safetensors_bytes(tiny_tensors(spec)), tiny_tokenizer_json(), tiny_config_json(spec)};
}

void write_model(const std::filesystem::path& folder, const TinyModel& m) {
  std::filesystem::create_directories(folder);
  auto put = [&](const char* name, const std::string& bytes) {
    std::ofstream(folder / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  put("model.safetensors", m.safetensors);
  put("tokenizer.json", m.tokenizer);
  put("config.json", m.config);
}

std::string sha256_hex(const std::string& bytes) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), md, &len, EVP_sha256(), nullptr);
  static const char* HEX = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) out += {HEX[md[i] >> 4], HEX[md[i] & 15]};
  return out;
}

std::string minilm_layout_safetensors(uint32_t seed) {
  constexpr uint64_t V = 30522, H = 384, I = 1536, P = 512, T = 2, LAYERS = 6;
  enum Fill { weight, norm_gain, bias };
  struct Entry {
    std::string name;
    std::vector<uint64_t> shape;
    Fill fill;
  };
  std::vector<Entry> entries = {
      {"embeddings.LayerNorm.bias", {H}, bias},
      {"embeddings.LayerNorm.weight", {H}, norm_gain},
      {"embeddings.position_embeddings.weight", {P, H}, weight},
      {"embeddings.token_type_embeddings.weight", {T, H}, weight},
      {"embeddings.word_embeddings.weight", {V, H}, weight},
  };
  for (uint64_t l = 0; l < LAYERS; ++l) {
    std::string p = "encoder.layer." + std::to_string(l) + ".";
    entries.push_back({p + "attention.output.LayerNorm.bias", {H}, bias});
    entries.push_back({p + "attention.output.LayerNorm.weight", {H}, norm_gain});
    entries.push_back({p + "attention.output.dense.bias", {H}, bias});
    entries.push_back({p + "attention.output.dense.weight", {H, H}, weight});
    for (const char* m : {"key", "query", "value"}) {
      entries.push_back({p + "attention.self." + m + ".bias", {H}, bias});
      entries.push_back({p + "attention.self." + m + ".weight", {H, H}, weight});
    }
    entries.push_back({p + "intermediate.dense.bias", {I}, bias});
    entries.push_back({p + "intermediate.dense.weight", {I, H}, weight});
    entries.push_back({p + "output.LayerNorm.bias", {H}, bias});
    entries.push_back({p + "output.LayerNorm.weight", {H}, norm_gain});
    entries.push_back({p + "output.dense.bias", {H}, bias});
    entries.push_back({p + "output.dense.weight", {H, I}, weight});
  }
  entries.push_back({"pooler.dense.bias", {H}, bias});
  entries.push_back({"pooler.dense.weight", {H, H}, weight});

  // The 64-bit position ids come first, as in the real file (safetensors
  // orders the data by alignment, then by name).
  nlohmann::ordered_json h;
  h["__metadata__"] = {{"format", "pt"}};
  uint64_t off = P * 8;
  h["embeddings.position_ids"] = {{"dtype", "I64"}, {"shape", {1, P}}, {"data_offsets", {0, off}}};
  for (const auto& e : entries) {
    uint64_t n = 4;
    for (auto d : e.shape) n *= d;
    h[e.name] = {{"dtype", "F32"}, {"shape", e.shape}, {"data_offsets", {off, off + n}}};
    off += n;
  }
  std::string header = h.dump();
  while ((header.size() + 8) % 8) header.push_back(' ');
  std::string out(8 + header.size() + off, '\0');
  uint64_t hn = header.size();
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((hn >> (8 * i)) & 0xFF);
  std::memcpy(out.data() + 8, header.data(), header.size());
  char* data = out.data() + 8 + header.size();
  for (int64_t i = 0; i < static_cast<int64_t>(P); ++i) std::memcpy(data + 8 * i, &i, 8);
  char* at = data + P * 8;
  // A splitmix64 stream: std::normal_distribution over 22 million values
  // would take most of a second.
  uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  auto next = [&state] {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  };
  for (const auto& e : entries) {
    uint64_t n = 1;
    for (auto d : e.shape) n *= d;
    const float base = e.fill == norm_gain ? 1.0f : 0.0f, scale = e.fill == weight ? 0.1f : 0.02f;
    for (uint64_t i = 0; i < n; ++i, at += 4) {
      // Uniform in [-scale, scale).
      float v = base + scale * (static_cast<float>(next() >> 40) * (2.0f / 16777216.0f) - 1.0f);
      std::memcpy(at, &v, 4);
    }
  }
  return out;
}

std::filesystem::path real_model_data_dir() { return QV_VIEWER_DATA_DIR; }

std::string read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qv::test
