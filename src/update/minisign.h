// minisign public keys and signatures, and their check with libsodium, in
// both forms that minisign itself accepts: the prehashed one ("ED", the
// message hashed with BLAKE2b-512, the default since minisign 0.8) and the
// legacy one ("Ed", the message signed whole). The check also covers the
// trusted comment through the global signature. Works on bytes only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace qv {

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

struct MinisignSignature {
  bool prehashed = true;  // "ED"; false for the legacy "Ed"
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;  // without "trusted comment: "
  std::array<unsigned char, 64> global_signature{};
};

// A public key given as the key file's text, as its bare base64 line, or as
// the base64 of the whole key file (the form the configuration holds).
Result<MinisignKey> parse_minisign_key(std::string_view text);
// A .minisig file's text (four lines; CRLF line ends are accepted).
Result<MinisignSignature> parse_minisign_signature(std::string_view text);
// The key id as minisign prints it (little-endian, upper-case hex, no leading zeros).
std::string key_id_text(const std::array<unsigned char, 8>& id);

// A legacy signature covers the message whole, so it can only be checked
// with the message in memory: packages signed that way may be this large.
inline constexpr size_t LEGACY_MESSAGE_LIMIT = 32u << 20;

// Checks a message fed in pieces against one signature and key.
class MinisignVerifier {
 public:
  // Fails when the signature was not made by this key.
  static Result<MinisignVerifier> make(const MinisignKey& key, MinisignSignature signature);
  MinisignVerifier(MinisignVerifier&&) noexcept;
  MinisignVerifier& operator=(MinisignVerifier&&) noexcept;
  ~MinisignVerifier();

  // A legacy signature's message past LEGACY_MESSAGE_LIMIT fails here.
  Status update(std::span<const unsigned char> piece);
  // The signature over the message, then the global signature over the
  // signature and the trusted comment. Answers the trusted comment.
  Result<std::string> finish();

 private:
  MinisignVerifier() = default;
  MinisignKey key_;
  MinisignSignature sig_;
  struct Hash;
  Hash* hash_ = nullptr;  // prehashed form
  std::vector<unsigned char> whole_;  // legacy form
  bool too_large_ = false;
};

// One-shot form of the above.
Result<std::string> minisign_verify(const MinisignKey& key, const MinisignSignature& signature,
                                    std::span<const unsigned char> message);

}  // namespace qv
