#include "observer/matcher.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "observer/outside_names.h"

namespace qv {

namespace {

using detail::ascii_alnum;
using detail::next_char;

void append_icu_lower(std::string& out, std::string_view s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(
      icu::StringPiece(s.data(), static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX))));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
}

bool contains(std::string_view hay, std::string_view needle) {
  return hay.find(needle) != std::string_view::npos;
}

}  // namespace

// ---- Unicode text forms ----

char32_t detail::decode_multibyte(std::string_view s, size_t& i) {
  int32_t pos = static_cast<int32_t>(i);
  int32_t len = static_cast<int32_t>(std::min<size_t>(s.size(), INT32_MAX));
  UChar32 c;
  U8_NEXT_OR_FFFD(reinterpret_cast<const uint8_t*>(s.data()), pos, len, c);
  i = static_cast<size_t>(pos);
  return static_cast<char32_t>(c);
}

bool is_alnum_char(char32_t c) {
  if (c < 0x80) return ascii_alnum(static_cast<unsigned char>(c));
  if (c < 0xAA) return false;
  auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  int8_t t = u_charType(u);
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}

bool is_space_char(char32_t c) {
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

namespace {

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  U8_APPEND_UNSAFE(buf, n, c);
  out.append(buf, static_cast<size_t>(n));
}

// Lowers a piece with the simple per-character mapping, which equals the
// full default mapping for every character but U+0130 (which becomes two) and
// capital sigma (which looks at its neighbours); false for such a piece.
bool append_simple_lower(std::string& out, std::string_view piece) {
  size_t mark = out.size();
  size_t i = 0;
  while (i < piece.size()) {
    auto b = static_cast<unsigned char>(piece[i]);
    if (b < 0x80) {
      out.push_back((b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : static_cast<char>(b));
      ++i;
      continue;
    }
    char32_t c = detail::decode_multibyte(piece, i);
    if (c == 0x130 || c == 0x3A3) {
      out.resize(mark);
      return false;
    }
    append_utf8(out, u_tolower(static_cast<UChar32>(c)));
  }
  return true;
}

}  // namespace

namespace {

bool ascii_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

}  // namespace

void append_lower_text(std::string& out, std::string_view s) {
  // White space is neither cased nor case-ignorable, so it bounds every
  // context of the mapping (final sigma): pieces between ASCII white space are
  // lowered on their own, and only those that need ICU's full mapping get it.
  // Runs of ASCII are lowered in bulk; a piece is only looked at character by
  // character from its first non-ASCII byte on.
  const size_t n = s.size();
  size_t i = 0;
  size_t resume = 0;  // where the current stretch began: 0 or just past a piece
  while (i < n) {
    size_t j = i;
    while (j < n && static_cast<unsigned char>(s[j]) < 0x80) ++j;
    if (j > i) {
      size_t o = out.size();
      out.resize(o + (j - i));
      char* d = out.data() + o;
      for (size_t k = i; k < j; ++k) {
        char c = s[k];
        d[k - i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
      }
      i = j;
      if (i == n) break;
    }
    // The piece holding this non-ASCII byte: back to the last ASCII white
    // space (all ASCII so far, so output and input lengths agree), on to the next.
    size_t start = i;
    while (start > resume && !ascii_space(s[start - 1])) --start;
    size_t end = i;
    while (end < n && !ascii_space(s[end])) ++end;
    size_t mark = out.size() - (i - start);
    if (!append_simple_lower(out, s.substr(i, end - i))) {
      out.resize(mark);
      append_icu_lower(out, s.substr(start, end - start));
    }
    i = end;
    resume = end;
  }
}

std::string lower_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  append_lower_text(out, s);
  return out;
}

std::string_view trim_space(std::string_view s) {
  size_t i = 0;
  size_t first = s.size();
  while (i < s.size()) {
    size_t at = i;
    if (!is_space_char(next_char(s, i))) {
      first = at;
      break;
    }
  }
  if (first == s.size()) return s.substr(s.size());
  size_t end = s.size();
  while (end > first) {
    size_t start = end - 1;
    while (start > first && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    size_t k = start;
    if (!is_space_char(next_char(s, k))) break;
    end = start;
  }
  return s.substr(first, end - first);
}

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> out;
  for_each_word(s, [&](std::string_view w) { out.push_back(w); });
  return out;
}

size_t char_count(std::string_view s) {
  size_t n = 0, i = 0;
  while (i < s.size()) {
    next_char(s, i);
    ++n;
  }
  return n;
}

std::string_view cut_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) next_char(s, i);
  return s.substr(0, i);
}

