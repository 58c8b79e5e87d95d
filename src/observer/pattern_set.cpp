#include "observer/pattern_set.h"

#include <algorithm>
#include <deque>

namespace qv {

uint32_t PatternSet::add(std::string_view pattern) {
  auto [it, inserted] = ids_.try_emplace(std::string(pattern), static_cast<uint32_t>(patterns_.size()));
  if (inserted) patterns_.emplace_back(pattern);
  return it->second;
}

void PatternSet::build() {
  std::array<bool, 256> used{};
  size_t total = 1;
  max_length_ = 0;
  for (const auto& p : patterns_) {
    total += p.size();
    max_length_ = std::max(max_length_, p.size());
    for (unsigned char b : p) used[b] = true;
  }
  classes_ = 1;
  for (size_t b = 0; b < 256; ++b) byte_class_[b] = used[b] ? static_cast<uint16_t>(classes_++) : 0;
  // A table this large would cost more memory than searching pattern by pattern.
  constexpr size_t TABLE_LIMIT = 32u << 20;
  if (total * classes_ > TABLE_LIMIT || total * classes_ >= OUTPUT_FLAG) {
    naive_ = true;
    return;
  }
  const size_t C = classes_;
  delta_.assign(C, 0);
  out_.assign(1, -1);
  delta_.reserve(total * C);
  out_.reserve(total);
  uint32_t nodes = 1;
  for (uint32_t id = 0; id < patterns_.size(); ++id) {
    uint32_t node = 0;
    for (unsigned char b : patterns_[id]) {
      size_t cell = node * C + byte_class_[b];
      uint32_t next = delta_[cell];
      if (next == 0) {
        next = nodes++;
        delta_.resize(static_cast<size_t>(nodes) * C, 0);
        out_.push_back(-1);
        delta_[cell] = next;
      }
      node = next;
    }
    out_[node] = static_cast<int32_t>(id);
  }
  std::vector<uint32_t> fail(nodes, 0);
  dict_link_.assign(nodes, 0);
  std::deque<uint32_t> queue;
  for (size_t c = 0; c < C; ++c)
    if (uint32_t v = delta_[c]) queue.push_back(v);
  while (!queue.empty()) {
    uint32_t u = queue.front();
    queue.pop_front();
    for (size_t c = 0; c < C; ++c) {
      uint32_t v = delta_[u * C + c];
      uint32_t via_fail = delta_[fail[u] * C + c];
      if (v != 0) {
        fail[v] = via_fail;
        dict_link_[v] = out_[via_fail] >= 0 ? via_fail : dict_link_[via_fail];
        queue.push_back(v);
      } else {
        delta_[u * C + c] = via_fail;
      }
    }
  }
  // The table now holds, for each step, the row offset of the next state,
  // with OUTPUT_FLAG set when something ends there: the search loop then
  // costs one load per byte and looks at outputs only where there are some.
  for (auto& cell : delta_) {
    uint32_t v = cell;
    bool outputs = out_[v] >= 0 || dict_link_[v] != 0;
    cell = static_cast<uint32_t>(v * C) | (outputs ? OUTPUT_FLAG : 0);
  }
}

void PatternSet::find_all(std::string_view text, std::vector<uint8_t>& found) const {
  found.assign(patterns_.size(), 0);
  if (patterns_.empty()) return;
  if (naive_) {
    for (size_t i = 0; i < patterns_.size(); ++i) found[i] = text.find(patterns_[i]) != std::string_view::npos;
    return;
  }
  const uint32_t C = classes_;
  // Each pattern ends at one node of its own, so its found flag also marks
  // the node as visited: a chain met before is not walked again.
  auto report = [&](uint32_t state) {
    uint32_t node = state / C;
    uint32_t t = out_[node] >= 0 ? node : dict_link_[node];
    while (t != 0 && !found[static_cast<size_t>(out_[t])]) {
      found[static_cast<size_t>(out_[t])] = 1;
      t = dict_link_[t];
    }
  };
  auto step = [&](uint32_t& state, unsigned char b) {
    uint32_t cell = delta_[state + byte_class_[b]];
    state = cell & ~OUTPUT_FLAG;
    if (cell & OUTPUT_FLAG) report(state);
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Each step waits for the one before, so a long text is searched as four
  // interleaved lanes. A lane starts from the root longest-pattern bytes
  // before its own share, which finds every occurrence that ends in it.
  constexpr size_t LANES = 4;
  const size_t overlap = max_length_ > 0 ? max_length_ - 1 : 0;
  const size_t share = n / LANES;
  if (share < 64 || overlap > share) {
    uint32_t state = 0;
    for (size_t i = 0; i < n; ++i) step(state, bytes[i]);
    return;
  }
  std::array<size_t, LANES> pos{}, end{};
  std::array<uint32_t, LANES> state{};
  for (size_t k = 0; k < LANES; ++k) {
    size_t begin = k * share;
    pos[k] = k == 0 ? 0 : begin - overlap;
    end[k] = k + 1 == LANES ? n : begin + share;
  }
  size_t common = share;  // every lane has at least this many bytes left
  {
    // The lanes by hand, so that their states stay in registers.
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    const unsigned char* b0 = bytes + pos[0];
    const unsigned char* b1 = bytes + pos[1];
    const unsigned char* b2 = bytes + pos[2];
    const unsigned char* b3 = bytes + pos[3];
    for (size_t i = 0; i < common; ++i) {
      step(s0, b0[i]);
      step(s1, b1[i]);
      step(s2, b2[i]);
      step(s3, b3[i]);
    }
    state = {s0, s1, s2, s3};
  }
  static_assert(LANES == 4);
  for (size_t k = 0; k < LANES; ++k)
    for (size_t i = pos[k] + common; i < end[k]; ++i) step(state[k], bytes[i]);
}

}  // namespace qv
