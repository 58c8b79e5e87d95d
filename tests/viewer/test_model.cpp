#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>

#include "platform/system_files.h"
#include "support/temp_dir.h"
#include "tiny_model.h"
#include "viewer/bert.h"

namespace qv {
namespace {

using test::TempDir;

Result<std::unique_ptr<SafeTensors>> parse(const std::string& bytes) {
  return SafeTensors::from_bytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string with_header(const std::string& header, size_t data_bytes) {
  std::string out(8, '\0');
  uint64_t n = header.size();
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((n >> (8 * i)) & 0xFF);
  return out + header + std::string(data_bytes, '\0');
}

TEST(SafeTensors, ChecksEveryHeaderBeforeTouchingData) {
  std::string good = test::safetensors_bytes({{"a", {2, 3}, std::vector<float>(6, 1.5f)}, {"b", {4}, {1, 2, 3, 4}}});
  auto ok = parse(good);
  ASSERT_TRUE(ok) << ok.error();
  ASSERT_NE((*ok)->find("a"), nullptr);
  EXPECT_EQ((*ok)->find("a")->data[5], 1.5f);
  EXPECT_EQ((*ok)->find("b")->data[3], 4.0f);

  std::string lying = good;
  lying[0] = static_cast<char>(0xFF);  // header length beyond the file
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"shorter than the length", good.substr(0, 5), "header too small"},
      {"header beyond the file", lying, "invalid header length: the file is shorter than its header"},
      {"cut inside the data", good.substr(0, good.size() - 4), "invalid tensor b: its data lies outside the file"},
      {"data beyond the tensors", good + "1234", "the tensors do not cover the whole data area"},
      {"huge length", std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8) + "{}", "header too large"},
      {"not JSON", with_header("{\"a\": ", 0), "invalid header: not a JSON object"},
      {"not an object", with_header("[1, 2]  ", 0), "invalid header start"},
      {"offsets past the end", with_header(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,800]}})", 8),
       "invalid tensor a: its data lies outside the file"},
      {"shape and bytes disagree", with_header(R"({"a":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", 8),
       "invalid tensor a: its data does not match its shape and dtype"},
      {"shape overflows", with_header(R"({"a":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]}})", 8),
       "invalid tensor a: its shape overflows"},
      {"reversed offsets", with_header(R"({"a":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", 8),
       "invalid tensor a: its data lies outside the file"},
      {"overlapping tensors",
       with_header(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})", 12),
       "invalid tensor b: its data overlaps or leaves a gap"},
      {"unknown dtype", with_header(R"({"a":{"dtype":"Q4","shape":[2],"data_offsets":[0,8]}})", 8),
       "invalid tensor a: unknown dtype Q4"},
      {"negative dimension", with_header(R"({"a":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", 8),
       "invalid tensor a: a dimension is not an unsigned integer"},
      {"no offsets", with_header(R"({"a":{"dtype":"F32","shape":[2]}})", 8), "invalid tensor a: no data offsets"},
  };
  for (const auto& c : cases) {
    auto r = parse(c.bytes);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

TEST(SafeTensors, MisalignedDataIsCopiedNotReadUnaligned) {
  // A header of odd length puts the data at an odd address.
  std::string header = R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
  if ((8 + header.size()) % 4 == 0) header += " ";
  std::string bytes = with_header(header, 0);
  float v[2] = {3.25f, -1.0f};
  bytes.append(reinterpret_cast<const char*>(v), 8);
  auto st = parse(bytes);
  ASSERT_TRUE(st) << st.error();
  EXPECT_EQ(reinterpret_cast<uintptr_t>((*st)->find("a")->data) % 4, 0u);
  EXPECT_EQ((*st)->find("a")->data[0], 3.25f);
}

TEST(BertConfig, ReadsStrictlyWithDefaults) {
  auto base = nlohmann::ordered_json::parse(test::tiny_config_json({}));
  auto c = parse_bert_config(base.dump());
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->hidden_size, 32u);
  EXPECT_TRUE(c->use_cache);

  auto minimal = base;
  for (const char* k : {"position_embedding_type", "use_cache", "classifier_dropout", "model_type", "architectures"})
    minimal.erase(k);
  c = parse_bert_config(minimal.dump());
  ASSERT_TRUE(c) << c.error();
  EXPECT_FALSE(c->use_cache);
  EXPECT_FALSE(c->model_type);
  EXPECT_FALSE(c->classifier_dropout);

  struct Case {
    const char* what;
    std::function<void(nlohmann::ordered_json&)> change;
    std::string starts;
  } cases[] = {
      {"missing hidden_act", [](auto& j) { j.erase("hidden_act"); }, "missing field `hidden_act` at line"},
      {"other activation", [](auto& j) { j["hidden_act"] = "swish"; }, "unknown variant `swish`"},
      {"float for an integer", [](auto& j) { j["hidden_size"] = 32.5; }, "invalid type: floating point `32.5`"},
      {"text for an integer", [](auto& j) { j["vocab_size"] = "many"; }, "invalid type: string, expected u64"},
      {"other position type", [](auto& j) { j["position_embedding_type"] = "relative_key"; }, "unknown variant"},
  };
  for (const auto& cs : cases) {
    auto j = base;
    cs.change(j);
    auto r = parse_bert_config(j.dump());
    ASSERT_FALSE(r) << cs.what;
    EXPECT_EQ(r.error().rfind(cs.starts, 0), 0u) << cs.what << ": " << r.error();
  }
  auto dup = parse_bert_config(R"({"vocab_size": 1, "vocab_size": 2})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().rfind("duplicate field `vocab_size`", 0), 0u) << dup.error();
}

class TinyModelTest : public ::testing::Test {
 protected:
  TempDir dir{"qv-viewer-model"};
  Result<ViewerModel> load(const test::TinyModel& m) {
    test::write_model(dir.path(), m);
    return load_model(system_files(), dir.path());
  }
};

float dot(const std::vector<float>& a, const std::vector<float>& b) {
  float s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}

TEST_F(TinyModelTest, EmbedsUnitVectorsIndependentOfTheBatch) {
  auto m = load(test::make_tiny_model());
  ASSERT_TRUE(m) << m.error();
  auto none = embed_texts(*m, {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());

  std::vector<std::string> texts = {"hello world", "", "client invoice budget design meeting report"};
  auto v = embed_texts(*m, texts);
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->size(), 3u);
  for (const auto& x : *v) {
    ASSERT_EQ(x.size(), 32u);
    EXPECT_NEAR(dot(x, x), 1.0f, 1e-5f);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    auto alone = embed_texts(*m, {texts[i]});
    ASSERT_TRUE(alone);
    for (size_t k = 0; k < 32; ++k) EXPECT_NEAR((*alone)[0][k], (*v)[i][k], 1e-6f) << i;
  }
  EXPECT_LT(dot((*v)[0], (*v)[2]), 0.9999f);  // different texts, different vectors
}

TEST_F(TinyModelTest, LongTextKeepsItsBeginning) {
  auto m = load(test::make_tiny_model());
  ASSERT_TRUE(m);
  std::string head;
  for (int i = 0; i < 254; ++i) head += "a ";
  auto v = embed_texts(*m, {head, head + "b b b b b b b b"});
  ASSERT_TRUE(v);
  for (size_t k = 0; k < 32; ++k) EXPECT_NEAR((*v)[0][k], (*v)[1][k], 1e-6f);
}

TEST_F(TinyModelTest, TensorsUnderTheModelTypePrefixAreFound) {
  test::TinySpec spec;
  spec.prefix = "bert";
  auto m = load(test::make_tiny_model(spec));
  ASSERT_TRUE(m) << m.error();
}

TEST_F(TinyModelTest, LoadFailuresNameTheirFile) {
  auto tiny = test::make_tiny_model();
  auto config = nlohmann::ordered_json::parse(tiny.config);
  struct Case {
    const char* what;
    std::function<void(test::TinyModel&)> change;
    std::string starts;
  } cases[] = {
      {"config not UTF-8", [](auto& m) { m.config = "{\"a\": \"\xff\"}"; }, "config.json: stream did not contain valid UTF-8"},
      {"config missing key", [&](auto& m) { auto c = config; c.erase("hidden_act"); m.config = c.dump(); },
       "config.json: missing field `hidden_act` at line"},
      {"tokenizer version", [](auto& m) { auto t = nlohmann::json::parse(m.tokenizer); t["version"] = "0.9"; m.tokenizer = t.dump(); },
       "tokenizer.json: Unknown tokenizer version '0.9'"},
      {"weights not safetensors", [](auto& m) { m.safetensors = "not a tensor file"; }, "model.safetensors: "},
      {"tensor missing", [](auto& m) {
         auto t = test::tiny_tensors({});
         t.erase(t.begin() + 7);
         m.safetensors = test::safetensors_bytes(t);
       }, "model: cannot find tensor encoder.layer.0.attention.self.key.weight"},
      {"wrong shape", [](auto& m) {
         auto t = test::tiny_tensors({});
         t[1].shape = {t[1].shape[1], t[1].shape[0]};
         m.safetensors = test::safetensors_bytes(t);
       }, "model: shape mismatch for embeddings.position_embeddings.weight, expected [300, 32], got [32, 300]"},
      {"wrong dtype", [](auto& m) {
         auto t = test::tiny_tensors({});
         t[3].dtype = "I32";
         m.safetensors = test::safetensors_bytes(t);
       }, "model: tensor embeddings.LayerNorm.weight has dtype I32, expected F32"},
      {"heads do not divide hidden", [&](auto& m) { auto c = config; c["num_attention_heads"] = 5; m.config = c.dump(); },
       "model: the hidden size 32 is not a multiple"},
  };
  for (const auto& c : cases) {
    auto m = tiny;
    c.change(m);
    auto r = load(m);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error().rfind(c.starts, 0), 0u) << c.what << ": " << r.error();
  }
  std::filesystem::remove(dir.path() / "config.json");
  auto missing = load_model(system_files(), dir.path());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().rfind("config.json: No such file or directory", 0), 0u) << missing.error();
}

