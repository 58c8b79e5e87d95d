#include "viewer/tokenizer.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/text_format.h"
#include "base/unicode.h"

namespace qv {

namespace {

using Json = nlohmann::json;

bool is_control(char32_t c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_SURROGATE:
      return true;
    default:
      return false;
  }
}

bool is_whitespace(char32_t c) { return c == '\t' || c == '\n' || c == '\r' || is_unicode_space(c); }

bool is_chinese_char(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B920 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_punctuation(char32_t c) {
  if (c < 0x80) return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
  return u_ispunct(static_cast<UChar32>(c));
}

bool is_word_char(char32_t c) { return c == '_' || u_isalnum(static_cast<UChar32>(c)); }

std::string nfd_without_marks(const std::string& s) {
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(err);
  if (U_FAILURE(err)) return s;
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  icu::UnicodeString d = nfd->normalize(u, err);
  if (U_FAILURE(err)) return s;
  std::string decomposed;
  d.toUTF8String(decomposed);
  std::string out;
  out.reserve(decomposed.size());
  for (size_t i = 0; i < decomposed.size();) {
    auto [cp, len] = utf8_decode(decomposed, i);
    if (u_charType(static_cast<UChar32>(cp)) != U_NON_SPACING_MARK) out.append(decomposed, i, len);
    i += len;
  }
  return out;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Access helpers that turn a wrong shape into an error text instead of an exception.
Result<const Json*> member(const Json& obj, const char* key) {
  if (!obj.is_object()) return fail("expected an object");
  auto it = obj.find(key);
  if (it == obj.end()) return fail(format("missing field `{}`", key));
  return &*it;
}

Result<bool> get_bool(const Json& obj, const char* key, bool dflt) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return dflt;
  if (!it->is_boolean()) return fail(format("invalid type for `{}`, expected a boolean", key));
  return it->get<bool>();
}

Result<uint32_t> get_u32(const Json& v, const char* what) {
  if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX)
    return fail(format("invalid value for `{}`, expected u32", what));
  return static_cast<uint32_t>(v.get<uint64_t>());
}

Result<std::string> get_string(const Json& obj, const char* key) {
  auto m = member(obj, key);
  if (!m) return fail(m.error());
  if (!(*m)->is_string()) return fail(format("invalid type for `{}`, expected a string", key));
  return (*m)->get<std::string>();
}

// Whether containers in text nest deeper than limit. Writing a value back out
// (for an error text) recurses once per level, so a hostile file must not
// reach the parser with a depth that could exhaust the stack.
bool nested_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

// The parts of a tokenizer.json document, each read into the tokenizer by
// a function of its own.
struct Tokenizer::FileReader {
  Tokenizer& t;

  // Model: WordPiece only.
  Status model(const Json& m) {
    if (!m.is_object()) return fail("invalid type for `model`, expected an object");
    if (auto it = m.find("type"); it != m.end() && !(it->is_string() && *it == "WordPiece"))
      return fail(format("unsupported model `{}`", it->is_string() ? it->get<std::string>() : it->dump()));
    auto vocab = member(m, "vocab");
    if (!vocab) return fail(vocab.error());
    if (!(*vocab)->is_object()) return fail("invalid type for `vocab`, expected a map");
    t.vocab_.reserve((*vocab)->size());
    for (auto it = (*vocab)->begin(); it != (*vocab)->end(); ++it) {
      auto id = get_u32(it.value(), "vocab");
      if (!id) return fail(id.error());
      t.vocab_.emplace(it.key(), *id);
      t.longest_entry_ = std::max(t.longest_entry_, it.key().size());
      t.max_id_ = std::max(t.max_id_, *id);
    }
    if (auto it = m.find("unk_token"); it != m.end()) {
      if (!it->is_string()) return fail("invalid type for `unk_token`, expected a string");
      t.unk_token_ = it->get<std::string>();
    }
    if (auto it = m.find("continuing_subword_prefix"); it != m.end() && !it->is_null()) {
      if (!it->is_string()) return fail("invalid type for `continuing_subword_prefix`, expected a string");
      t.prefix_ = it->get<std::string>();
    }
    if (auto it = m.find("max_input_chars_per_word"); it != m.end()) {
      auto n = get_u32(*it, "max_input_chars_per_word");
      if (!n) return fail(n.error());
      t.max_input_chars_per_word_ = *n;
    }
    auto unk = t.vocab_.find(t.unk_token_);
    if (unk == t.vocab_.end()) return fail(format("the unknown token `{}` is not in the vocabulary", t.unk_token_));
    t.unk_id_ = unk->second;
    return {};
  }

