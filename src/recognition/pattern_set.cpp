#include "recognition/pattern_set.h"

#include <algorithm>
#include <numeric>

namespace qv {

uint32_t PatternSet::add(std::string_view pattern) { return patterns_.intern(pattern); }

void PatternSet::build() {
  std::array<bool, 256> used{};
  size_t total = 1;
  max_length_ = 0;
  empty_ = -1;
  for (uint32_t id = 0; id < patterns_.size(); ++id) {
    std::string_view p = patterns_.word(id);
    total += p.size();
    max_length_ = std::max(max_length_, p.size());
    for (unsigned char b : p) used[b] = true;
  }
  // Classes keep the order of the bytes, so patterns sorted by bytes are
  // sorted by classes too.
  uint32_t classes = 0;
  for (size_t b = 0; b < 256; ++b) byte_class_[b] = used[b] ? static_cast<uint16_t>(++classes) : 0;

  // The trie, built from the sorted patterns: a pattern shares its prefix
  // with the one before it, and its new nodes are always the last children
  // of their parents, so children stay in ascending class order.
  struct TrieNode {
    uint32_t first_child = 0, last_child = 0, next_sibling = 0;
    uint16_t cls = 0;
    int32_t out = -1;
  };
  std::vector<TrieNode> trie(1);
  trie.reserve(total);
  std::vector<uint32_t> order(patterns_.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return patterns_.word(a) < patterns_.word(b); });
  std::vector<uint32_t> path{0};  // path[d]: the node of the previous pattern's first d bytes
  std::string_view previous;
  for (uint32_t id : order) {
    std::string_view p = patterns_.word(id);
    if (p.empty()) {
      empty_ = static_cast<int32_t>(id);
      continue;
    }
    size_t common = 0;
    while (common < p.size() && common < previous.size() && p[common] == previous[common]) ++common;
    path.resize(common + 1);
    for (size_t d = common; d < p.size(); ++d) {
      uint32_t parent = path[d];
      auto node = static_cast<uint32_t>(trie.size());
      trie.push_back(TrieNode{});
      trie[node].cls = byte_class_[static_cast<unsigned char>(p[d])];
      if (trie[parent].first_child == 0)
        trie[parent].first_child = node;
      else
        trie[trie[parent].last_child].next_sibling = node;
      trie[parent].last_child = node;
      path.push_back(node);
    }
    trie[path[p.size()]].out = static_cast<int32_t>(id);
    previous = p;
  }

  // Placing the nodes, breadth first: each node's children go to the first
  // base whose slots are all free. Only a bounded stretch is searched, and a
  // node whose children fit nowhere in it goes past the last used slot, so
  // the building stays linear; single children always fit the first hole.
  cells_.assign(trie.size() + classes + 1, Cell{});
  cells_[0].check = 0;  // the root's own slot; no transition leads to slot 0
  std::vector<uint32_t> slot_of(trie.size(), 0);
  std::vector<uint32_t> queue{0};
  queue.reserve(trie.size());
  size_t first_free = 1;
  size_t high = 1;  // one past the last used slot
  uint32_t max_base = 0;
  auto ensure = [&](size_t n) {
    if (cells_.size() < n) cells_.resize(std::max(n, cells_.size() + cells_.size() / 2), Cell{});
  };
  constexpr size_t SEARCH_SLOTS = 64;
  for (size_t qi = 0; qi < queue.size(); ++qi) {
    uint32_t u = queue[qi];
    if (trie[u].first_child == 0) continue;
    const uint32_t c1 = trie[trie[u].first_child].cls;
    auto fits = [&](size_t base) {
      for (uint32_t v = trie[u].first_child; v != 0; v = trie[v].next_sibling)
        if (cells_[base + trie[v].cls].check != FREE) return false;
      return true;
    };
    size_t base = 0;
    bool placed = false;
    ensure(high + classes + 1);
    for (size_t p = std::max<size_t>(first_free, c1), stop = p + SEARCH_SLOTS; p < stop && p < high; ++p) {
      if (cells_[p].check != FREE) continue;
      if (fits(p - c1)) {
        base = p - c1;
        placed = true;
        break;
      }
    }
    if (!placed) base = high >= c1 ? high - c1 : 0;
    ensure(base + classes + 1);
    const uint32_t su = slot_of[u];
    for (uint32_t v = trie[u].first_child; v != 0; v = trie[v].next_sibling) {
      size_t slot = base + trie[v].cls;
      cells_[slot].check = su;
      slot_of[v] = static_cast<uint32_t>(slot);
      high = std::max(high, slot + 1);
      queue.push_back(v);
    }
    cells_[su].base = static_cast<uint32_t>(base);
    max_base = std::max(max_base, static_cast<uint32_t>(base));
    while (first_free < high && cells_[first_free].check != FREE) ++first_free;
  }
  // Every transition reads base + class, so the array reaches past the
  // highest base by the number of classes.
  cells_.resize(std::max<size_t>(high, static_cast<size_t>(max_base) + classes + 1), Cell{});

