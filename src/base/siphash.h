// SipHash (Aumasson and Bernstein), the keyed 64-bit hash of the words that
// tie a cached AI answer to the window text it was given for.
#pragma once

#include <cstdint>
#include <string_view>

namespace qv {

// SipHash with c compression and d finalisation rounds.
uint64_t siphash(int c, int d, uint64_t k0, uint64_t k1, std::string_view data);
// siphash(1, 3, 0, 0, w + "\xFF"), without building the joined text: one of
// these runs for every word of every observer pass.
uint64_t siphash13_word(std::string_view w);

}  // namespace qv
