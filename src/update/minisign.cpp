#include "update/minisign.h"

#include <sodium.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/text_format.h"

namespace qv {

namespace {

constexpr std::string_view UNTRUSTED_PREFIX = "untrusted comment: ";
constexpr std::string_view TRUSTED_PREFIX = "trusted comment: ";
constexpr size_t KEY_BYTES = 2 + 8 + 32;
constexpr size_t SIG_BYTES = 2 + 8 + 64;

void init_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) std::abort();  // no usable random source: nothing here could be trusted
  });
}

// Strict standard base64 of exactly n bytes.
bool decode_base64(std::string_view text, unsigned char* out, size_t n) {
  if (text.empty() || text.size() > 4 * ((n + 2) / 3)) return false;
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(out, n, text.data(), text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0)
    return false;
  return len == n && end == text.data() + text.size();
}

// The lines of a small text file, without their "\n" or "\r\n".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    while (line.ends_with('\r')) line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Result<MinisignKey> key_of_line(std::string_view line) {
  unsigned char raw[KEY_BYTES];
  if (!decode_base64(trim_blanks(line), raw, sizeof raw)) return fail("the public key is not a minisign key");
  if (raw[0] != 'E' || raw[1] != 'd') return fail("the public key is not an Ed25519 minisign key");
  MinisignKey k;
  std::memcpy(k.key_id.data(), raw + 2, 8);
  std::memcpy(k.public_key.data(), raw + 10, 32);
  return k;
}

Result<MinisignKey> key_of_file(std::string_view text) {
  auto lines = lines_of(text);
  size_t i = 0;
  if (i < lines.size() && lines[i].starts_with("untrusted comment:")) ++i;
  while (i < lines.size() && trim_blanks(lines[i]).empty()) ++i;
  if (i >= lines.size()) return fail("the public key is empty");
  return key_of_line(lines[i]);
}

}  // namespace

std::string key_id_text(const std::array<unsigned char, 8>& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = id.size(); i-- > 0;) {
    out += digits[id[i] >> 4];
    out += digits[id[i] & 15];
  }
  // As minisign prints it: without leading zeros.
  size_t first = out.find_first_not_of('0');
  return first == std::string::npos ? std::string("0") : out.substr(first);
}

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  init_sodium();
  std::string_view t = trim_blanks(text);
  while (t.ends_with('\n') || t.ends_with('\r')) t.remove_suffix(1);
  if (t.find('\n') != std::string_view::npos || t.starts_with("untrusted comment:")) return key_of_file(text);
  if (auto k = key_of_line(t)) return k;
  // The base64 of a whole key file.
  std::string file(t.size(), '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(file.data()), file.size(), t.data(), t.size(), nullptr, &len,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != t.data() + t.size())
    return fail("the public key is not a minisign key");
  file.resize(len);
  if (file.find('\n') == std::string::npos) return fail("the public key is not a minisign key");
  return key_of_file(file);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  init_sodium();
  auto lines = lines_of(text);
  if (lines.size() < 4) return fail("the signature is not a minisign signature");
  if (!lines[0].starts_with(UNTRUSTED_PREFIX)) return fail("the signature's first line is not an untrusted comment");
  unsigned char raw[SIG_BYTES];
  if (!decode_base64(trim_blanks(lines[1]), raw, sizeof raw)) return fail("the signature is not a minisign signature");
  MinisignSignature s;
  if (raw[0] == 'E' && raw[1] == 'D') s.prehashed = true;
  else if (raw[0] == 'E' && raw[1] == 'd') s.prehashed = false;
  else return fail("the signature uses an algorithm minisign does not know");
  std::memcpy(s.key_id.data(), raw + 2, 8);
  std::memcpy(s.signature.data(), raw + 10, 64);
  if (!lines[2].starts_with(TRUSTED_PREFIX)) return fail("the signature has no trusted comment");
  s.trusted_comment = std::string(lines[2].substr(TRUSTED_PREFIX.size()));
  if (!decode_base64(trim_blanks(lines[3]), s.global_signature.data(), s.global_signature.size()))
    return fail("the signature's global signature is not readable");
  for (size_t i = 4; i < lines.size(); ++i)
    if (!trim_blanks(lines[i]).empty()) return fail("the signature has text after its four lines");
  return s;
}

