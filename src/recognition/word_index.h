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
// is open addressing, so neither adding nor probing allocates per word.
class WordIndex {
 public:
  // The id of w, added when new.
  uint32_t intern(std::string_view w);
  int32_t find(std::string_view w) const;
  size_t size() const { return spans_.size(); }
  std::string_view word(uint32_t id) const { return {text_.data() + spans_[id].first, spans_[id].second}; }

 private:
  struct Slot {
    uint64_t hash = 0;
    int32_t id = -1;
  };
  static uint64_t hash_of(std::string_view w);
  void grow();
  std::string text_;
  std::vector<std::pair<uint32_t, uint32_t>> spans_;  // by id: offset and length in text_
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

// For each key, a list of ids, all in one array.
class IdLists {
 public:
  // From (key, id) pairs given in ascending order of id; an id given twice
  // for one key is kept once.
  static IdLists build(size_t keys, const std::vector<std::pair<uint32_t, uint32_t>>& pairs);
  std::span<const uint32_t> of(size_t key) const {
    return {ids_.data() + start_[key], ids_.data() + start_[key + 1]};
  }

 private:
  std::vector<uint32_t> start_;
  std::vector<uint32_t> ids_;
};

}  // namespace qv