  // Failure links and output chains, breadth first over the placed nodes.
  const size_t slots = cells_.size();
  fail_.assign(slots, 0);
  out_.assign(slots, -1);
  dict_link_.assign(slots, 0);
  auto go = [&](uint32_t s, uint32_t c) -> int64_t {
    size_t t = static_cast<size_t>(cells_[s].base) + c;
    return cells_[t].check == s ? static_cast<int64_t>(t) : -1;
  };
  for (uint32_t u : queue) {
    const uint32_t su = slot_of[u];
    out_[su] = trie[u].out;
    for (uint32_t v = trie[u].first_child; v != 0; v = trie[v].next_sibling) {
      const uint32_t sv = slot_of[v];
      uint32_t f = 0;
      if (u != 0) {
        uint32_t g = fail_[su];
        for (;;) {
          if (int64_t t = go(g, trie[v].cls); t >= 0) {
            f = static_cast<uint32_t>(t);
            break;
          }
          if (g == 0) break;
          g = fail_[g];
        }
      }
      fail_[sv] = f;
    }
  }
  // Outputs are set for every node before the chains are linked: a node's
  // failure target is shallower, so it was linked before it.
  for (uint32_t u : queue) {
    const uint32_t su = slot_of[u];
    if (u == 0) continue;
    const uint32_t f = fail_[su];
    dict_link_[su] = out_[f] >= 0 ? f : dict_link_[f];
  }
  for (uint32_t u : queue) {
    const uint32_t su = slot_of[u];
    if (out_[su] >= 0 || dict_link_[su] != 0) cells_[su].base |= OUTPUT_FLAG;
  }
}

void PatternSet::find_all(std::string_view text, std::vector<uint8_t>& found, std::vector<uint32_t>* ids) const {
  found.assign(patterns_.size(), 0);
  if (ids) ids->clear();
  if (patterns_.size() == 0) return;
  if (empty_ >= 0) {
    found[static_cast<size_t>(empty_)] = 1;
    if (ids) ids->push_back(static_cast<uint32_t>(empty_));
  }
  if (cells_.empty()) return;
  const Cell* cells = cells_.data();
  // Each pattern ends at one node of its own, so its found flag also marks
  // the node as visited: a chain met before is not walked again.
  auto report = [&](uint32_t node) {
    uint32_t t = out_[node] >= 0 ? node : dict_link_[node];
    while (t != 0 && !found[static_cast<size_t>(out_[t])]) {
      found[static_cast<size_t>(out_[t])] = 1;
      if (ids) ids->push_back(static_cast<uint32_t>(out_[t]));
      t = dict_link_[t];
    }
  };
  // A lane's state: its node's slot and that node's base word.
  struct Lane {
    uint32_t slot = 0, base = 0;
  };
  const uint32_t root_base = cells[0].base;
  auto step = [&](Lane& s, unsigned char b) {
    const uint32_t c = byte_class_[b];
    if (c == 0) {
      s = Lane{0, root_base};
      return;
    }
    for (;;) {
      const Cell& next = cells[(s.base & ~OUTPUT_FLAG) + c];
      if (next.check == s.slot) {
        s.slot = static_cast<uint32_t>(&next - cells);
        s.base = next.base;
        if (s.base & OUTPUT_FLAG) report(s.slot);
        return;
      }
      if (s.slot == 0) return;
      s.slot = fail_[s.slot];
      s.base = cells[s.slot].base;
    }
  };
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  // Each step waits for the one before, so a long text is searched as four
  // interleaved lanes. A lane starts from the root longest-pattern bytes
  // before its own share, which finds every occurrence that ends in it.
  constexpr size_t LANES = 4;
  const size_t overlap = max_length_ > 0 ? max_length_ - 1 : 0;
  const size_t share = n / LANES;
  const Lane root{0, root_base};
  if (share < 64 || overlap > share) {
    Lane state = root;
    for (size_t i = 0; i < n; ++i) step(state, bytes[i]);
    return;
  }
  std::array<size_t, LANES> pos{}, end{};
  for (size_t k = 0; k < LANES; ++k) {
    size_t begin = k * share;
    pos[k] = k == 0 ? 0 : begin - overlap;
    end[k] = k + 1 == LANES ? n : begin + share;
  }
  static_assert(LANES == 4);
  const size_t common = share;  // every lane has at least this many bytes left
  std::array<Lane, LANES> state{root, root, root, root};
  {
    // The lanes by hand, so that their states stay in registers.
    Lane s0 = root, s1 = root, s2 = root, s3 = root;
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
  for (size_t k = 0; k < LANES; ++k)
    for (size_t i = pos[k] + common; i < end[k]; ++i) step(state[k], bytes[i]);
}

}  // namespace qv
