#include "recognition/word_index.h"

#include <algorithm>
#include <cstring>

namespace qv {

uint32_t WordIndex::hash_of(std::string_view w) {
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
  return static_cast<uint32_t>(h ^ (h >> 29));
}

void WordIndex::reserve(size_t words, size_t bytes) {
  ends_.reserve(words);
  text_.reserve(bytes);
  if (words * 2 > slots_.size()) rehash(words * 2);
}

void WordIndex::rehash(size_t slots) {
  std::vector<Slot> old = std::move(slots_);
  slots_.assign(std::max<size_t>(slots, 16), Slot{});
  for (const Slot& s : old) {
    if (s.id == EMPTY) continue;
    size_t at = home(s.hash);
    while (slots_[at].id != EMPTY)
      if (++at == slots_.size()) at = 0;
    slots_[at] = s;
  }
}

uint32_t WordIndex::intern(std::string_view w) {
  if ((ends_.size() + 1) * 2 > slots_.size()) rehash(slots_.size() * 2);
  const uint32_t h = hash_of(w);
  size_t at = home(h);
  for (;;) {
    const Slot& s = slots_[at];
    if (s.id == EMPTY) break;
    if (s.hash == h && word(s.id) == w) return s.id;
    if (++at == slots_.size()) at = 0;
  }
  auto id = static_cast<uint32_t>(ends_.size());
  text_.append(w);
  ends_.push_back(static_cast<uint32_t>(text_.size()));
  slots_[at] = Slot{id, h};
  return id;
}

void WordIndex::prefetch(std::string_view w) const {
  if (!slots_.empty()) __builtin_prefetch(&slots_[home(hash_of(w))]);
}

int32_t WordIndex::find(std::string_view w) const {
  if (slots_.empty()) return -1;
  const uint32_t h = hash_of(w);
  for (size_t at = home(h);;) {
    const Slot& s = slots_[at];
    if (s.id == EMPTY) return -1;
    if (s.hash == h && word(s.id) == w) return static_cast<int32_t>(s.id);
    if (++at == slots_.size()) at = 0;
  }
}

}  // namespace qv
