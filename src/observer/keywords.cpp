#include "observer/keywords.h"

#include <algorithm>

namespace qv {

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
      if (trim_unicode(sp).size() >= 2) p.never.push_back(nevers.add(sp));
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
