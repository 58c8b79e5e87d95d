#include "recognition/keywords.h"

#include <algorithm>

namespace qv {

std::optional<uint32_t> PreparedContext::space_of(std::string_view id) const {
  if (int32_t n = space_ids.find(id); n >= 0) return first_space[static_cast<size_t>(n)];
  return std::nullopt;
}

std::optional<uint32_t> PreparedContext::space_named_in(std::string_view host) const {
  std::vector<uint8_t> found;
  std::vector<uint32_t> ids;
  names.find_all(host, found, &ids);
  std::optional<uint32_t> first;
  for (uint32_t n : ids) {
    auto list = spaces_of_name.of(n);
    if (!list.empty() && (!first || list.front() < *first)) first = list.front();
  }
  return first;
}

std::optional<uint32_t> PreparedContext::best_address(const PreparedWindow& w) const {
  // Every address that can match is listed under the window's place key,
  // one of its query pieces, or its host or a parent domain of it; each is
  // then tested in full.
  std::optional<uint32_t> best;
  size_t best_len = 0;
  auto consider = [&](std::span<const uint32_t> list) {
    for (uint32_t g : list) {
      const PreparedAddress& a = addresses[g];
      size_t len = a.trimmed_size;
      if (best && (len < best_len || (len == best_len && g > *best))) continue;
      if (!address_matches(a, w)) continue;
      best = g;
      best_len = len;
    }
  };
  auto by_form = [&](std::string_view form) {
    if (int32_t f = address_forms.find(form); f >= 0) consider(addresses_of_form.of(static_cast<size_t>(f)));
  };
  if (w.place) by_form(*w.place);
  for (const auto& piece : w.query_pieces) by_form(piece);
  std::string_view host = w.host;
  for (size_t from = 0; !host.empty();) {
    std::string_view h = host.substr(from);
    if (int32_t f = address_hosts.find(h); f >= 0) consider(addresses_of_host.of(static_cast<size_t>(f)));
    size_t dot = host.find('.', from);
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }
  return best;
}

namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

auto each_pair(const Pairs& pairs) {
  return [&pairs](auto&& emit) {
    for (auto [key, id] : pairs) emit(key, id);
  };
}

// What a context holds, counted before anything is built so that every table
// is sized once: a table that grows is copied into fresh pages, which at tens
// of megabytes cost more than building it.
struct ContextCounts {
  size_t spaces = 0, tasks = 0;
  size_t keywords = 0, keyword_bytes = 0;
  size_t space_name_bytes = 0, name_bytes = 0;
  size_t name_runs = 0;  // alphanumeric runs of every name: at least its title words
  size_t keys = 0, key_bytes = 0, id_bytes = 0;
  size_t nevers = 0, never_bytes = 0;
  size_t addresses = 0, address_bytes = 0;
  size_t refs = 0, ref_bytes = 0;
};

size_t alnum_runs(std::string_view s) {
  size_t n = 0;
  for_each_alnum_run(s, [&](std::string_view) { ++n; });
  return n;
}

ContextCounts count_context(const ObserverContext& c) {
  ContextCounts n;
  n.spaces = c.spaces.size();
  n.tasks = c.tasks.size();
  for (const CtxSpace& s : c.spaces) {
    n.id_bytes += s.id.size();
    n.keys += !s.key.empty();
    n.key_bytes += s.key.size();
    n.space_name_bytes += s.name.size();
    n.name_runs += alnum_runs(s.name);
    n.keywords += s.keywords.size();
    for (const auto& k : s.keywords) n.keyword_bytes += k.size();
    n.nevers += s.never.size();
    for (const auto& v : s.never) n.never_bytes += v.size() + 2;
    n.addresses += s.addresses.size();
    for (const auto& a : s.addresses) n.address_bytes += a.size();
  }
  n.name_bytes = n.space_name_bytes;
  for (const CtxTask& t : c.tasks) {
    n.refs += !t.ref.empty();
    n.ref_bytes += t.ref.size();
    n.name_bytes += t.name.size();
    n.name_runs += alnum_runs(t.name);
  }
  return n;
}

void reserve_tables(PreparedContext& p, const ContextCounts& n) {
  p.spaces.reserve(n.spaces);
  p.tasks.reserve(n.tasks);
  p.space_ids.reserve(n.spaces, n.id_bytes);
  p.first_space.reserve(n.spaces);
  p.words.reserve(n.keys + n.keywords + n.name_runs, n.key_bytes + n.keyword_bytes + n.name_bytes);
  p.name_words.reserve(n.name_runs);
  p.keywords.reserve(n.keywords);
  p.keyword_space.reserve(n.keywords);
  p.compacts.reserve(n.spaces + n.keywords, n.space_name_bytes + n.keyword_bytes);
  p.names.reserve(n.spaces, n.space_name_bytes);
  p.nevers.reserve(n.nevers, n.never_bytes);
  p.refs.reserve(n.refs, n.ref_bytes);
  p.addresses.reserve(n.addresses);
  p.address_space.reserve(n.addresses);
  p.address_forms.reserve(n.addresses, n.address_bytes);
  p.address_hosts.reserve(n.addresses, n.address_bytes);
}

// Builds a PreparedContext a space and a task at a time.
struct ContextIndexer {
  ContextIndexer(PreparedContext& prepared, const ContextCounts& n) : p(prepared) {
    name_pairs.reserve(n.spaces);
    address_form_pairs.reserve(n.addresses);
    address_host_pairs.reserve(n.addresses);
  }

