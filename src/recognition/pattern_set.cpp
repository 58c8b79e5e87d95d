#include "recognition/pattern_set.h"

#include <algorithm>
#include <numeric>

namespace qv {

// The trie is built from the patterns in the order of their bytes: a
// pattern shares its prefix with the one before it and its new nodes come
// right after that prefix's, so the nodes are numbered depth first, a node's
// first child is the node after it, and children are in ascending class
// order (classes keep the order of the bytes).
struct PatternSet::Trie {
  struct Node {
    uint32_t next_sibling = 0;  // 0: the last child
    uint16_t cls = 0;
    bool has_children = false;
    int32_t out = -1;
  };
  std::vector<Node> nodes;
  std::vector<uint32_t> slot;           // by node: its cell once placed
  std::vector<uint32_t> breadth_first;  // the nodes in the order they were placed
};

void PatternSet::build() {
  const uint32_t classes = classify();
  Trie trie = trie_of(byte_order());
  place(trie, classes);
  link(trie);
  patterns_ = WordIndex();
}

// Numbers the bytes that occur in the patterns, in byte order, and answers how many there are.
uint32_t PatternSet::classify() {
  std::array<bool, 256> used{};
  max_length_ = 0;
  empty_ = -1;
  for (uint32_t id = 0; id < patterns_.size(); ++id) {
    std::string_view p = patterns_.word(id);
    if (p.empty()) empty_ = static_cast<int32_t>(id);
    max_length_ = std::max(max_length_, p.size());
    for (unsigned char b : p) used[b] = true;
  }
  uint32_t classes = 0;
  for (size_t b = 0; b < 256; ++b) byte_class_[b] = used[b] ? static_cast<uint16_t>(++classes) : 0;
  return classes;
}

// The pattern ids in the order of the patterns' bytes, most significant byte
// first: a range of patterns that share their first depth bytes is spread
// into buckets by the next byte, so no shared byte is compared again once its
// depth is passed; a short range is sorted by comparing what follows them.
std::vector<uint32_t> PatternSet::byte_order() const {
  const auto n = static_cast<uint32_t>(patterns_.size());
  std::vector<uint32_t> ids(n), spread(n);
  std::iota(ids.begin(), ids.end(), 0u);
  struct Range {
    uint32_t begin, end, depth;
  };
  std::vector<Range> todo;
  if (n > 1) todo.push_back({0, n, 0});
  constexpr uint32_t SHORT = 24;
  // 0 for a pattern that ends before depth (at most one in a range, as the
  // patterns differ), else the byte plus one.
  auto key = [&](uint32_t id, uint32_t depth) -> uint32_t {
    std::string_view p = patterns_.word(id);
    return depth < p.size() ? static_cast<unsigned char>(p[depth]) + 1u : 0u;
  };
  while (!todo.empty()) {
    const Range r = todo.back();
    todo.pop_back();
    if (r.end - r.begin <= SHORT) {
      std::sort(ids.begin() + r.begin, ids.begin() + r.end, [&](uint32_t a, uint32_t b) {
        return patterns_.word(a).substr(r.depth) < patterns_.word(b).substr(r.depth);
      });
      continue;
    }
    std::array<uint32_t, 258> at{};
    for (uint32_t i = r.begin; i < r.end; ++i) ++at[key(ids[i], r.depth) + 2];
    at[1] = r.begin;
    for (size_t k = 2; k < at.size(); ++k) at[k] += at[k - 1];
    // at[k + 1] is now where bucket k starts; the spreading keeps the ids'
    // order within a bucket, so the patterns are read in the order they
    // lie in memory at every depth.
    for (uint32_t i = r.begin; i < r.end; ++i) spread[at[key(ids[i], r.depth) + 1]++] = ids[i];
    std::copy(spread.begin() + r.begin, spread.begin() + r.end, ids.begin() + r.begin);
    for (size_t k = 1; k < 257; ++k)
      if (at[k + 1] - at[k] > 1) todo.push_back({at[k], at[k + 1], r.depth + 1});
  }
  return ids;
}

PatternSet::Trie PatternSet::trie_of(const std::vector<uint32_t>& order) const {
  Trie t;
  size_t bytes = 0;
  for (uint32_t id = 0; id < patterns_.size(); ++id) bytes += patterns_.word(id).size();
  t.nodes.reserve(bytes + 1);  // at most a node a byte, and the root
  t.nodes.emplace_back();
  std::vector<uint32_t> path{0};  // path[d]: the node of the previous pattern's first d bytes
  path.reserve(max_length_ + 1);
  std::string_view previous;
  for (uint32_t id : order) {
    std::string_view p = patterns_.word(id);
    if (p.empty()) continue;
    size_t common = 0;
    while (common < p.size() && common < previous.size() && p[common] == previous[common]) ++common;
    // The previous pattern's node below the shared prefix is the last child
    // so far of the node where the two part.
    uint32_t older = path.size() > common + 1 ? path[common + 1] : 0;
    path.resize(common + 1);
    for (size_t d = common; d < p.size(); ++d) {
      auto node = static_cast<uint32_t>(t.nodes.size());
      t.nodes.push_back(Trie::Node{0, byte_class_[static_cast<unsigned char>(p[d])], false, -1});
      if (older != 0)
        t.nodes[older].next_sibling = node;
      else
        t.nodes[path[d]].has_children = true;
      older = 0;
      path.push_back(node);
    }
    t.nodes[path[p.size()]].out = static_cast<int32_t>(id);
    previous = p;
  }
  return t;
}

// Places the nodes, breadth first: each node's children go to the first base
// whose slots are all free. Only a bounded stretch is searched, and a node
// whose children fit nowhere in it goes past the last used slot, so the
// building stays linear; single children always fit the first hole.
void PatternSet::place(Trie& t, uint32_t classes) {
  const size_t nodes = t.nodes.size();
  // The nodes leave few holes (a few cells in a million at 64x the large
  // workspace); room for more, so that the array is not copied as it grows.
  cells_.reserve(nodes + nodes / 8 + 2 * (classes + 1));
  cells_.assign(nodes + classes + 1, Cell{});
  cells_[0].check = 0;  // the root's own slot; no transition leads to slot 0
  t.slot.assign(nodes, 0);
  t.breadth_first.reserve(nodes);
  t.breadth_first.push_back(0);
  size_t first_free = 1;
  size_t high = 1;  // one past the last used slot
  uint32_t max_base = 0;
  auto ensure = [&](size_t n) {
    if (cells_.size() < n) cells_.resize(std::max(n, cells_.size() + cells_.size() / 2), Cell{});
  };
  constexpr size_t SEARCH_SLOTS = 64;
  for (size_t qi = 0; qi < t.breadth_first.size(); ++qi) {
    const uint32_t u = t.breadth_first[qi];
    if (!t.nodes[u].has_children) continue;
    const uint32_t c1 = t.nodes[u + 1].cls;
    auto fits = [&](size_t base) {
      for (uint32_t v = u + 1; v != 0; v = t.nodes[v].next_sibling)
        if (cells_[base + t.nodes[v].cls].check != FREE) return false;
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
    const uint32_t su = t.slot[u];
    for (uint32_t v = u + 1; v != 0; v = t.nodes[v].next_sibling) {
      size_t slot = base + t.nodes[v].cls;
      cells_[slot].check = su;
      t.slot[v] = static_cast<uint32_t>(slot);
      high = std::max(high, slot + 1);
      t.breadth_first.push_back(v);
    }
    cells_[su].base = static_cast<uint32_t>(base);
    max_base = std::max(max_base, static_cast<uint32_t>(base));
    while (first_free < high && cells_[first_free].check != FREE) ++first_free;
  }
  // Every transition reads base + class, so the array reaches past the
  // highest base by the number of classes.
  cells_.resize(std::max<size_t>(high, static_cast<size_t>(max_base) + classes + 1), Cell{});
}

// Failure links and output chains, breadth first over the placed nodes.
void PatternSet::link(const Trie& t) {
  const size_t slots = cells_.size();
  fail_.assign(slots, 0);
  out_.assign(slots, -1);
  dict_link_.assign(slots, 0);
  auto go = [&](uint32_t s, uint32_t c) -> int64_t {
    size_t to = static_cast<size_t>(cells_[s].base) + c;
    return cells_[to].check == s ? static_cast<int64_t>(to) : -1;
  };
  for (uint32_t u : t.breadth_first) {
    const uint32_t su = t.slot[u];
    out_[su] = t.nodes[u].out;
    if (!t.nodes[u].has_children) continue;
    for (uint32_t v = u + 1; v != 0; v = t.nodes[v].next_sibling) {
      uint32_t f = 0;
      if (u != 0) {
        uint32_t g = fail_[su];
        for (;;) {
          if (int64_t to = go(g, t.nodes[v].cls); to >= 0) {
            f = static_cast<uint32_t>(to);
            break;
          }
          if (g == 0) break;
          g = fail_[g];
        }
      }
      fail_[t.slot[v]] = f;
    }
  }
  // Outputs are set for every node before the chains are linked: a node's
  // failure target is shallower, so it was linked before it.
  for (uint32_t u : t.breadth_first) {
    if (u == 0) continue;
    const uint32_t su = t.slot[u];
    const uint32_t f = fail_[su];
    dict_link_[su] = out_[f] >= 0 ? f : dict_link_[f];
  }
  for (uint32_t u : t.breadth_first) {
    const uint32_t su = t.slot[u];
    if (out_[su] >= 0 || dict_link_[su] != 0) cells_[su].base |= OUTPUT_FLAG;
  }
}

void PatternSet::find_all(std::string_view text, std::vector<uint8_t>& found, std::vector<uint32_t>* ids) const {
  found.assign(count_, 0);
  if (ids) ids->clear();
  if (count_ == 0) return;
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
