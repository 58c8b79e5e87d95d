// The update's text readers: the release feed and its versions, and minisign
// keys and signatures. The first byte picks the reader. Signatures made here
// under a fixed key must verify for the signed bytes, whole or in pieces,
// and for nothing else.
#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/minisign.h"
#include "update/release_feed.h"
#include "base/unicode.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
  }
}

std::span<const unsigned char> bytes(std::string_view s) {
  return {reinterpret_cast<const unsigned char*>(s.data()), s.size()};
}

std::string base64(const unsigned char* p, size_t n) {
  std::string out(sodium_base64_ENCODED_LEN(n, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), p, n, sodium_base64_VARIANT_ORIGINAL);
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The text a signature reads from, written again from its fields.
std::string signature_file(const qv::MinisignSignature& s) {
  unsigned char raw[74] = {'E', static_cast<unsigned char>(s.prehashed ? 'D' : 'd')};
  std::memcpy(raw + 2, s.key_id.data(), 8);
  std::memcpy(raw + 10, s.signature.data(), 64);
  return "untrusted comment: signature\n" + base64(raw, sizeof raw) + "\ntrusted comment: " + s.trusted_comment + "\n" +
         base64(s.global_signature.data(), 64) + "\n";
}

struct Signer {
  qv::MinisignKey key;
  unsigned char secret[crypto_sign_SECRETKEYBYTES];
  Signer() {
    if (sodium_init() < 0) std::abort();
    unsigned char seed[crypto_sign_SEEDBYTES] = {7};
    crypto_sign_seed_keypair(key.public_key.data(), secret, seed);
    for (size_t i = 0; i < 8; ++i) key.key_id[i] = static_cast<unsigned char>(0xA0 + i);
  }
  qv::MinisignSignature sign(std::string_view message, bool prehashed, std::string comment) const {
    qv::MinisignSignature s;
    s.prehashed = prehashed;
    s.key_id = key.key_id;
    s.trusted_comment = std::move(comment);
    if (prehashed) {
      unsigned char digest[crypto_generichash_BYTES_MAX];
      crypto_generichash(digest, sizeof digest, bytes(message).data(), message.size(), nullptr, 0);
      crypto_sign_detached(s.signature.data(), nullptr, digest, sizeof digest, secret);
    } else {
      crypto_sign_detached(s.signature.data(), nullptr, bytes(message).data(), message.size(), secret);
    }
    std::string global(s.signature.begin(), s.signature.end());
    global += s.trusted_comment;
    crypto_sign_detached(s.global_signature.data(), nullptr, bytes(global).data(), global.size(), secret);
    return s;
  }
};

const Signer& signer() {
  static const Signer s;
  return s;
}

// The message fed in pieces whose lengths come from the message itself.
qv::Result<std::string> verify_in_pieces(const qv::MinisignSignature& sig, std::string_view message) {
  auto v = qv::MinisignVerifier::make(signer().key, sig);
  if (!v) return qv::fail(v.error());
  size_t step = message.empty() ? 1 : static_cast<unsigned char>(message[0]) % 97 + 1;
  for (size_t i = 0; i < message.size(); i += step)
    if (auto s = v->update(bytes(message.substr(i, step))); !s) return qv::fail(s.error());
  return v->finish();
}

void signatures(std::string_view text) {
  // Own signatures: the trusted comment is the first line, the message the rest.
  size_t nl = text.find('\n');
  std::string comment(text.substr(0, std::min<size_t>(nl, 200)));
  for (char& c : comment)
    if (c == '\r' || c == '\0') c = ' ';
  std::string_view message = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  bool prehashed = !(text.size() & 1);
  auto sig = qv::parse_minisign_signature(signature_file(signer().sign(message, prehashed, comment)));
  check(bool(sig), "a signature made here does not read");
  auto whole = qv::minisign_verify(signer().key, *sig, bytes(message));
  check(whole && *whole == comment, "a signature made here does not verify");
  check(verify_in_pieces(*sig, message) == whole, "a message verifies differently in pieces");

  std::string other(message);
  if (other.empty()) other = "x";
  else other[other.size() / 2] ^= static_cast<char>(1 + text.size() % 255);
  check(!qv::minisign_verify(signer().key, *sig, bytes(other)), "a changed message verifies");
  auto altered = *sig;
  altered.trusted_comment += "!";
  check(!qv::minisign_verify(signer().key, altered, bytes(message)), "a changed trusted comment verifies");
  auto other_key = signer().key;
  other_key.public_key[text.size() % 32] ^= 0x40;
  check(!qv::minisign_verify(other_key, *sig, bytes(message)), "another key verifies");
}

void parse_signature(std::string_view text) {
  auto sig = qv::parse_minisign_signature(text);
  if (!sig) return;
  auto again = qv::parse_minisign_signature(signature_file(*sig));
  check(again && again->prehashed == sig->prehashed && again->key_id == sig->key_id &&
            again->signature == sig->signature && again->trusted_comment == sig->trusted_comment &&
            again->global_signature == sig->global_signature,
        "a signature reads differently once written again");
  // Only the fixed key made signatures that verify under it.
  check(!qv::minisign_verify(signer().key, *sig, bytes(text)), "a read signature verifies under the fixed key");
}

void parse_key(std::string_view text) {
  auto key = qv::parse_minisign_key(text);
  if (!key) return;
  unsigned char raw[42] = {'E', 'd'};
  std::memcpy(raw + 2, key->key_id.data(), 8);
  std::memcpy(raw + 10, key->public_key.data(), 32);
  std::string line = base64(raw, sizeof raw);
  for (const std::string& form : {line, "untrusted comment: minisign public key\n" + line + "\n"}) {
    auto again = qv::parse_minisign_key(form);
    check(again && again->key_id == key->key_id && again->public_key == key->public_key,
          "a key reads differently once written again");
  }
  check(!qv::key_id_text(key->key_id).empty(), "a key id prints as nothing");
}

void plain_text(std::string_view text, size_t max_bytes) {
  std::string out = qv::plain_release_text(text, max_bytes);
  check(out.size() <= max_bytes, "plain text is longer than asked");
  check(qv::utf8_valid(out), "plain text is not UTF-8");
  for (size_t i = 0; i < out.size();) {
    char32_t c = qv::utf8_next(out, i);
    check(c == '\n' || c == '\t' || !(c < 0x20 || (c >= 0x7F && c <= 0x9F)), "plain text holds a control character");
  }
  check(qv::plain_release_text(out, max_bytes) == out, "plain text changes when made plain again");
}

void versions(std::string_view text) {
  std::vector<qv::Version> vs;
  size_t i = 0;
  while (vs.size() < 3 && i <= text.size()) {
    size_t nl = text.find('\n', i);
    if (nl == std::string_view::npos) nl = text.size();
    if (auto v = qv::parse_release_version(text.substr(i, nl - i))) vs.push_back(*v);
    i = nl + 1;
  }
  for (const auto& a : vs) {
    check(qv::compare_versions(a, a) == 0, "a version differs from itself");
    for (const auto& b : vs) {
      auto ab = qv::compare_versions(a, b), ba = qv::compare_versions(b, a);
      check((ab < 0) == (ba > 0) && (ab == 0) == (ba == 0), "versions compare differently both ways");
      for (const auto& c : vs)
        if (ab <= 0 && qv::compare_versions(b, c) <= 0) check(qv::compare_versions(a, c) <= 0, "versions do not order");
    }
  }
}

void feed(std::string_view text) {
  auto r = qv::read_feed(text, "1.4.11");
  if (!r || !*r) return;
  auto offered = qv::parse_release_version((*r)->version);
  auto running = qv::parse_release_version("1.4.11");
  check(offered && running && qv::compare_versions(*offered, *running) > 0, "the feed offers an older version");
  check((*r)->notes.size() <= qv::MAX_NOTES_BYTES, "the feed's notes are longer than their limit");
  check(qv::plain_release_text((*r)->notes, qv::MAX_NOTES_BYTES) == (*r)->notes, "the feed's notes are not plain");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: feed(text); break;
    case 1: versions(text); break;
    case 2: plain_text(text, data[0] < 128 ? data[0] : qv::MAX_NOTES_BYTES); break;
    case 3: parse_key(text); break;
    case 4: parse_signature(text); break;
    default: signatures(text);
  }
  return 0;
}