  PreparedContext& p;
  std::string lower;                   // the name at hand, lower-cased
  std::vector<std::string_view> runs;  // its title words
  std::vector<std::string> compacts;   // of a space's keywords
  Pairs name_pairs, address_form_pairs, address_host_pairs;

  // The distinct title words of a name, added to name_words; lower keeps the
  // name lower-cased.
  PreparedContext::NameWords add_name_words(std::string_view name) {
    lower.clear();
    append_lower_text(lower, name);
    auto begin = p.name_words.size();
    runs.clear();
    for_each_alnum_run(lower, [&](std::string_view w) {
      if (!collect_title_words(w)) return;
      runs.push_back(w);
      p.words.prefetch(w);
    });
    for (std::string_view w : runs) p.name_words.push_back(p.words.intern(w));
    std::sort(p.name_words.begin() + static_cast<ptrdiff_t>(begin), p.name_words.end());
    p.name_words.erase(std::unique(p.name_words.begin() + static_cast<ptrdiff_t>(begin), p.name_words.end()),
                       p.name_words.end());
    return {static_cast<uint32_t>(begin), static_cast<uint32_t>(p.name_words.size())};
  }

  void add_space(const CtxSpace& s, uint32_t i) {
    if (p.space_ids.intern(s.id) == p.first_space.size()) p.first_space.push_back(i);
    PreparedContext::Space sp;
    if (!s.key.empty()) sp.key_word = static_cast<int32_t>(p.words.intern(lower_text(s.key)));
    sp.name_words = add_name_words(s.name);
    std::string compact = alnum_only(lower);
    if (compact.size() > 5) {
      sp.compact_name = static_cast<int32_t>(p.compacts.add(compact));
      name_pairs.emplace_back(p.names.add(compact), i);
    }
    sp.keywords_begin = static_cast<uint32_t>(p.keywords.size());
    add_keywords(s.keywords, i);
    sp.keywords_end = static_cast<uint32_t>(p.keywords.size());
    for (const auto& phrase : s.never) {
      std::string spaced = spaced_words(phrase);
      if (trim_unicode(spaced).size() >= 2) sp.never.push_back(p.nevers.add(spaced));
    }
    for (const auto& a : s.addresses) add_address(a, i);
    p.spaces.push_back(std::move(sp));
  }