  // Normaliser: the BERT one, or none.
  Status normalizer(const Json& n) {
    auto type = get_string(n, "type");
    if (!type) return fail("normalizer: " + type.error());
    if (*type != "BertNormalizer") return fail(format("unsupported normalizer `{}`", *type));
    auto clean = get_bool(n, "clean_text", true);
    auto chinese = get_bool(n, "handle_chinese_chars", true);
    auto lower = get_bool(n, "lowercase", true);
    if (!clean || !chinese || !lower) return fail(!clean ? clean.error() : !chinese ? chinese.error() : lower.error());
    auto strip = get_bool(n, "strip_accents", *lower);  // none follows lowercase
    if (!strip) return fail(strip.error());
    t.has_normalizer_ = true;
    t.clean_text_ = *clean, t.handle_chinese_chars_ = *chinese, t.lowercase_ = *lower, t.strip_accents_ = *strip;
    return {};
  }

  Status pre_tokenizer(const Json& p) {
    auto type = get_string(p, "type");
    if (!type) return fail("pre_tokenizer: " + type.error());
    if (*type != "BertPreTokenizer") return fail(format("unsupported pre-tokenizer `{}`", *type));
    t.has_pre_tokenizer_ = true;
    return {};
  }

  // Added tokens are matched in the raw text before anything else.
  Status added_tokens(const Json& list) {
    if (!list.is_array()) return fail("invalid type for `added_tokens`, expected a sequence");
    for (const auto& a : list) {
      AddedToken tok;
      auto content = get_string(a, "content");
      if (!content) return fail("added_tokens: " + content.error());
      auto id = member(a, "id");
      if (!id) return fail("added_tokens: " + id.error());
      auto idv = get_u32(**id, "id");
      if (!idv) return fail("added_tokens: " + idv.error());
      auto sw = get_bool(a, "single_word", false), ls = get_bool(a, "lstrip", false), rs = get_bool(a, "rstrip", false);
      if (!sw || !ls || !rs) return fail("added_tokens: invalid flag");
      tok.content = *content, tok.id = *idv, tok.single_word = *sw, tok.lstrip = *ls, tok.rstrip = *rs;
      if (tok.content.empty()) continue;
      t.max_id_ = std::max(t.max_id_, tok.id);
      t.added_.push_back(std::move(tok));
    }
    return {};
  }

  // Post-processor: a template, the BERT one, or none.
  Status post_processor(const Json& p) {
    auto type = get_string(p, "type");
    if (!type) return fail("post_processor: " + type.error());
    if (*type == "TemplateProcessing") return template_processing(p);
    if (*type == "BertProcessing") return bert_processing(p);
    return fail(format("unsupported post-processor `{}`", *type));
  }

  Status template_processing(const Json& p) {
    auto single = member(p, "single");
    auto specials = member(p, "special_tokens");
    if (!single || !specials) return fail("post_processor: " + (!single ? single.error() : specials.error()));
    if (!(*single)->is_array() || !(*specials)->is_object()) return fail("post_processor: malformed template");
    bool has_sequence = false;
    for (const auto& piece : **single) {
      Piece out;
      if (auto sp = piece.find("SpecialToken"); piece.is_object() && sp != piece.end()) {
        if (auto s = special_token(*sp, **specials, out); !s) return s;
      } else if (auto sq = piece.find("Sequence"); piece.is_object() && sq != piece.end()) {
        out.special = false;
        if (auto s = piece_type_id(*sq, out); !s) return s;
        has_sequence = true;
      } else {
        return fail("post_processor: unknown template piece");
      }
      t.single_.push_back(std::move(out));
    }
    if (!has_sequence) return fail("post_processor: the template has no sequence");
    return {};
  }

  // A template's special token, with its ids and tokens from the special tokens' map.
  Status special_token(const Json& sp, const Json& specials, Piece& out) {
    auto name = get_string(sp, "id");
    if (!name) return fail("post_processor: " + name.error());
    auto entry = specials.find(*name);
    if (entry == specials.end()) return fail(format("post_processor: missing SpecialToken(s) with id(s) `{}`", *name));
    auto ids = member(*entry, "ids");
    auto tokens = member(*entry, "tokens");
    if (!ids || !tokens || !(*ids)->is_array() || !(*tokens)->is_array() || (*ids)->size() != (*tokens)->size())
      return fail(format("post_processor: malformed special token `{}`", *name));
    out.special = true;
    for (const auto& v : **ids) {
      auto id = get_u32(v, "ids");
      if (!id) return fail("post_processor: " + id.error());
      out.ids.push_back(*id);
      t.max_id_ = std::max(t.max_id_, *id);
    }
    for (const auto& v : **tokens) out.tokens.push_back(v.is_string() ? v.get<std::string>() : v.dump());
    if (auto s = piece_type_id(sp, out); !s) return s;
    t.added_count_ += out.ids.size();
    return {};
  }

