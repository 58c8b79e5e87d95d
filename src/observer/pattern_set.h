// Many byte patterns searched for in one pass over a text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qv {

// A set of byte patterns searched for all at once (Aho-Corasick), so that the
// thousands of references, names and keywords of a context cost one pass over
// the text instead of one search each.
class PatternSet {
 public:
  // Adds a pattern (equal patterns share one id); answers its id.
  uint32_t add(std::string_view pattern);
  void build();
  size_t size() const { return patterns_.size(); }
  // found[id] becomes 1 for every pattern occurring in text (resized to size()).
  void find_all(std::string_view text, std::vector<uint8_t>& found) const;

 private:
  std::unordered_map<std::string, uint32_t> ids_;
  std::vector<std::string> patterns_;
  static constexpr uint32_t OUTPUT_FLAG = 0x8000'0000u;
  bool naive_ = false;
  size_t max_length_ = 0;
  uint32_t classes_ = 1;
  std::array<uint16_t, 256> byte_class_{};
  std::vector<uint32_t> delta_;      // row offset + class -> row offset of the next state (+ OUTPUT_FLAG)
  std::vector<int32_t> out_;         // pattern ending at the node, or -1
  std::vector<uint32_t> dict_link_;  // next node of the failure chain with an output; 0 none
};

}  // namespace qv
