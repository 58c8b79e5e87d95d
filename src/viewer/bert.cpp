#include "viewer/bert.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "base/text_format.h"
#include "base/unicode.h"

namespace qv {

namespace json {

Status Codec<HiddenAct>::read(Reader& r, HiddenAct& v) {
  if (r.peek() != '"') return fail(r.type_error("a string"));
  std::string s;
  if (auto st = r.read_string(s); !st) return st;
  if (s == "gelu")
    v = HiddenAct::gelu;
  else if (s == "geluapproximate")
    v = HiddenAct::gelu_approximate;
  else if (s == "relu")
    v = HiddenAct::relu;
  else
    return fail(r.error(format("unknown variant `{}`, expected one of `gelu`, `geluapproximate`, `relu`", s)));
  return {};
}

ordered_json Codec<HiddenAct>::write(HiddenAct v) {
  return v == HiddenAct::gelu ? "gelu" : v == HiddenAct::gelu_approximate ? "geluapproximate" : "relu";
}

Status Codec<PositionEmbeddingType>::read(Reader& r, PositionEmbeddingType& v) {
  if (r.peek() != '"') return fail(r.type_error("a string"));
  std::string s;
  if (auto st = r.read_string(s); !st) return st;
  if (s != "absolute") return fail(r.error(format("unknown variant `{}`, expected `absolute`", s)));
  v = PositionEmbeddingType::absolute;
  return {};
}

}  // namespace json

Result<BertConfig> parse_bert_config(std::string_view text) { return json::parse<BertConfig>(text); }

namespace {

kernel::ForwardFn pick_kernel() {
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl"))
    return kernel::forward_avx512;
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return kernel::forward_avx2;
  return kernel::forward_generic;
}

std::atomic<kernel::ForwardFn>& kernel_slot() {
  static std::atomic<kernel::ForwardFn> fn{pick_kernel()};
  return fn;
}

kernel::ForwardFn kernel_fn() { return kernel_slot().load(std::memory_order_relaxed); }

std::string shape_text(const std::vector<uint64_t>& shape) {
  std::string s = "[";
  for (size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

struct Finder {
  const SafeTensors& st;
  std::string prefix;
  Result<const float*> get(const std::string& name, std::vector<uint64_t> shape) const {
    std::string full = prefix.empty() ? name : prefix + "." + name;
    const TensorInfo* t = st.find(full);
    if (!t) return fail("cannot find tensor " + full);
    if (t->dtype != "F32") return fail(format("tensor {} has dtype {}, expected F32", full, t->dtype));
    if (t->shape != shape)
      return fail(format("shape mismatch for {}, expected {}, got {}", full, shape_text(shape), shape_text(t->shape)));
    return t->data;
  }
};

// A layer's tensors as the weights file holds them.
struct FileLayer {
  const float *q_w, *q_b, *k_w, *k_b, *v_w, *v_b;  // [H,H], [H]
  const float *ao_w, *ao_b, *ln1_g, *ln1_b;        // [H,H], [H], [H], [H]
  const float *i_w, *i_b;                          // [I,H], [I]
  const float *o_w, *o_b, *ln2_g, *ln2_b;          // [H,I], [H], [H], [H]
};

Status build_weights(const Finder& f, const BertConfig& c, kernel::Weights& w, std::vector<FileLayer>& layers) {
  const uint64_t H = c.hidden_size, I = c.intermediate_size;
  layers.clear();
#define QV_GET(dst, name, ...)                        \
  do {                                                \
    auto r_ = f.get(name, {__VA_ARGS__});             \
    if (!r_) return fail(r_.error());                 \
    dst = *r_;                                        \
  } while (0)
  QV_GET(w.word, "embeddings.word_embeddings.weight", c.vocab_size, H);
  QV_GET(w.pos, "embeddings.position_embeddings.weight", c.max_position_embeddings, H);
  QV_GET(w.type, "embeddings.token_type_embeddings.weight", c.type_vocab_size, H);
  QV_GET(w.emb_g, "embeddings.LayerNorm.weight", H);
  QV_GET(w.emb_b, "embeddings.LayerNorm.bias", H);
  for (uint64_t i = 0; i < c.num_hidden_layers; ++i) {
    FileLayer L{};
    std::string p = format("encoder.layer.{}.", i);
    QV_GET(L.q_w, p + "attention.self.query.weight", H, H);
    QV_GET(L.q_b, p + "attention.self.query.bias", H);
    QV_GET(L.k_w, p + "attention.self.key.weight", H, H);
    QV_GET(L.k_b, p + "attention.self.key.bias", H);
    QV_GET(L.v_w, p + "attention.self.value.weight", H, H);
    QV_GET(L.v_b, p + "attention.self.value.bias", H);
    QV_GET(L.ao_w, p + "attention.output.dense.weight", H, H);
    QV_GET(L.ao_b, p + "attention.output.dense.bias", H);
    QV_GET(L.ln1_g, p + "attention.output.LayerNorm.weight", H);
    QV_GET(L.ln1_b, p + "attention.output.LayerNorm.bias", H);
    QV_GET(L.i_w, p + "intermediate.dense.weight", I, H);
    QV_GET(L.i_b, p + "intermediate.dense.bias", I);
    QV_GET(L.o_w, p + "output.dense.weight", H, I);
    QV_GET(L.o_b, p + "output.dense.bias", H);
    QV_GET(L.ln2_g, p + "output.LayerNorm.weight", H);
    QV_GET(L.ln2_b, p + "output.LayerNorm.bias", H);
    layers.push_back(L);
  }
#undef QV_GET
  return {};
}

// Lays out the products [out_i, in] of `parts` (weights and biases) side by
// side as one product of sum(out_i) outputs, at `dst`; answers its place.
kernel::Packed pack(std::initializer_list<std::pair<const float*, const float*>> parts, size_t part_out, size_t in,
                    float*& dst) {
  const size_t out = part_out * parts.size(), panels = kernel::packed_panels(out);
  kernel::Packed p{dst, dst + panels * kernel::PANEL * in, out, in};
  float* w = dst;
  float* b = w + panels * kernel::PANEL * in;
  std::fill(w, b + panels * kernel::PANEL, 0.0f);
  size_t c = 0;
  for (const auto& [weight, bias] : parts) {
    for (size_t o = 0; o < part_out; ++o, ++c) {
      float* col = w + (c / kernel::PANEL) * kernel::PANEL * in + c % kernel::PANEL;
      for (size_t k = 0; k < in; ++k) col[k * kernel::PANEL] = weight[o * in + k];
      b[c] = bias[o];
    }
  }
  dst = b + panels * kernel::PANEL;
  return p;
}

}  // namespace

kernel::MatmulFn encoder_matmul() {
  auto fn = kernel_fn();
  return fn == kernel::forward_avx512 ? kernel::matmul_avx512
         : fn == kernel::forward_avx2 ? kernel::matmul_avx2
                                      : kernel::matmul_generic;
}

bool use_encoder_kernel(std::string_view name) {
  __builtin_cpu_init();
  if (name == "generic") {
    kernel_slot() = kernel::forward_generic;
  } else if (name == "avx2" && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) {
    kernel_slot() = kernel::forward_avx2;
  } else if (name == "avx512" && pick_kernel() == kernel::forward_avx512) {
    kernel_slot() = kernel::forward_avx512;
  } else {
    return false;
  }
  return true;
}

const char* encoder_kernel_name() {
  auto fn = kernel_fn();
  return fn == kernel::forward_avx512 ? "avx512" : fn == kernel::forward_avx2 ? "avx2" : "generic";
}

Result<BertEncoder> BertEncoder::build(const SafeTensors& weights, const BertConfig& c) {
  if (c.hidden_size == 0 || c.num_attention_heads == 0 || c.hidden_size % c.num_attention_heads != 0)
    return fail(format("the hidden size {} is not a multiple of the number of attention heads {}", c.hidden_size,
                       c.num_attention_heads));
  if (c.intermediate_size == 0 || c.vocab_size == 0 || c.type_vocab_size == 0 || c.max_position_embeddings == 0)
    return fail("the configuration has an empty dimension");
  if (c.num_hidden_layers > 1000) return fail("the configuration has too many layers");
  BertEncoder enc;
  enc.config_ = c;
  std::vector<FileLayer> file_layers;
  Finder root{weights, ""};
  Status s = build_weights(root, c, enc.w_, file_layers);
  const Finder* used = &root;
  Finder prefixed{weights, c.model_type.value_or("")};
  if (!s && c.model_type) {
    // When the prefixed names fail too, the reason given is that of the plain
    // names: the real model's config names a model type, and a shape that does
    // not match must not read as a tensor that is missing under the prefix.
    if (build_weights(prefixed, c, enc.w_, file_layers)) s = {}, used = &prefixed;
  }
  if (!s) return fail(s.error());
  // A configuration with fewer layers than the weights would run a cut-down
  // encoder whose vectors look fine and mean nothing.
  std::string extra = format("encoder.layer.{}.attention.self.query.weight", c.num_hidden_layers);
  if (weights.find(used->prefix.empty() ? extra : used->prefix + "." + extra))
    return fail(format("the weights hold more layers than the {} of the configuration", c.num_hidden_layers));
  const size_t H = c.hidden_size, I = c.intermediate_size;
  const size_t per_layer = kernel::packed_floats(3 * H, H) + kernel::packed_floats(H, H) + kernel::packed_floats(I, H) +
                           kernel::packed_floats(H, I);
  const size_t bytes = per_layer * file_layers.size() * sizeof(float);
  float* packed = static_cast<float*>(std::aligned_alloc(64, std::max<size_t>(64, (bytes + 63) / 64 * 64)));
  if (!packed) return fail("there is not enough memory for the weights");
  enc.packed_.reset(packed, std::free);
  for (const FileLayer& f : file_layers) {
    kernel::Layer L{};
    L.qkv = pack({{f.q_w, f.q_b}, {f.k_w, f.k_b}, {f.v_w, f.v_b}}, H, H, packed);
    L.attn_out = pack({{f.ao_w, f.ao_b}}, H, H, packed);
    L.inter = pack({{f.i_w, f.i_b}}, I, H, packed);
    L.out = pack({{f.o_w, f.o_b}}, H, I, packed);
    L.ln1_g = f.ln1_g, L.ln1_b = f.ln1_b, L.ln2_g = f.ln2_g, L.ln2_b = f.ln2_b;
    enc.layers_.push_back(L);
  }
  enc.w_.n_layers = enc.layers_.size();
  enc.w_.hidden = c.hidden_size;
  enc.w_.heads = c.num_attention_heads;
  enc.w_.inter = c.intermediate_size;
  enc.w_.eps = static_cast<float>(c.layer_norm_eps);
  enc.w_.act = c.hidden_act == HiddenAct::gelu ? kernel::GELU
               : c.hidden_act == HiddenAct::gelu_approximate ? kernel::GELU_TANH
                                                             : kernel::RELU;
  return enc;
}

Result<std::vector<std::vector<float>>> BertEncoder::embed(const std::vector<Encoding>& batch) const {
  std::vector<std::vector<float>> out;
  if (batch.empty()) return out;
  const size_t len = batch[0].ids.size();
  if (len > config_.max_position_embeddings)
    return fail(format("a sequence of {} tokens is longer than the {} positions of the model", len,
                       config_.max_position_embeddings));
  std::vector<uint32_t> ids, types, positions;
  std::vector<size_t> starts{0};
  for (const auto& e : batch) {
    if (e.ids.size() != len || e.type_ids.size() != len || e.attention_mask.size() != len)
      return fail("the encodings of the batch differ in length");
    for (size_t t = 0; t < len; ++t) {
      if (e.attention_mask[t] == 0) continue;
      if (e.ids[t] >= config_.vocab_size)
        return fail(format("token id {} is outside the vocabulary of {} tokens", e.ids[t], config_.vocab_size));
      if (e.type_ids[t] >= config_.type_vocab_size)
        return fail(format("token type id {} is outside the {} token types", e.type_ids[t], config_.type_vocab_size));
      ids.push_back(e.ids[t]);
      types.push_back(e.type_ids[t]);
      positions.push_back(static_cast<uint32_t>(t));
    }
    if (ids.size() == starts.back()) return fail("a text has no token to pool");
    starts.push_back(ids.size());
  }
  kernel::Batch b{ids.data(), types.data(), positions.data(), starts.data(), batch.size(), ids.size()};
  std::vector<float> pooled(batch.size() * config_.hidden_size);
  kernel::Weights w = w_;
  w.layers = layers_.data();
  kernel_fn()(w, b, pooled.data());
  out.reserve(batch.size());
  for (size_t s = 0; s < batch.size(); ++s)
    out.emplace_back(pooled.begin() + s * config_.hidden_size, pooled.begin() + (s + 1) * config_.hidden_size);
  return out;
}

std::string model_error_text(std::string_view message) { return format("model: {}", message); }

namespace {

Result<std::string> read_text(Files& files, const std::filesystem::path& path) {
  auto s = files.read(path);
  if (!s) {
    // The system's reason when it gave one.
    const FileError& e = s.error();
    if (e.code) return fail(format("{} (os error {})", e.system, e.code));
    return fail("the file could not be read");
  }
  if (!utf8_valid(*s)) return fail("stream did not contain valid UTF-8");
  return std::move(*s);
}

}  // namespace

Result<ViewerModel> load_model(Files& files, const std::filesystem::path& folder) {
  auto config_text = read_text(files, folder / "config.json");
  if (!config_text) return fail("config.json: " + config_text.error());
  auto config = parse_bert_config(*config_text);
  if (!config) return fail("config.json: " + config.error());
  auto tok_text = read_text(files, folder / "tokenizer.json");
  if (!tok_text) return fail("tokenizer.json: " + tok_text.error());
  auto tok = Tokenizer::from_json(*tok_text);
  if (!tok) return fail("tokenizer.json: " + tok.error());
  tok->set_limits(TokenizerLimits{MODEL_MAX_TOKENS, 0, 0, "[PAD]"});
  auto weights = SafeTensors::open(files, folder / "model.safetensors");
  if (!weights) return fail("model.safetensors: " + weights.error());
  auto enc = BertEncoder::build(**weights, *config);
  if (!enc) return fail(model_error_text(enc.error()));
  return ViewerModel{std::move(*weights), std::move(*enc), std::move(*tok)};
}

Result<std::vector<std::vector<float>>> embed_texts(const ViewerModel& model, const std::vector<std::string>& texts) {
  if (texts.empty()) return std::vector<std::vector<float>>{};
  auto enc = model.tokenizer.encode_batch(texts);
  if (!enc) return fail("tokenize: " + enc.error());
  return model.encoder.embed(*enc);
}

}  // namespace qv