  // A template piece's own type id, when it names one.
  static Status piece_type_id(const Json& piece, Piece& out) {
    if (auto ty = piece.find("type_id"); ty != piece.end()) {
      auto tid = get_u32(*ty, "type_id");
      if (!tid) return fail("post_processor: " + tid.error());
      out.type_id = *tid;
    }
    return {};
  }

  Status bert_processing(const Json& p) {
    auto cls = member(p, "cls");
    auto sep = member(p, "sep");
    if (!cls || !sep) return fail("post_processor: " + (!cls ? cls.error() : sep.error()));
    auto c = bert_token(**cls);
    auto s = bert_token(**sep);
    if (!c || !s) return fail(!c ? c.error() : s.error());
    t.single_ = {*c, Piece{false, {}, {}, 0}, *s};
    t.added_count_ = 2;
    return {};
  }

  // One of BertProcessing's ["token", id] pairs.
  Result<Piece> bert_token(const Json& v) {
    if (!v.is_array() || v.size() != 2 || !v[0].is_string()) return fail("post_processor: malformed token");
    auto id = get_u32(v[1], "id");
    if (!id) return fail("post_processor: " + id.error());
    t.max_id_ = std::max(t.max_id_, *id);
    return Piece{true, {*id}, {v[0].get<std::string>()}, 0};
  }
};

Result<Tokenizer> Tokenizer::from_json(std::string_view text) {
  if (nested_deeper_than(text, NESTING_MAX)) return fail(format("nested deeper than {} levels", NESTING_MAX));
  Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded()) return fail("not a JSON document");
  if (!doc.is_object()) return fail("expected an object");
  auto version = get_string(doc, "version");
  if (!version) return fail(version.error());
  if (*version != "1.0") return fail(format("Unknown tokenizer version '{}'", *version));

  Tokenizer t;
  FileReader read{t};
  auto model = member(doc, "model");
  if (!model) return fail(model.error());
  if (auto s = read.model(**model); !s) return fail(s.error());
  // The optional parts: absent or null means none.
  auto part = [&](const char* key) -> const Json* {
    auto it = doc.find(key);
    return it == doc.end() || it->is_null() ? nullptr : &*it;
  };
  if (auto* n = part("normalizer"))
    if (auto s = read.normalizer(*n); !s) return fail(s.error());
  if (auto* p = part("pre_tokenizer"))
    if (auto s = read.pre_tokenizer(*p); !s) return fail(s.error());
  if (auto* a = part("added_tokens"))
    if (auto s = read.added_tokens(*a); !s) return fail(s.error());
  if (auto* p = part("post_processor"))
    if (auto s = read.post_processor(*p); !s) return fail(s.error());
  if (t.single_.empty()) t.single_.push_back(Piece{false, {}, {}, 0});
  return t;
}

std::string Tokenizer::normalize(std::string_view text) const {
  if (!has_normalizer_) return std::string(text);
  std::string s;
  s.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    auto [c, len] = utf8_decode(text, i);
    i += len;
    if (clean_text_) {
      if (c == 0 || c == 0xFFFD || is_control(c)) continue;
      if (is_whitespace(c)) c = ' ';
    }
    if (handle_chinese_chars_ && is_chinese_char(c)) {
      s.push_back(' ');
      utf8_append(s, c);
      s.push_back(' ');
    } else {
      utf8_append(s, c);
    }
  }
  if (strip_accents_ && !is_ascii(s)) s = nfd_without_marks(s);
  if (lowercase_) {
    std::string lower;
    lower.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
      auto [c, len] = utf8_decode(s, i);
      i += len;
      append_lower_char(lower, c);
    }
    s = std::move(lower);
  }
  return s;
}

void Tokenizer::word_piece(std::string_view word, Encoding& out) const {
  size_t chars = 0;
  for (size_t i = 0; i < word.size(); i += utf8_decode(word, i).second) ++chars;
  auto unk = [&] {
    out.ids.push_back(unk_id_);
    out.tokens.push_back(unk_token_);
  };
  if (chars > max_input_chars_per_word_) return unk();
  size_t first = out.ids.size();
  std::string candidate;
  for (size_t start = 0; start < word.size();) {
    // No piece longer than the longest vocabulary entry can match, so the
    // search starts there: a huge word limit then costs no more than it must.
    size_t end = word.size();
    if (end - start > longest_entry_) {
      end = start + longest_entry_;
      while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80) --end;
    }
    bool found = false;
    while (end > start) {
      candidate.clear();
      if (start > 0) candidate = prefix_;
      candidate.append(word.substr(start, end - start));
      if (auto it = vocab_.find(candidate); it != vocab_.end()) {
        out.ids.push_back(it->second);
        out.tokens.push_back(candidate);
        found = true;
        break;
      }
      end = utf8_prev(word, end);
    }
    if (!found) {
      // One piece that fails makes the whole word unknown.
      out.ids.resize(first);
      out.tokens.resize(first);
      return unk();
    }
    start = end;
  }
}