std::vector<std::string> alnum_words(std::string_view s) {
  std::vector<std::string> out;
  for_each_alnum_run(s, [&](std::string_view w) { out.emplace_back(w); });
  return out;
}

bool collect_title_words(std::string_view w) {
  if (w.size() < 3 || w.size() > 11) return w.size() >= 3;
  // Probed for every word of every window text: the stop words by length, so
  // a word meets only the few of its own length.
  static const auto by_length = [] {
    std::array<std::vector<std::string_view>, 12> t;
    for (auto s : STOP_WORDS)
      if (s.size() < t.size()) t[s.size()].push_back(s);
    return t;
  }();
  for (auto s : by_length[w.size()])
    if (s[0] == w[0] && s == w) return false;
  return true;
}

std::unordered_set<std::string> title_words(std::string_view s) {
  std::unordered_set<std::string> out;
  std::string lower = lower_text(s);
  for_each_alnum_run(lower, [&](std::string_view w) {
    if (collect_title_words(w)) out.emplace(w);
  });
  return out;
}

std::string spaced_words(std::string_view s) {
  std::string lower = lower_text(s);
  std::string out = " ";
  bool first = true;
  for_each_alnum_run(lower, [&](std::string_view w) {
    if (!first) out.push_back(' ');
    out.append(w);
    first = false;
  });
  out.push_back(' ');
  return out;
}

std::string alnum_only(std::string_view s) {
  std::string out;
  for_each_alnum_run(s, [&](std::string_view w) { out.append(w); });
  return out;
}

bool is_browser(std::string_view app) {
  std::string lower = lower_text(app);
  for (auto piece : BROWSER_NAMES)
    if (contains(lower, piece)) return true;
  return false;
}

// ---- Addresses ----

std::string normalize_address(std::string_view s) {
  std::string a = lower_text(trim_space(s));
  if (size_t p = a.find("://"); p != std::string::npos) a.erase(0, p + 3);
  if (a.starts_with("www.")) a.erase(0, 4);
  while (a.size() >= 2 && a.back() == '/') a.pop_back();
  return a;
}

std::string address_host(std::string_view a) {
  std::string_view h = a.substr(0, std::min(a.find_first_of("/?#"), a.size()));
  return std::string(h.substr(0, std::min(h.find(':'), h.size())));
}

std::string address_path(std::string_view a, std::string_view host) {
  size_t p = a.find(host);
  if (p == std::string_view::npos) return {};
  std::string_view rest = a.substr(p + host.size());
  if (rest.starts_with(':')) {
    size_t q = rest.find_first_of("/?#");
    if (q == std::string_view::npos) return {};
    rest = rest.substr(q);
  }
  return std::string(rest);
}

std::string url_host(std::string_view url) {
  std::string_view u = trim_space(url);
  if (u.empty()) return {};
  if (size_t p = u.find("://"); p != std::string_view::npos) {
    u = u.substr(p + 3);
    u = u.substr(0, std::min(u.find("://"), u.size()));
  }
  u = u.substr(0, std::min(u.find_first_of("/?#"), u.size()));
  return lower_text(u);
}

bool is_shared_host(std::string_view host) {
  return std::find(SHARED_HOSTS.begin(), SHARED_HOSTS.end(), host) != SHARED_HOSTS.end();
}

PreparedAddress prepare_address(std::string_view address) {
  PreparedAddress a;
  a.trimmed = std::string(trim_space(address));
  a.normalized = normalize_address(address);
  if (a.normalized.empty()) return a;
  a.host = address_host(a.normalized);
  a.path = address_path(a.normalized, a.host);
  a.query_pair = a.normalized.find('/') == std::string::npos && a.normalized.find('=') != std::string::npos &&
                 a.host.find('.') == std::string::npos;
  a.bare_shared = !a.query_pair && a.path.empty() && is_shared_host(a.host);
  return a;
}