TEST_F(TinyModelTest, OutOfRangeTokensAndPositionsAreErrorsNotReads) {
  // The vocabulary has an id past the word table.
  auto tiny = test::make_tiny_model();
  auto tok = nlohmann::json::parse(tiny.tokenizer);
  tok["model"]["vocab"]["zzz"] = 5000;
  tiny.tokenizer = tok.dump();
  auto m = load(tiny);
  ASSERT_TRUE(m) << m.error();
  auto v = embed_texts(*m, {"hello zzz"});
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error(), "token id 5000 is outside the vocabulary of " + std::to_string(test::tiny_vocab().size()) + " tokens");

  // A position table shorter than the truncation length.
  test::TinySpec spec;
  spec.positions = 16;
  auto m2 = load(test::make_tiny_model(spec));
  ASSERT_TRUE(m2) << m2.error();
  EXPECT_TRUE(embed_texts(*m2, {"hello world"}));
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "a ";
  auto too_long = embed_texts(*m2, {twenty});
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error(), "a sequence of 22 tokens is longer than the 16 positions of the model");
}

// The real model's config.json and tokenizer.json over weights of the real
// layout with random values: what the viewer loads on a user's machine. A
// config.json that disagrees with the weights is refused with the reason.
TEST(RealModel, LoadsTheRealFilesAndRefusesAConfigOfAnotherShape) {
  TempDir dir{"qv-viewer-model"};
  const auto data = test::real_model_data_dir();
  const std::string config_text = test::read_bytes(data / "config.json");
  {
    std::ofstream(dir.path() / "config.json", std::ios::binary) << config_text;
    std::ofstream(dir.path() / "tokenizer.json", std::ios::binary) << test::read_bytes(data / "tokenizer.json");
    std::string weights = test::minilm_layout_safetensors();
    std::ofstream(dir.path() / "model.safetensors", std::ios::binary)
        .write(weights.data(), static_cast<std::streamsize>(weights.size()));
  }

  auto c = parse_bert_config(config_text);
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->hidden_size, 384u);
  EXPECT_EQ(c->num_hidden_layers, 6u);
  EXPECT_EQ(c->num_attention_heads, 12u);
  EXPECT_EQ(c->vocab_size, 30522u);
  EXPECT_EQ(c->intermediate_size, 1536u);
  EXPECT_EQ(c->max_position_embeddings, 512u);
  EXPECT_EQ(c->type_vocab_size, 2u);
  EXPECT_EQ(c->hidden_act, HiddenAct::gelu);
  EXPECT_EQ(c->layer_norm_eps, 1e-12);
  EXPECT_EQ(c->model_type, "bert");

  {
    auto m = load_model(system_files(), dir.path());
    ASSERT_TRUE(m) << m.error();
    std::string long_text;
    for (int i = 0; i < 300; ++i) long_text += "invoice ";
    auto v = embed_texts(*m, {"hello world", "Quarterly budget — invoice #1042.xlsx - LibreOffice Calc", long_text});
    ASSERT_TRUE(v) << v.error();
    ASSERT_EQ(v->size(), 3u);
    for (const auto& x : *v) {
      ASSERT_EQ(x.size(), 384u);
      EXPECT_NEAR(dot(x, x), 1.0f, 1e-4f);
    }
  }

  auto base = nlohmann::ordered_json::parse(config_text);
  struct Case {
    const char* key;
    nlohmann::ordered_json value;
    std::string starts;
  } cases[] = {
      {"hidden_size", 768, "model: shape mismatch for embeddings.word_embeddings.weight, expected [30522, 768], got [30522, 384]"},
      {"num_hidden_layers", 7, "model: cannot find tensor encoder.layer.6.attention.self.query.weight"},
      {"num_hidden_layers", 5, "model: the weights hold more layers than the 5 of the configuration"},
      {"num_attention_heads", 7, "model: the hidden size 384 is not a multiple of the number of attention heads 7"},
      {"vocab_size", 30523, "model: shape mismatch for embeddings.word_embeddings.weight, expected [30523, 384]"},
      {"intermediate_size", 3072, "model: shape mismatch for encoder.layer.0.intermediate.dense.weight, expected [3072, 384]"},
      {"max_position_embeddings", 256, "model: shape mismatch for embeddings.position_embeddings.weight"},
      {"type_vocab_size", 1, "model: shape mismatch for embeddings.token_type_embeddings.weight"},
      {"hidden_act", "swish", "config.json: unknown variant `swish`"},
      {"hidden_size", "384", "config.json: invalid type: string"},
  };
  for (const auto& cs : cases) {
    auto j = base;
    j[cs.key] = cs.value;
    std::ofstream(dir.path() / "config.json", std::ios::binary) << j.dump(2);
    auto r = load_model(system_files(), dir.path());
    ASSERT_FALSE(r) << cs.key << " " << cs.value;
    EXPECT_EQ(r.error().rfind(cs.starts, 0), 0u) << cs.key << " " << cs.value << ": " << r.error();
  }
}