  // A space's keywords, as stored and in compact form. Their slots in the
  // two tables are fetched all at once first: at 64x the large workspace
  // the tables are tens of megabytes and each first probe waits for memory.
  void add_keywords(const std::vector<std::string>& keywords, uint32_t space) {
    compacts.resize(std::max(compacts.size(), keywords.size()));
    for (size_t k = 0; k < keywords.size(); ++k) {
      p.words.prefetch(keywords[k]);
      compacts[k] = alnum_only(lower_text(keywords[k]));
      p.compacts.prefetch(compacts[k]);
    }
    for (size_t k = 0; k < keywords.size(); ++k) {
      PreparedContext::Keyword kw;
      if (!keywords[k].empty()) kw.word = static_cast<int32_t>(p.words.intern(keywords[k]));
      if (compacts[k].size() > 3) kw.compact = static_cast<int32_t>(p.compacts.add(compacts[k]));
      p.keywords.push_back(kw);
      p.keyword_space.push_back(space);
    }
  }

  void add_address(std::string_view address, uint32_t space) {
    auto g = static_cast<uint32_t>(p.addresses.size());
    const PreparedAddress& a = p.addresses.emplace_back(prepare_address(address));
    p.address_space.push_back(space);
    // The place rule compares the normal form, and so does a query pair.
    if (!a.normalized.empty() && !a.bare_shared) {
      address_form_pairs.emplace_back(p.address_forms.intern(a.normalized), g);
      if (!a.query_pair && a.host_size > 0) address_host_pairs.emplace_back(p.address_hosts.intern(a.host()), g);
    }
  }

  void add_task(const CtxTask& t) {
    PreparedContext::Task task;
    if (!t.ref.empty()) task.ref = static_cast<int32_t>(p.refs.add(lower_text(t.ref)));
    task.name_words = add_name_words(t.name);
    if (auto s = p.space_of(t.space_id)) task.space = static_cast<int32_t>(*s);
    p.tasks.push_back(task);
  }

  void build_patterns() {
    p.word_titled.resize(p.words.size());
    for (uint32_t id = 0; id < p.words.size(); ++id) p.word_titled[id] = collect_title_words(p.words.word(id));
    p.refs.build();
    p.compacts.build();
    p.nevers.build();
    p.names.build();
  }

  // Which tasks and spaces each word and pattern can score for: a pass then
  // looks only at those its text can give points to.
  void index_scorers() {
    auto each_task = [&](auto&& f) {
      for (uint32_t i = 0; i < p.tasks.size(); ++i) f(p.tasks[i], i);
    };
    p.tasks_of_word = IdLists::build(p.words.size(), [&](auto&& emit) {
      each_task([&](const PreparedContext::Task& t, uint32_t i) {
        for (uint32_t w : p.words_of(t.name_words)) emit(w, i);
      });
    });
    p.tasks_of_ref = IdLists::build(p.refs.size(), [&](auto&& emit) {
      each_task([&](const PreparedContext::Task& t, uint32_t i) {
        if (t.ref >= 0) emit(static_cast<uint32_t>(t.ref), i);
      });
    });
    // Spaces by their key, name words and keywords' words; keywords by their
    // words.
    auto each_keyword = [&](const PreparedContext::Space& sp, auto&& f) {
      for (uint32_t g = sp.keywords_begin; g < sp.keywords_end; ++g) f(p.keywords[g], g);
    };
    auto each_space = [&](auto&& f) {
      for (uint32_t i = 0; i < p.spaces.size(); ++i) f(p.spaces[i], i);
    };
    p.spaces_of_word = IdLists::build(p.words.size(), [&](auto&& emit) {
      each_space([&](const PreparedContext::Space& sp, uint32_t i) {
        if (sp.key_word >= 0) emit(static_cast<uint32_t>(sp.key_word), i);
        for (uint32_t w : p.words_of(sp.name_words)) emit(w, i);
        each_keyword(sp, [&](const PreparedContext::Keyword& k, uint32_t) {
          if (k.word >= 0) emit(static_cast<uint32_t>(k.word), i);
        });
      });
    });
    p.spaces_of_compact = IdLists::build(p.compacts.size(), [&](auto&& emit) {
      each_space([&](const PreparedContext::Space& sp, uint32_t i) {
        if (sp.compact_name >= 0) emit(static_cast<uint32_t>(sp.compact_name), i);
        each_keyword(sp, [&](const PreparedContext::Keyword& k, uint32_t) {
          if (k.compact >= 0) emit(static_cast<uint32_t>(k.compact), i);
        });
      });
    });
    p.keywords_of_word = IdLists::build(p.words.size(), [&](auto&& emit) {
      for (uint32_t g = 0; g < p.keywords.size(); ++g)
        if (p.keywords[g].word >= 0) emit(static_cast<uint32_t>(p.keywords[g].word), g);
    });
    p.keywords_of_compact = IdLists::build(p.compacts.size(), [&](auto&& emit) {
      for (uint32_t g = 0; g < p.keywords.size(); ++g)
        if (p.keywords[g].compact >= 0) emit(static_cast<uint32_t>(p.keywords[g].compact), g);
    });
    p.spaces_of_name = IdLists::build(p.names.size(), each_pair(name_pairs));
    p.addresses_of_form = IdLists::build(p.address_forms.size(), each_pair(address_form_pairs));
    p.addresses_of_host = IdLists::build(p.address_hosts.size(), each_pair(address_host_pairs));
  }
};

}  // namespace