PreparedWindow prepare_window(std::string_view url, std::optional<std::string_view> place) {
  PreparedWindow w;
  w.url = normalize_address(url);
  if (place) w.place = lower_text(trim_space(*place));
  if (w.url.empty()) return w;
  w.host = address_host(w.url);
  w.path = address_path(w.url, w.host);
  if (size_t q = w.url.find('?'); q != std::string::npos) {
    std::string_view rest = std::string_view(w.url).substr(q + 1);
    rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
    size_t start = 0;
    while (true) {
      size_t amp = rest.find('&', start);
      w.query_pieces.emplace_back(rest.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start));
      if (amp == std::string_view::npos) break;
      start = amp + 1;
    }
  }
  return w;
}

bool address_matches(const PreparedAddress& a, const PreparedWindow& w) {
  if (a.normalized.empty()) return false;
  // A bare shared host names no client, however it reaches us: also an
  // address equal to the window's place key is refused here.
  if (a.bare_shared) return false;
  if (w.place && *w.place == a.normalized) return true;
  if (w.url.empty()) return false;
  if (a.query_pair)
    return std::find(w.query_pieces.begin(), w.query_pieces.end(), a.normalized) != w.query_pieces.end();
  if (a.host.empty()) return false;
  const std::string& hu = w.host;
  bool host_ok = hu == a.host ||
                 (hu.size() > a.host.size() && hu.ends_with(a.host) && hu[hu.size() - a.host.size() - 1] == '.');
  if (!host_ok) return false;
  if (a.path.empty()) return true;  // a bare shared host was refused above
  const std::string& pu = w.path;
  if (!pu.starts_with(a.path)) return false;
  if (pu.size() == a.path.size()) return true;
  char next = pu[a.path.size()];
  return next == '/' || next == '?' || next == '#' || a.path.back() == '/';
}

bool address_matches(std::string_view address, std::string_view url, std::optional<std::string_view> place) {
  return address_matches(prepare_address(address), prepare_window(url, place));
}

// ---- Pattern sets ----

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
    for (size_t i = 0; i < patterns_.size(); ++i) found[i] = contains(text, patterns_[i]);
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

// ---- Word index ----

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

// ---- Prepared context ----

uint32_t PreparedContext::word_id(std::string_view w) {
  if (auto it = words.find(w); it != words.end()) return it->second;
  word_store.push_back(std::make_unique<std::string>(w));
  auto id = static_cast<uint32_t>(words.size());
  words.emplace(*word_store.back(), id);
  return id;
}

std::optional<uint32_t> PreparedContext::space_of(std::string_view id) const {
  if (auto it = space_index.find(std::string(id)); it != space_index.end()) return it->second;
  return std::nullopt;
}