// The same forward pass in torch, on the same weights and token ids. One
// interpreter checks all three activations: starting torch is the slow part.
// Every build of the arithmetic that this machine can run is compared.
TEST_F(TinyModelTest, MatchesTorch) {
  if (system("/usr/bin/python3 -c 'import torch' >/dev/null 2>&1") != 0) GTEST_SKIP() << "no torch in /usr/bin/python3";
  std::vector<std::string> texts = {"Hello, world! Quorvane reports.", "", "meeting", "design budget ( client ) 42"};
  // Enough tokens that the products take the rows in several blocks.
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += "client invoice design meeting ";
  texts.push_back(long_text);
  std::vector<std::vector<std::vector<float>>> mine;
  const std::string chosen = encoder_kernel_name();
  std::vector<std::string> kernels;
  for (const char* k : {"generic", "avx2", "avx512"})
    if (use_encoder_kernel(k)) kernels.push_back(k);
  use_encoder_kernel(chosen);
  std::string args;
  for (const char* act : {"gelu", "geluapproximate", "relu"}) {
    test::TinySpec spec;
    spec.hidden_act = act;
    spec.layers = 3;
    if (std::string_view(act) == "relu") spec.hidden = 40, spec.inter = 72;  // products that end inside a panel
    auto folder = dir.path() / act;
    test::write_model(folder, test::make_tiny_model(spec));
    auto m = load_model(system_files(), folder);
    ASSERT_TRUE(m) << m.error();
    auto enc = m->tokenizer.encode_batch(texts);
    ASSERT_TRUE(enc);
    nlohmann::json in;
    for (const auto& e : *enc) {
      in["ids"].push_back(e.ids);
      in["type_ids"].push_back(e.type_ids);
      in["mask"].push_back(e.attention_mask);
    }
    std::ofstream(folder / "input.json") << in.dump();
    args += " " + folder.string() + " " + (folder / "input.json").string();
    for (const auto& k : kernels) {
      use_encoder_kernel(k);
      auto v = embed_texts(*m, texts);
      ASSERT_TRUE(v) << v.error();
      mine.push_back(*v);
    }
    use_encoder_kernel(chosen);
  }
  std::string cmd = std::string("OMP_NUM_THREADS=1 /usr/bin/python3 ") + QV_BERT_REFERENCE_PY + args;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << out;
  auto ref = nlohmann::json::parse(out);
  ASSERT_EQ(ref.size(), 3u);
  for (size_t a = 0; a < 3; ++a) {
    ASSERT_EQ(ref[a]["vectors"].size(), texts.size());
    for (size_t kn = 0; kn < kernels.size(); ++kn) {
      const auto& v = mine[a * kernels.size() + kn];
      for (size_t i = 0; i < texts.size(); ++i)
        for (size_t k = 0; k < ref[a]["vectors"][i].size(); ++k)
          EXPECT_NEAR(v[i][k], ref[a]["vectors"][i][k].get<float>(), 1e-5f) << a << " " << kernels[kn] << " " << i;
    }
  }
}

}  // namespace
}  // namespace qv
