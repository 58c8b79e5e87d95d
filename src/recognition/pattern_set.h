// Many byte patterns searched for in one pass over a text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "recognition/word_index.h"

namespace qv {

// A set of byte patterns searched for all at once (Aho-Corasick), so that the
// thousands of references, names and keywords of a context cost one pass over
// the text instead of one search each. The automaton is a double array: one
// cell per trie node plus a few holes, so its size and its building time grow
// with the total length of the patterns and nothing else.
class PatternSet {
 public:
  // Room for up to patterns distinct patterns of bytes bytes in all.
  void reserve(size_t patterns, size_t bytes) { patterns_.reserve(patterns, bytes); }
  // Starts fetching where add(pattern) will probe (WordIndex::prefetch).
  void prefetch(std::string_view pattern) const { patterns_.prefetch(pattern); }
  // Adds a pattern (equal patterns share one id); answers its id.
  uint32_t add(std::string_view pattern) {
    uint32_t id = patterns_.intern(pattern);
    count_ = patterns_.size();
    return id;
  }
  // Builds the automaton, once, after the last add; the patterns themselves
  // are let go, as the search needs only their number.
  void build();
  size_t size() const { return count_; }
  // found[id] becomes 1 for every pattern occurring in text (resized to
  // size()); with ids, their ids are also listed there, in no set order.
  void find_all(std::string_view text, std::vector<uint8_t>& found, std::vector<uint32_t>* ids = nullptr) const;

 private:
  // A node lives in the cell of its own slot: base is where its children's
  // slots start (a child by class c sits at base + c), check the slot of its
  // parent, so a transition costs one cell read.
  struct Cell {
    uint32_t base = 0;  // with OUTPUT_FLAG when a pattern ends here or on the failure chain
    uint32_t check = FREE;
  };
  static constexpr uint32_t FREE = 0xFFFF'FFFFu;
  static constexpr uint32_t OUTPUT_FLAG = 0x8000'0000u;
  struct Trie;  // the patterns' trie, only while building

  uint32_t classify();
  std::vector<uint32_t> byte_order() const;
  Trie trie_of(const std::vector<uint32_t>& order) const;
  void place(Trie& trie, uint32_t classes);
  void link(const Trie& trie);

  WordIndex patterns_;  // until build
  size_t count_ = 0;
  size_t max_length_ = 0;
  std::array<uint16_t, 256> byte_class_{};  // 0: the byte is in no pattern
  int32_t empty_ = -1;                      // the empty pattern, found in every text
  std::vector<Cell> cells_;
  std::vector<uint32_t> fail_;       // by slot: the longest proper suffix that is a node
  std::vector<int32_t> out_;         // by slot: the pattern ending at the node, or -1
  std::vector<uint32_t> dict_link_;  // by slot: next node of the failure chain with an output; 0 none
};

}  // namespace qv