void Tokenizer::encode_plain(std::string_view text, Encoding& out) const {
  std::string norm = normalize(text);
  std::string_view s = norm;
  if (!has_pre_tokenizer_) {
    if (!s.empty()) word_piece(s, out);
    return;
  }
  size_t word_start = 0;
  auto flush = [&](size_t end) {
    if (end > word_start) word_piece(s.substr(word_start, end - word_start), out);
  };
  for (size_t i = 0; i < s.size();) {
    auto [c, len] = utf8_decode(s, i);
    if (is_whitespace(c)) {
      flush(i);
      word_start = i + len;
    } else if (is_punctuation(c)) {
      flush(i);
      word_piece(s.substr(i, len), out);
      word_start = i + len;
    }
    i += len;
  }
  flush(s.size());
}

Result<Encoding> Tokenizer::encode(std::string_view text) const {
  if (!utf8_valid(text)) return fail("the text is not valid UTF-8");
  Encoding seq;
  // Split on the added tokens, leftmost first and the longest at one place.
  size_t pos = 0, plain_start = 0;
  while (pos < text.size()) {
    const AddedToken* hit = nullptr;
    size_t hit_begin = 0, hit_end = 0;
    if (!added_.empty()) {
      for (const auto& a : added_) {
        if (text.compare(pos, a.content.size(), a.content) != 0) continue;
        size_t e = pos + a.content.size();
        if (a.single_word) {
          bool left_ok = pos == 0 || !is_word_char(utf8_decode(text, utf8_prev(text, pos)).first);
          bool right_ok = e == text.size() || !is_word_char(utf8_decode(text, e).first);
          if (!left_ok || !right_ok) continue;
        }
        if (!hit || a.content.size() > hit->content.size()) hit = &a, hit_end = e;
      }
    }
    if (!hit) {
      pos += utf8_decode(text, pos).second;
      continue;
    }
    hit_begin = pos;
    if (hit->lstrip)
      while (hit_begin > plain_start) {
        size_t p = utf8_prev(text, hit_begin);
        if (!is_whitespace(utf8_decode(text, p).first)) break;
        hit_begin = p;
      }
    if (hit->rstrip)
      while (hit_end < text.size()) {
        auto [c, len] = utf8_decode(text, hit_end);
        if (!is_whitespace(c)) break;
        hit_end += len;
      }
    encode_plain(text.substr(plain_start, hit_begin - plain_start), seq);
    seq.ids.push_back(hit->id);
    seq.tokens.push_back(hit->content);
    pos = plain_start = hit_end;
  }
  encode_plain(text.substr(plain_start), seq);

  // Truncate from the right, leaving room for the special tokens.
  size_t room = limits_.max_length > added_count_ ? limits_.max_length - added_count_ : 0;
  if (seq.ids.size() > room) {
    seq.ids.resize(room);
    seq.tokens.resize(room);
  }
  Encoding out;
  for (const auto& piece : single_) {
    const auto& ids = piece.special ? piece.ids : seq.ids;
    const auto& tokens = piece.special ? piece.tokens : seq.tokens;
    out.ids.insert(out.ids.end(), ids.begin(), ids.end());
    out.tokens.insert(out.tokens.end(), tokens.begin(), tokens.end());
    out.type_ids.insert(out.type_ids.end(), ids.size(), piece.type_id);
  }
  out.attention_mask.assign(out.ids.size(), 1);
  return out;
}

Result<std::vector<Encoding>> Tokenizer::encode_batch(const std::vector<std::string>& texts) const {
  std::vector<Encoding> out;
  out.reserve(texts.size());
  size_t longest = 0;
  for (const auto& t : texts) {
    auto e = encode(t);
    if (!e) return fail(e.error());
    longest = std::max(longest, e->ids.size());
    out.push_back(std::move(*e));
  }
  for (auto& e : out) {
    size_t pad = longest - e.ids.size();
    e.ids.insert(e.ids.end(), pad, limits_.pad_id);
    e.type_ids.insert(e.type_ids.end(), pad, limits_.pad_type_id);
    e.attention_mask.insert(e.attention_mask.end(), pad, 0);
    e.tokens.insert(e.tokens.end(), pad, limits_.pad_token);
  }
  return out;
}

}  // namespace qv
