#include "observer/word_index.h"

#include <cstring>

namespace qv {

uint64_t WordIndex::hash_of(std::string_view w) {
  uint64_t h = 0x9E3779B97F4A7C15ULL ^ w.size();
  size_t i = 0;
  for (; i + 8 <= w.size(); i += 8) {
    uint64_t v;
    std::memcpy(&v, w.data() + i, 8);
    h = (h ^ v) * 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  uint64_t tail = 0;
  std::memcpy(&tail, w.data() + i, w.size() - i);
  h = (h ^ tail) * 0x94D049BB133111EBULL;
  return h ^ (h >> 29);
}

void WordIndex::build(const std::unordered_map<std::string_view, uint32_t>& words) {
  size_t cap = 16;
  while (cap < words.size() * 2) cap <<= 1;
  slots_.assign(cap, Slot{});
  mask_ = cap - 1;
  for (const auto& [w, id] : words) {
    uint64_t h = hash_of(w);
    size_t at = h & mask_;
    while (slots_[at].id >= 0) at = (at + 1) & mask_;
    slots_[at] = Slot{h, w, static_cast<int32_t>(id)};
  }
}

int32_t WordIndex::find(std::string_view w) const {
  if (slots_.empty()) return -1;
  uint64_t h = hash_of(w);
  for (size_t at = h & mask_;; at = (at + 1) & mask_) {
    const Slot& s = slots_[at];
    if (s.id < 0) return -1;
    if (s.hash == h && s.word == w) return s.id;
  }
}

}  // namespace qv