struct MinisignVerifier::Hash {
  crypto_generichash_state state;
};

Result<MinisignVerifier> MinisignVerifier::make(const MinisignKey& key, MinisignSignature signature) {
  init_sodium();
  if (signature.key_id != key.key_id)
    return fail(qv::format("the package was signed with key {}, not with the configured key {}",
                           key_id_text(signature.key_id), key_id_text(key.key_id)));
  MinisignVerifier v;
  v.key_ = key;
  v.sig_ = std::move(signature);
  if (v.sig_.prehashed) {
    v.hash_ = new Hash;
    crypto_generichash_init(&v.hash_->state, nullptr, 0, crypto_generichash_BYTES_MAX);
  }
  return v;
}

MinisignVerifier::MinisignVerifier(MinisignVerifier&& o) noexcept
    : key_(o.key_), sig_(std::move(o.sig_)), hash_(o.hash_), whole_(std::move(o.whole_)), too_large_(o.too_large_) {
  o.hash_ = nullptr;
}

MinisignVerifier& MinisignVerifier::operator=(MinisignVerifier&& o) noexcept {
  if (this != &o) {
    delete hash_;
    key_ = o.key_;
    sig_ = std::move(o.sig_);
    hash_ = o.hash_;
    o.hash_ = nullptr;
    whole_ = std::move(o.whole_);
    too_large_ = o.too_large_;
  }
  return *this;
}

MinisignVerifier::~MinisignVerifier() { delete hash_; }

Status MinisignVerifier::update(std::span<const unsigned char> piece) {
  if (hash_) {
    crypto_generichash_update(&hash_->state, piece.data(), piece.size());
    return {};
  }
  if (too_large_ || whole_.size() + piece.size() > LEGACY_MESSAGE_LIMIT) {
    too_large_ = true;
    whole_.clear();
    whole_.shrink_to_fit();
    return fail(qv::format("a package with a legacy signature may be at most {} MiB; sign it in the default form",
                           LEGACY_MESSAGE_LIMIT >> 20));
  }
  whole_.insert(whole_.end(), piece.begin(), piece.end());
  return {};
}

Result<std::string> MinisignVerifier::finish() {
  if (too_large_) return fail("the package is too large for its legacy signature");
  int bad;
  if (hash_) {
    unsigned char digest[crypto_generichash_BYTES_MAX];
    crypto_generichash_final(&hash_->state, digest, sizeof digest);
    delete hash_;
    hash_ = nullptr;
    bad = crypto_sign_verify_detached(sig_.signature.data(), digest, sizeof digest, key_.public_key.data());
    // Feeding more after the end starts no new hash: the verifier is used up.
    whole_.clear();
    too_large_ = true;
  } else {
    bad = crypto_sign_verify_detached(sig_.signature.data(), whole_.data(), whole_.size(), key_.public_key.data());
    whole_.clear();
    whole_.shrink_to_fit();
    too_large_ = true;
  }
  if (bad) return fail("the package's signature does not match it");

  std::vector<unsigned char> global(sig_.signature.begin(), sig_.signature.end());
  global.insert(global.end(), sig_.trusted_comment.begin(), sig_.trusted_comment.end());
  if (crypto_sign_verify_detached(sig_.global_signature.data(), global.data(), global.size(),
                                  key_.public_key.data()) != 0)
    return fail("the signature's trusted comment has been altered");
  return sig_.trusted_comment;
}

Result<std::string> minisign_verify(const MinisignKey& key, const MinisignSignature& signature,
                                    std::span<const unsigned char> message) {
  auto v = MinisignVerifier::make(key, signature);
  if (!v) return fail(v.error());
  if (auto s = v->update(message); !s) return fail(s.error());
  return v->finish();
}

}  // namespace qv
