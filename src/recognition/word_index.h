// A word -> id table for the words of a held context, and flat lists of ids
// by key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// Words numbered in the order they were first added, probed once per word of
// every window text. The words live back to back in one buffer and the table
// is open addressing, so neither adding nor probing allocates per word. A
// table of a large context is megabytes of fresh pages, whose first touch
// costs more than the probing: reserve sizes it once from a known count, so
// that it is not rebuilt twice as large on the way.
class WordIndex {
 public:
  // Room for up to words distinct words of bytes bytes in all.
  void reserve(size_t words, size_t bytes);
  // The id of w, added when new.
  uint32_t intern(std::string_view w);
  // Starts fetching the slot where a probe for w begins, for an intern soon
  // after: in a large table it is a miss of the cache, and several of them
  // in flight cost little more than one.
  void prefetch(std::string_view w) const;
  int32_t find(std::string_view w) const;
  size_t size() const { return ends_.size(); }
  std::string_view word(uint32_t id) const {
    uint32_t begin = id == 0 ? 0 : ends_[id - 1];
    return {text_.data() + begin, ends_[id] - begin};
  }

 private:
  // A word's hash, scaled onto the table, is where its probe starts; it is
  // also checked before the words are compared, and places the word again
  // when the table grows, in the order of the old table.
  struct Slot {
    uint32_t id = EMPTY;
    uint32_t hash = 0;
  };
  static constexpr uint32_t EMPTY = 0xFFFF'FFFFu;
  static uint32_t hash_of(std::string_view w);
  size_t home(uint32_t hash) const { return static_cast<size_t>(uint64_t{hash} * slots_.size() >> 32); }
  void rehash(size_t slots);
  std::string text_;
  std::vector<uint32_t> ends_;  // by id: where the word ends in text_
  std::vector<Slot> slots_;      // at most half of them used
};

// For each key, a list of ids, all in one array.
class IdLists {
 public:
  // From the (key, id) pairs that for_each_pair(emit) gives, by calls
  // emit(key, id), in ascending order of id and alike on both of its calls;
  // an id given twice for one key is kept once. The pairs are counted, then
  // placed, so that they are never held all at once.
  template <class ForEachPair>
  static IdLists build(size_t keys, ForEachPair&& for_each_pair);
  std::span<const uint32_t> of(size_t key) const {
    return {ids_.data() + start_[key], ids_.data() + start_[key + 1]};
  }

 private:
  std::vector<uint32_t> start_;
  std::vector<uint32_t> ids_;
};

template <class ForEachPair>
IdLists IdLists::build(size_t keys, ForEachPair&& for_each_pair) {
  IdLists l;
  constexpr uint32_t NONE = 0xFFFF'FFFFu;
  std::vector<uint32_t> last(keys, NONE);
  // start_[key + 1] counts the key's ids, then becomes where its next id
  // goes, which once all are placed is where the next key's ids begin.
  l.start_.assign(keys + 1, 0);
  for_each_pair([&](uint32_t key, uint32_t id) {
    if (last[key] != id) {
      last[key] = id;
      ++l.start_[key + 1];
    }
  });
  uint32_t total = 0;
  for (size_t k = 0; k < keys; ++k) total += std::exchange(l.start_[k + 1], total);
  l.ids_.resize(total);
  last.assign(keys, NONE);
  for_each_pair([&](uint32_t key, uint32_t id) {
    if (last[key] != id) {
      last[key] = id;
      l.ids_[l.start_[key + 1]++] = id;
    }
  });
  return l;
}

}  // namespace qv
