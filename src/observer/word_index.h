// A read-only word -> id table for the words of a held context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

// A read-only word -> id table probed once per word of every window text, so
// it avoids the standard map's modulo and pointer chasing.
class WordIndex {
 public:
  void build(const std::unordered_map<std::string_view, uint32_t>& words);
  int32_t find(std::string_view w) const;

 private:
  struct Slot {
    uint64_t hash = 0;
    std::string_view word;
    int32_t id = -1;
  };
  static uint64_t hash_of(std::string_view w);
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

}  // namespace qv
