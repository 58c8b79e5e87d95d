#include "core/held_context.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "core/ai_answers.h"
#include "core/app_state.h"

namespace qv {

namespace {

std::string join(const std::vector<std::string>& v, char sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(sep);
    out += v[i];
  }
  return out;
}

// SHA-256 fed through a buffer, so that a context of many short texts costs
// few digest calls.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) std::abort();
    buf_.reserve(BUFFER);
  }
  void bytes(std::string_view b) {
    if (buf_.size() + b.size() > BUFFER) flush();
    if (b.size() > BUFFER) update(b);
    else buf_.append(b);
  }
  void number(uint64_t n) {
    char b[8];
    for (char& c : b) {
      c = static_cast<char>(n & 0xff);
      n >>= 8;
    }
    bytes({b, sizeof b});
  }
  void text(std::string_view t) {
    number(t.size());
    bytes(t);
  }
  void texts(const std::vector<std::string>& v) {
    number(v.size());
    for (const auto& t : v) text(t);
  }
  ContextDigest finish() {
    flush();
    ContextDigest d{};
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(ctx_.get(), d.data(), &n) != 1 || n != d.size()) std::abort();
    return d;
  }

 private:
  static constexpr size_t BUFFER = 1 << 16;
  void update(std::string_view b) {
    if (EVP_DigestUpdate(ctx_.get(), b.data(), b.size()) != 1) std::abort();
  }
  void flush() {
    update(buf_);
    buf_.clear();
  }
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
  std::string buf_;
};

}  // namespace

ContextDigest context_digest(const ObserverContext& c) {
  Sha256 h;
  h.number(c.spaces.size());
  for (const auto& s : c.spaces) {
    h.text(s.id);
    h.text(s.key);
    h.text(s.name);
    h.texts(s.keywords);
    h.texts(s.addresses);
    h.texts(s.never);
    h.number(s.is_private);
  }
  h.number(c.tasks.size());
  for (const auto& t : c.tasks) {
    h.text(t.id);
    h.text(t.ref);
    h.text(t.name);
    h.text(t.space_id);
  }
  h.number(c.tool_windows);
  return h.finish();
}

std::string context_signature(const std::vector<CtxSpace>& spaces) {
  std::vector<std::string> pieces;
  pieces.reserve(spaces.size());
  for (const auto& s : spaces)
    pieces.push_back(s.id + ":" + join(s.keywords, ',') + "|" + join(s.addresses, '\n') + "|" + join(s.never, ','));
  std::sort(pieces.begin(), pieces.end());
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.push_back(';');
    out += pieces[i];
  }
  return out;
}

ContextDigest signature_digest(const std::vector<CtxSpace>& spaces) {
  Sha256 h;
  h.bytes(context_signature(spaces));
  return h.finish();
}

bool holds_context(const AppState& s, const ContextDigest& digest) {
  return s.context_preparation && s.context_preparation->digest == digest;
}

ReplacedContext replace_context(AppState& s, ObserverContext next, std::shared_ptr<const ContextPreparation> prepared) {
  if (holds_context(s, prepared->digest)) {
    // The allowance is fresh news even when nothing else changed.
    s.context.ai = std::move(next.ai);
    return {std::move(next), std::move(prepared)};
  }
  if (!s.context.spaces.empty()) {
    // Only a context set without replace_context (a test's) has nothing held
    // beside it; its signature is then made here.
    ContextDigest held =
        s.context_preparation ? s.context_preparation->signature : signature_digest(s.context.spaces);
    if (held != prepared->signature) forget_ai_answers(s);
  }
  ReplacedContext old{std::exchange(s.context, std::move(next)),
                      std::exchange(s.context_preparation, std::move(prepared))};
  ++s.context_generation;
  return old;
}

void replace_context(AppState& s, ObserverContext next) {
  auto prepared = std::make_shared<ContextPreparation>();
  prepared->digest = context_digest(next);
  prepared->signature = signature_digest(next.spaces);
  (void)replace_context(s, std::move(next), std::move(prepared));
}

void take_ai_standing(AppState& s, AiStanding ai) { s.context.ai = std::move(ai); }

}  // namespace qv
