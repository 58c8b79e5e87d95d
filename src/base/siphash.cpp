#include "base/siphash.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace qv {

namespace {

inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
  uint64_t v0, v1, v2, v3;
  void round() {
    v0 += v1; v1 = rotl(v1, 13); v1 ^= v0; v0 = rotl(v0, 32);
    v2 += v3; v3 = rotl(v3, 16); v3 ^= v2;
    v0 += v3; v3 = rotl(v3, 21); v3 ^= v0;
    v2 += v1; v1 = rotl(v1, 17); v1 ^= v2; v2 = rotl(v2, 32);
  }
};

uint64_t load_le(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (n == 8) {
      std::memcpy(&v, p, 8);
      return v;
    }
  }
  for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

}  // namespace

uint64_t siphash(int c, int d, uint64_t k0, uint64_t k1, std::string_view data) {
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  auto compress = [&](uint64_t m) {
    s.v3 ^= m;
    for (int i = 0; i < c; ++i) s.round();
    s.v0 ^= m;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  size_t k = 0;
  for (; data.size() - k >= 8; k += 8) compress(load_le(p + k, 8));
  uint64_t last = (static_cast<uint64_t>(data.size()) & 0xff) << 56 | load_le(p + k, data.size() - k);
  compress(last);
  s.v2 ^= 0xff;
  for (int i = 0; i < d; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t siphash13_word(std::string_view w) {
  SipState s{0x736f6d6570736575ULL, 0x646f72616e646f6dULL, 0x6c7967656e657261ULL, 0x7465646279746573ULL};
  auto compress = [&](uint64_t m) {
    s.v3 ^= m;
    s.round();
    s.v0 ^= m;
  };
  const auto* p = reinterpret_cast<const unsigned char*>(w.data());
  const size_t len = w.size() + 1;
  size_t k = 0;
  for (; k + 8 <= w.size(); k += 8) compress(load_le(p + k, 8));
  unsigned char block[8] = {};
  size_t rest = w.size() - k;
  std::memcpy(block, p + k, rest);
  block[rest] = 0xFF;
  if (rest + 1 == 8) {
    compress(load_le(block, 8));
    compress(static_cast<uint64_t>(len & 0xff) << 56);
  } else {
    compress((static_cast<uint64_t>(len) & 0xff) << 56 | load_le(block, rest + 1));
  }
  s.v2 ^= 0xff;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace qv