PreparedContext::PreparedContext(const ObserverContext& c) {
  auto name_word_ids = [&](std::string_view name) {
    std::vector<uint32_t> ids;
    for (const auto& w : title_words(name)) ids.push_back(word_id(w));
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  spaces.reserve(c.spaces.size());
  for (size_t i = 0; i < c.spaces.size(); ++i) {
    const CtxSpace& s = c.spaces[i];
    space_index.try_emplace(s.id, static_cast<uint32_t>(i));
    Space p;
    if (!s.key.empty()) p.key_word = static_cast<int32_t>(word_id(lower_text(s.key)));
    p.name_words = name_word_ids(s.name);
    std::string compact = alnum_only(lower_text(s.name));
    if (compact.size() > 5) {
      p.compact_name = static_cast<int32_t>(compacts.add(compact));
      p.name_compact = compact;
    }
    for (const auto& kw : s.keywords) {
      Keyword k;
      if (!kw.empty()) k.word = static_cast<int32_t>(word_id(kw));
      std::string kc = alnum_only(lower_text(kw));
      if (kc.size() > 3) k.compact = static_cast<int32_t>(compacts.add(kc));
      p.keywords.push_back(k);
    }
    for (const auto& phrase : s.never) {
      std::string sp = spaced_words(phrase);
      if (trim_space(sp).size() >= 2) p.never.push_back(nevers.add(sp));
    }
    for (const auto& a : s.addresses) p.addresses.push_back(prepare_address(a));
    spaces.push_back(std::move(p));
  }
  tasks.reserve(c.tasks.size());
  for (const CtxTask& t : c.tasks) {
    Task p;
    if (!t.ref.empty()) p.ref = static_cast<int32_t>(refs.add(lower_text(t.ref)));
    p.name_words = name_word_ids(t.name);
    if (auto s = space_of(t.space_id)) p.space = static_cast<int32_t>(*s);
    tasks.push_back(std::move(p));
  }
  word_index.build(words);
  word_titled.assign(words.size(), 0);
  for (const auto& [w, id] : words) word_titled[id] = collect_title_words(w);
  refs.build();
  compacts.build();
  nevers.build();

  // Which tasks and spaces each word and pattern can score for: a pass then
  // looks only at those its text can give points to.
  tasks_of_word.assign(words.size(), {});
  tasks_of_ref.assign(refs.size(), {});
  spaces_of_word.assign(words.size(), {});
  spaces_of_compact.assign(compacts.size(), {});
  auto add_once = [](std::vector<uint32_t>& list, uint32_t i) {
    if (list.empty() || list.back() != i) list.push_back(i);
  };
  for (uint32_t i = 0; i < tasks.size(); ++i) {
    const Task& t = tasks[i];
    if (t.ref >= 0) add_once(tasks_of_ref[static_cast<size_t>(t.ref)], i);
    for (uint32_t w : t.name_words) add_once(tasks_of_word[w], i);
  }
  keywords_of_word.assign(words.size(), {});
  keywords_of_compact.assign(compacts.size(), {});
  for (uint32_t i = 0; i < spaces.size(); ++i)
    for (const Keyword& k : spaces[i].keywords) {
      auto g = static_cast<uint32_t>(keyword_space.size());
      keyword_space.push_back(i);
      if (k.word >= 0) keywords_of_word[static_cast<size_t>(k.word)].push_back(g);
      if (k.compact >= 0) keywords_of_compact[static_cast<size_t>(k.compact)].push_back(g);
    }
  for (uint32_t i = 0; i < spaces.size(); ++i) {
    const Space& sp = spaces[i];
    if (sp.key_word >= 0) add_once(spaces_of_word[static_cast<size_t>(sp.key_word)], i);
    for (uint32_t w : sp.name_words) add_once(spaces_of_word[w], i);
    if (sp.compact_name >= 0) add_once(spaces_of_compact[static_cast<size_t>(sp.compact_name)], i);
    for (const Keyword& k : sp.keywords) {
      if (k.word >= 0) add_once(spaces_of_word[static_cast<size_t>(k.word)], i);
      if (k.compact >= 0) add_once(spaces_of_compact[static_cast<size_t>(k.compact)], i);
    }
  }
}

ScannedText scan_text(const PreparedContext& p, std::string_view text) { return scan_lowered(p, lower_text(text)); }

ScannedText scan_lowered(const PreparedContext& p, std::string lower) {
  ScannedText s;
  s.lower = std::move(lower);
  p.refs.find_all(s.lower, s.refs);
  return s;
}

std::optional<KeywordHit> match_keywords(const ObserverContext& c, const PreparedContext& p,
                                         std::string_view text, const ScannedText& scanned) {
  if (trim_space(text).empty()) return std::nullopt;
  const std::string& lower = scanned.lower;
  std::vector<uint8_t> present(p.words.size(), 0);
  std::vector<uint32_t> present_ids;
  bool any_word = false;
  std::string compact;
  std::string spaced = " ";
  compact.reserve(lower.size());
  spaced.reserve(lower.size() + 2);
  bool first_run = true;
  for_each_alnum_run(lower, [&](std::string_view w) {
    compact.append(w);
    if (!first_run) spaced.push_back(' ');
    spaced.append(w);
    first_run = false;
    if (w.size() < 3) return;
    // A held word carries its own verdict of the title-word filter; the
    // filter itself is only needed until the first word passes it.
    if (int32_t id = p.word_index.find(w); id >= 0) {
      if (p.word_titled[static_cast<size_t>(id)]) {
        if (!present[static_cast<size_t>(id)]) present_ids.push_back(static_cast<uint32_t>(id));
        present[static_cast<size_t>(id)] = 1;
        any_word = true;
      }
    } else if (!any_word && collect_title_words(w)) {
      any_word = true;
    }
  });
  spaced.push_back(' ');
  if (!any_word) return std::nullopt;

  auto count_present = [&](const std::vector<uint32_t>& ids) {
    uint32_t n = 0;
    for (uint32_t id : ids) n += present[id];
    return n;
  };

  // Only a task with its reference found or one of its name words present
  // can score; they are tried in the context's order, as ties go to the first.
  std::vector<uint32_t> candidates;
  auto sort_candidates = [&] {
    std::sort(candidates.begin(), candidates.end());
    candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  };
  for (uint32_t id : present_ids)
    candidates.insert(candidates.end(), p.tasks_of_word[id].begin(), p.tasks_of_word[id].end());
  for (size_t r = 0; r < scanned.refs.size(); ++r)
    if (scanned.refs[r]) candidates.insert(candidates.end(), p.tasks_of_ref[r].begin(), p.tasks_of_ref[r].end());
  sort_candidates();

  // Tasks.
  int64_t best_task = -1;
  uint32_t best_task_score = 0;
  for (uint32_t i : candidates) {
    const auto& t = p.tasks[i];
    uint32_t score = (t.ref >= 0 && scanned.refs[static_cast<size_t>(t.ref)]) ? 100 : 0;
    if (!t.name_words.empty()) {
      uint32_t n = count_present(t.name_words);
      if (n >= 2 || (n == 1 && t.name_words.size() == 1)) score += 10 * n;
    }
    if (score > 0 && (best_task < 0 || score > best_task_score)) {
      best_task = static_cast<int64_t>(i);
      best_task_score = score;
    }
  }
  if (best_task >= 0 && best_task_score >= 30) {
    const CtxTask& t = c.tasks[static_cast<size_t>(best_task)];
    return KeywordTaskHit{t.id, t.ref, t.name, t.space_id, best_task_score};
  }

  // Spaces.
  std::vector<uint8_t> compact_found, never_found;
  p.compacts.find_all(compact, compact_found);
  if (p.nevers.size() > 0) p.nevers.find_all(spaced, never_found);
  // Likewise only a space with a word present or a compact form found. A
  // keyword scores once, by its word or else its compact form, so the hit
  // keywords are gathered first and counted by space.
  candidates.clear();
  std::vector<uint32_t> hit_keywords;
  for (uint32_t id : present_ids) {
    candidates.insert(candidates.end(), p.spaces_of_word[id].begin(), p.spaces_of_word[id].end());
    hit_keywords.insert(hit_keywords.end(), p.keywords_of_word[id].begin(), p.keywords_of_word[id].end());
  }
  for (size_t c = 0; c < compact_found.size(); ++c)
    if (compact_found[c]) {
      candidates.insert(candidates.end(), p.spaces_of_compact[c].begin(), p.spaces_of_compact[c].end());
      hit_keywords.insert(hit_keywords.end(), p.keywords_of_compact[c].begin(), p.keywords_of_compact[c].end());
    }
  sort_candidates();
  std::sort(hit_keywords.begin(), hit_keywords.end());
  hit_keywords.erase(std::unique(hit_keywords.begin(), hit_keywords.end()), hit_keywords.end());
  std::vector<uint32_t> keyword_hits(p.spaces.size(), 0);
  for (uint32_t k : hit_keywords) ++keyword_hits[p.keyword_space[k]];
  int64_t best_space = -1;
  uint32_t best_space_score = 0;
  for (uint32_t i : candidates) {
    const auto& s = p.spaces[i];
    bool skipped = false;
    for (uint32_t n : s.never)
      if (never_found[n]) skipped = true;
    if (skipped) continue;
    uint32_t score = (s.key_word >= 0 && present[static_cast<size_t>(s.key_word)]) ? 30 : 0;
    uint32_t n = count_present(s.name_words);
    if (n >= 1 && n >= std::min<size_t>(2, s.name_words.size())) score += 15 * n;
    if (s.compact_name >= 0 && compact_found[static_cast<size_t>(s.compact_name)]) score += 30;
    score += 15 * keyword_hits[i];
    if (score > 0 && (best_space < 0 || score > best_space_score)) {
      best_space = static_cast<int64_t>(i);
      best_space_score = score;
    }
  }
  if (best_space < 0 || best_space_score < 15) return std::nullopt;
  const CtxSpace& s = c.spaces[static_cast<size_t>(best_space)];
  return KeywordSpaceHit{s.id, s.key, s.name, best_space_score};
}

std::optional<KeywordHit> match_keywords(const ObserverContext& c, const PreparedContext& p,
                                         std::string_view text) {
  return match_keywords(c, p, text, scan_text(p, text));
}

std::optional<KeywordHit> match_keywords(const ObserverContext& c, std::string_view text) {
  PreparedContext p(c);
  return match_keywords(c, p, text);
}

}  // namespace qv