PreparedContext::PreparedContext(const ObserverContext& c) {
  const ContextCounts counts = count_context(c);
  reserve_tables(*this, counts);
  ContextIndexer indexer(*this, counts);
  for (uint32_t i = 0; i < c.spaces.size(); ++i) indexer.add_space(c.spaces[i], i);
  for (const CtxTask& t : c.tasks) indexer.add_task(t);
  indexer.build_patterns();
  indexer.index_scorers();
}

ScannedText scan_text(const PreparedContext& p, std::string_view text) { return scan_lowered(p, lower_text(text)); }

ScannedText scan_lowered(const PreparedContext& p, std::string lower) {
  ScannedText s;
  s.lower = std::move(lower);
  p.refs.find_all(s.lower, s.refs, &s.found_refs);
  return s;
}

namespace {

// What a window text offers the scoring: the held title words in it, and its
// compact and spaced forms.
struct TextWords {
  std::vector<uint8_t> present;       // by word id
  std::vector<uint32_t> present_ids;  // in the order met
  std::string compact;                // the alphanumeric runs back to back
  std::string spaced;                 // " w1 w2 ... "
  bool any_title_word = false;        // any word passes the title filter, held or not

  uint32_t count_present(std::span<const uint32_t> ids) const {
    uint32_t n = 0;
    for (uint32_t id : ids) n += present[id];
    return n;
  }
};

TextWords text_words(const PreparedContext& p, const std::string& lower) {
  TextWords t;
  t.present.assign(p.words.size(), 0);
  t.compact.reserve(lower.size());
  t.spaced.reserve(lower.size() + 2);
  t.spaced.push_back(' ');
  bool first_run = true;
  for_each_alnum_run(lower, [&](std::string_view w) {
    t.compact.append(w);
    if (!first_run) t.spaced.push_back(' ');
    t.spaced.append(w);
    first_run = false;
    if (w.size() < 3) return;
    // A held word carries its own verdict of the title-word filter; the
    // filter itself is only needed until the first word passes it.
    if (int32_t id = p.words.find(w); id >= 0) {
      if (p.word_titled[static_cast<size_t>(id)]) {
        if (!t.present[static_cast<size_t>(id)]) t.present_ids.push_back(static_cast<uint32_t>(id));
        t.present[static_cast<size_t>(id)] = 1;
        t.any_title_word = true;
      }
    } else if (!t.any_title_word && collect_title_words(w)) {
      t.any_title_word = true;
    }
  });
  t.spaced.push_back(' ');
  return t;
}

void append_ids(std::vector<uint32_t>& to, std::span<const uint32_t> from) { to.insert(to.end(), from.begin(), from.end()); }

void sort_ids(std::vector<uint32_t>& ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Only a task with its reference found or one of its name words present can
// score; they are tried in the context's order, as ties go to the first.
std::optional<KeywordTaskHit> best_task(const ObserverContext& c, const PreparedContext& p, const ScannedText& scanned,
                                        const TextWords& words, std::vector<uint32_t>& candidates) {
  for (uint32_t id : words.present_ids) append_ids(candidates, p.tasks_of_word.of(id));
  for (uint32_t r : scanned.found_refs) append_ids(candidates, p.tasks_of_ref.of(r));
  sort_ids(candidates);
  int64_t best = -1;
  uint32_t best_score = 0;
  for (uint32_t i : candidates) {
    const auto& t = p.tasks[i];
    uint32_t score = (t.ref >= 0 && scanned.refs[static_cast<size_t>(t.ref)]) ? 100 : 0;
    if (!t.name_words.empty()) {
      uint32_t n = words.count_present(p.words_of(t.name_words));
      if (n >= 2 || (n == 1 && t.name_words.size() == 1)) score += 10 * n;
    }
    if (score > 0 && (best < 0 || score > best_score)) {
      best = static_cast<int64_t>(i);
      best_score = score;
    }
  }
  if (best < 0 || best_score < 30) return std::nullopt;
  const CtxTask& t = c.tasks[static_cast<size_t>(best)];
  return KeywordTaskHit{t.id, t.ref, t.name, t.space_id, best_score};
}

// Likewise only a space with a word present or a compact form found. A
// keyword scores once, by its word or else its compact form, so the hit
// keywords are gathered first and counted by space.
std::optional<KeywordSpaceHit> best_space(const ObserverContext& c, const PreparedContext& p, const TextWords& words,
                                          std::vector<uint32_t>& candidates) {
  std::vector<uint8_t> compact_found, never_found;
  std::vector<uint32_t> compact_ids;
  p.compacts.find_all(words.compact, compact_found, &compact_ids);
  if (p.nevers.size() > 0) p.nevers.find_all(words.spaced, never_found);
  candidates.clear();
  std::vector<uint32_t> hit_keywords;
  for (uint32_t id : words.present_ids) {
    append_ids(candidates, p.spaces_of_word.of(id));
    append_ids(hit_keywords, p.keywords_of_word.of(id));
  }
  for (uint32_t f : compact_ids) {
    append_ids(candidates, p.spaces_of_compact.of(f));
    append_ids(hit_keywords, p.keywords_of_compact.of(f));
  }
  sort_ids(candidates);
  sort_ids(hit_keywords);
  // Hit keywords by space: both lists are in ascending order, and so are
  // the keywords' spaces, so one walk pairs them.
  size_t next_hit = 0;
  auto keyword_hits_of = [&](uint32_t space) {
    uint32_t n = 0;
    while (next_hit < hit_keywords.size() && p.keyword_space[hit_keywords[next_hit]] < space) ++next_hit;
    while (next_hit < hit_keywords.size() && p.keyword_space[hit_keywords[next_hit]] == space) {
      ++n;
      ++next_hit;
    }
    return n;
  };
  int64_t best = -1;
  uint32_t best_score = 0;
  for (uint32_t i : candidates) {
    const auto& s = p.spaces[i];
    bool skipped = false;
    for (uint32_t n : s.never)
      if (never_found[n]) skipped = true;
    if (skipped) continue;
    uint32_t score = (s.key_word >= 0 && words.present[static_cast<size_t>(s.key_word)]) ? 30 : 0;
    uint32_t n = words.count_present(p.words_of(s.name_words));
    if (n >= 1 && n >= std::min<size_t>(2, s.name_words.size())) score += 15 * n;
    if (s.compact_name >= 0 && compact_found[static_cast<size_t>(s.compact_name)]) score += 30;
    score += 15 * keyword_hits_of(i);
    if (score > 0 && (best < 0 || score > best_score)) {
      best = static_cast<int64_t>(i);
      best_score = score;
    }
  }
  if (best < 0 || best_score < 15) return std::nullopt;
  const CtxSpace& s = c.spaces[static_cast<size_t>(best)];
  return KeywordSpaceHit{s.id, s.key, s.name, best_score};
}

}  // namespace

std::optional<KeywordHit> match_keywords(const ObserverContext& c, const PreparedContext& p,
                                         std::string_view text, const ScannedText& scanned) {
  if (trim_unicode(text).empty()) return std::nullopt;
  const TextWords words = text_words(p, scanned.lower);
  if (!words.any_title_word) return std::nullopt;
  std::vector<uint32_t> candidates;
  if (auto task = best_task(c, p, scanned, words, candidates)) return std::move(*task);
  if (auto space = best_space(c, p, words, candidates)) return std::move(*space);
  return std::nullopt;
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
