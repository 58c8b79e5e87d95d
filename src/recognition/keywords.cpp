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
      size_t len = a.trimmed.size();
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

// The distinct title words of a name, as word ids in ascending order.
std::vector<uint32_t> name_word_ids(WordIndex& words, std::string_view name) {
  std::vector<uint32_t> ids;
  std::string lower = lower_text(name);
  for_each_alnum_run(lower, [&](std::string_view w) {
    if (collect_title_words(w)) ids.push_back(words.intern(w));
  });
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

PreparedContext::PreparedContext(const ObserverContext& c) {
  using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;
  Pairs name_pairs, address_form_pairs, address_host_pairs;
  spaces.reserve(c.spaces.size());
  for (size_t i = 0; i < c.spaces.size(); ++i) {
    const CtxSpace& s = c.spaces[i];
    if (space_ids.intern(s.id) == first_space.size()) first_space.push_back(static_cast<uint32_t>(i));
    Space p;
    if (!s.key.empty()) p.key_word = static_cast<int32_t>(words.intern(lower_text(s.key)));
    p.name_words = name_word_ids(words, s.name);
    std::string compact = alnum_only(lower_text(s.name));
    if (compact.size() > 5) {
      p.compact_name = static_cast<int32_t>(compacts.add(compact));
      name_pairs.emplace_back(names.add(compact), static_cast<uint32_t>(i));
    }
    p.keywords.reserve(s.keywords.size());
    for (const auto& kw : s.keywords) {
      Keyword k;
      if (!kw.empty()) k.word = static_cast<int32_t>(words.intern(kw));
      std::string kc = alnum_only(lower_text(kw));
      if (kc.size() > 3) k.compact = static_cast<int32_t>(compacts.add(kc));
      p.keywords.push_back(k);
    }
    for (const auto& phrase : s.never) {
      std::string sp = spaced_words(phrase);
      if (trim_unicode(sp).size() >= 2) p.never.push_back(nevers.add(sp));
    }
    for (const auto& a : s.addresses) {
      auto g = static_cast<uint32_t>(addresses.size());
      addresses.push_back(prepare_address(a));
      address_space.push_back(static_cast<uint32_t>(i));
      const PreparedAddress& pa = addresses.back();
      // The place rule compares the normal form, and so does a query pair.
      if (!pa.normalized.empty() && !pa.bare_shared) {
        address_form_pairs.emplace_back(address_forms.intern(pa.normalized), g);
        if (!pa.query_pair && !pa.host.empty()) address_host_pairs.emplace_back(address_hosts.intern(pa.host), g);
      }
    }
    spaces.push_back(std::move(p));
  }
  tasks.reserve(c.tasks.size());
  for (const CtxTask& t : c.tasks) {
    Task p;
    if (!t.ref.empty()) p.ref = static_cast<int32_t>(refs.add(lower_text(t.ref)));
    p.name_words = name_word_ids(words, t.name);
    if (auto s = space_of(t.space_id)) p.space = static_cast<int32_t>(*s);
    tasks.push_back(std::move(p));
  }
  word_titled.assign(words.size(), 0);
  for (uint32_t id = 0; id < words.size(); ++id) word_titled[id] = collect_title_words(words.word(id));
  refs.build();
  compacts.build();
  nevers.build();
  names.build();

  // Which tasks and spaces each word and pattern can score for: a pass then
  // looks only at those its text can give points to.
  Pairs task_word, task_ref, space_word, space_compact, keyword_word, keyword_compact;
  for (uint32_t i = 0; i < tasks.size(); ++i) {
    const Task& t = tasks[i];
    if (t.ref >= 0) task_ref.emplace_back(static_cast<uint32_t>(t.ref), i);
    for (uint32_t w : t.name_words) task_word.emplace_back(w, i);
  }
  for (uint32_t i = 0; i < spaces.size(); ++i) {
    const Space& sp = spaces[i];
    if (sp.key_word >= 0) space_word.emplace_back(static_cast<uint32_t>(sp.key_word), i);
    for (uint32_t w : sp.name_words) space_word.emplace_back(w, i);
    if (sp.compact_name >= 0) space_compact.emplace_back(static_cast<uint32_t>(sp.compact_name), i);
    for (const Keyword& k : sp.keywords) {
      auto g = static_cast<uint32_t>(keyword_space.size());
      keyword_space.push_back(i);
      if (k.word >= 0) {
        space_word.emplace_back(static_cast<uint32_t>(k.word), i);
        keyword_word.emplace_back(static_cast<uint32_t>(k.word), g);
      }
      if (k.compact >= 0) {
        space_compact.emplace_back(static_cast<uint32_t>(k.compact), i);
        keyword_compact.emplace_back(static_cast<uint32_t>(k.compact), g);
      }
    }
  }
  tasks_of_word = IdLists::build(words.size(), task_word);
  tasks_of_ref = IdLists::build(refs.size(), task_ref);
  spaces_of_word = IdLists::build(words.size(), space_word);
  spaces_of_compact = IdLists::build(compacts.size(), space_compact);
  keywords_of_word = IdLists::build(words.size(), keyword_word);
  keywords_of_compact = IdLists::build(compacts.size(), keyword_compact);
  spaces_of_name = IdLists::build(names.size(), name_pairs);
  addresses_of_form = IdLists::build(address_forms.size(), address_form_pairs);
  addresses_of_host = IdLists::build(address_hosts.size(), address_host_pairs);
}

ScannedText scan_text(const PreparedContext& p, std::string_view text) { return scan_lowered(p, lower_text(text)); }

ScannedText scan_lowered(const PreparedContext& p, std::string lower) {
  ScannedText s;
  s.lower = std::move(lower);
  p.refs.find_all(s.lower, s.refs, &s.found_refs);
  return s;
}

std::optional<KeywordHit> match_keywords(const ObserverContext& c, const PreparedContext& p,
                                         std::string_view text, const ScannedText& scanned) {
  if (trim_unicode(text).empty()) return std::nullopt;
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
    if (int32_t id = p.words.find(w); id >= 0) {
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

  auto count_present = [&](std::span<const uint32_t> ids) {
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
  auto append = [](std::vector<uint32_t>& to, std::span<const uint32_t> from) {
    to.insert(to.end(), from.begin(), from.end());
  };
  for (uint32_t id : present_ids) append(candidates, p.tasks_of_word.of(id));
  for (uint32_t r : scanned.found_refs) append(candidates, p.tasks_of_ref.of(r));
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
  std::vector<uint32_t> compact_ids;
  p.compacts.find_all(compact, compact_found, &compact_ids);
  if (p.nevers.size() > 0) p.nevers.find_all(spaced, never_found);
  // Likewise only a space with a word present or a compact form found. A
  // keyword scores once, by its word or else its compact form, so the hit
  // keywords are gathered first and counted by space.
  candidates.clear();
  std::vector<uint32_t> hit_keywords;
  for (uint32_t id : present_ids) {
    append(candidates, p.spaces_of_word.of(id));
    append(hit_keywords, p.keywords_of_word.of(id));
  }
  for (uint32_t c : compact_ids) {
    append(candidates, p.spaces_of_compact.of(c));
    append(hit_keywords, p.keywords_of_compact.of(c));
  }
  sort_candidates();
  std::sort(hit_keywords.begin(), hit_keywords.end());
  hit_keywords.erase(std::unique(hit_keywords.begin(), hit_keywords.end()), hit_keywords.end());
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
    score += 15 * keyword_hits_of(i);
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
