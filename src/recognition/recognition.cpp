#include "recognition/recognition.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/clock.h"
#include "base/dates.h"
#include "base/text_format.h"
#include "base/unicode.h"
#include "core/ai_answers.h"
#include "recognition/place_keys.h"
#include "recognition/places.h"

namespace qv {

std::string_view match_source_name(MatchSource s) {
  switch (s) {
    case MatchSource::address: return "address";
    case MatchSource::task_ref: return "task_ref";
    case MatchSource::name: return "name";
    case MatchSource::learned: return "learned";
    case MatchSource::keywords: return "keywords";
    case MatchSource::ai: return "ai";
  }
  return "keywords";
}

std::optional<std::pair<std::string, std::string>> keyword_claim(const std::optional<KeywordHit>& hit,
                                                                 const std::vector<CtxSpace>& spaces) {
  if (!hit) return std::nullopt;
  if (const auto* t = std::get_if<KeywordTaskHit>(&*hit)) {
    if (t->score < KEYWORD_MIN_SCORE) return std::nullopt;
    for (const auto& s : spaces)
      if (s.id == t->space_id) return std::pair{s.id, s.name};
    return std::nullopt;
  }
  const auto& sp = std::get<KeywordSpaceHit>(*hit);
  if (sp.score < KEYWORD_MIN_SCORE) return std::nullopt;
  return std::pair{sp.id, sp.name};
}


std::string app_label(std::string_view app) {
  std::string_view t = trim_unicode(app);
  if (t.empty()) return "somewhere";
  return upper_first(t);
}

std::string window_key(std::string_view app, std::string_view tab_url, std::string_view title) {
  std::string a = lower_text(app);
  std::string host = url_host(tab_url);
  if (!host.empty()) return format("{}|{}", a, host);
  std::string lowered = lower_text(title);
  std::string joined;
  for (auto w : split_words(lowered)) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(w);
  }
  return format("{}|{}", a, cut_chars(joined, WINDOW_KEY_TITLE_CHARS));
}

// ---- Viewer requests ----

ReferenceRequest viewer_reference(const ObserverContext& context) {
  ReferenceRequest r;
  for (const auto& s : context.spaces) {
    RefSpace rs{s.id, {s.name, s.key}};
    rs.texts.insert(rs.texts.end(), s.keywords.begin(), s.keywords.end());
    r.spaces.push_back(std::move(rs));
  }
  for (const auto& t : context.tasks) r.tasks.push_back(RefTask{t.space_id, t.id, t.name});
  return r;
}

JudgeRequest viewer_judge(std::string_view key, std::string_view display_title, std::string_view tab_url,
                          std::string_view ocr) {
  return JudgeRequest{std::string(key), format("{} {}", display_title, tab_url), std::string(ocr)};
}

// ---- The cascade ----

std::shared_ptr<const ContextPreparation> prepare_context(const ObserverContext& c, const ContextDigest& digest) {
  auto p = std::make_shared<ContextPreparation>();
  p->digest = digest;
  p->signature = signature_digest(c.spaces);
  p->index = std::make_shared<const PreparedContext>(c);
  p->reference = std::make_shared<const ReferenceRequest>(viewer_reference(c));
  return p;
}

const PreparedContext& RecognitionCache::prepared(const AppState& s) {
  // The sizes guard against a context edited in place after it was installed.
  if (const ContextPreparation* held = s.context_preparation.get(); held && held->index)
    if (held->index->spaces.size() == s.context.spaces.size() && held->index->tasks.size() == s.context.tasks.size())
      return *held->index;
  return prepared(s.context, s.context_generation);
}

const PreparedContext& RecognitionCache::prepared(const ObserverContext& context, uint64_t generation) {
  // The generation names a replacement; the sizes guard against a context
  // edited in place without one.
  if (!prepared_ || generation_ != generation || spaces_ != context.spaces.size() ||
      tasks_ != context.tasks.size()) {
    prepared_ = std::make_unique<PreparedContext>(context);
    generation_ = generation;
    spaces_ = context.spaces.size();
    tasks_ = context.tasks.size();
    ++preparations_;
  }
  return *prepared_;
}

std::optional<std::string> public_name(const ObserverContext& context, const ClientMatch& m) {
  for (const auto& s : context.spaces)
    if (s.id == m.space_id) return s.is_private ? std::nullopt : std::optional<std::string>(s.name);
  return std::nullopt;
}

namespace {

std::optional<ClientMatch> direct_match(const ObserverContext& ctx, const PreparedContext& p, const WindowText& w,
                                        const ScannedText& scanned, const std::string& tab_url,
                                        const std::optional<std::string>& place) {
  if (!w.own_page && !w.tool_window && !w.chat_app) {
    PreparedWindow pw = prepare_window(tab_url, place ? std::optional<std::string_view>(*place) : std::nullopt);
    if (auto g = p.best_address(pw)) {
      const auto& s = ctx.spaces[p.address_space[*g]];
      return ClientMatch{s.id, s.name, std::nullopt, MatchSource::address};
    }
  }
  // The first task, in the context's order, whose reference was found and
  // whose space is held: only the found references' tasks need a look.
  size_t first_task = p.tasks.size();
  for (uint32_t r : scanned.found_refs)
    for (uint32_t i : p.tasks_of_ref.of(r))
      if (i < first_task && p.tasks[i].space >= 0) {
        first_task = i;
        break;
      }
  if (first_task < p.tasks.size()) {
    const auto& s = ctx.spaces[static_cast<size_t>(p.tasks[first_task].space)];
    return ClientMatch{s.id, s.name, std::nullopt, MatchSource::task_ref};
  }
  std::string h = alnum_only(lower_text(url_host(tab_url)));
  if (h.size() >= NAME_MATCH_MIN_BYTES)
    if (auto i = p.space_named_in(h)) {
      const auto& s = ctx.spaces[*i];
      return ClientMatch{s.id, s.name, std::nullopt, MatchSource::name};
    }
  return std::nullopt;
}

std::optional<ClientMatch> keyword_match(const std::optional<KeywordHit>& hit, const ObserverContext& ctx) {
  if (auto k = keyword_claim(hit, ctx.spaces)) return ClientMatch{k->first, k->second, std::nullopt, MatchSource::keywords};
  return std::nullopt;
}

void feed_viewer(AppState& s, const RecognitionInput& in, const Recognition& r) REQUIRES(s.mutex) {
  if (!s.viewer_tx || !*s.viewer_tx) return;
  ViewerQueue& queue = **s.viewer_tx;
  if (s.viewer_context_generation != s.context_generation) {
    // The reference set prepared with the context; only a context installed
    // with nothing prepared has it built here.
    const ContextPreparation* held = s.context_preparation.get();
    SharedReference reference = held && held->reference
                                    ? held->reference
                                    : std::make_shared<const ReferenceRequest>(viewer_reference(s.context));
    if (queue.offer(std::move(reference)) == Offer::accepted) s.viewer_context_generation = s.context_generation;
  }
  const WindowText& w = r.text;
  if (w.own_page || w.chat_app || s.viewer_asked.contains(r.window_key)) return;
  if (in.has_verdict && in.has_verdict(r.window_key)) return;
  std::string_view ocr = (s.settings.ocr && !w.tool_window && in.ocr_head) ? std::string_view(*in.ocr_head) : "";
  if (queue.offer(viewer_judge(r.window_key, r.display_title, r.tab_url, ocr)) != Offer::accepted) return;
  if (s.viewer_asked.size() >= VIEWER_ASKED_MAX) s.viewer_asked.clear();
  s.viewer_asked.insert(r.window_key);
}

}  // namespace

namespace {

// Reads the window in front: its text and keywords, the names it goes by, its
// place, the day, and the hashes of its words.
ScannedText read_window(const AppState& s, const PreparedContext& p, const RecognitionInput& in, Recognition& r)
    REQUIRES(s.mutex) {
  const Sample& sample = *in.sample;
  LoweredWindowText lowered;
  r.text = build_window_text(sample, in.recent_tab, in.ocr_head, in.ocr_tail,
                             ScreenTextGates{s.settings.ocr, s.settings.ai, s.context.tool_windows}, &lowered);
  const WindowText& w = r.text;
  ScannedText scanned = scan_lowered(p, std::move(lowered.window_text));
  r.keywords = match_keywords(s.context, p, w.window_text, scanned);

  r.display_title = w.tab ? format("{} {}", w.tab->title, w.tab->hint) : sample.title;
  r.tab_url = w.tab ? w.tab->url : "";
  r.window_key = window_key(sample.app, r.tab_url, sample.title);
  if (!w.own_page && !w.tool_window && !w.chat_app)
    r.place = place_key(sample.app, r.tab_url, sample.title, is_browser(sample.app));
  r.today = day_text(in.now);

  // White space bounds every context of the lower-case mapping, so the full
  // text lowers piece by piece: the lowered forms made with the window text
  // are reused.
  if (!w.screen_text)
    r.hashes = hashes_of_lowered({scanned.lower});
  else
    r.hashes = hashes_of_lowered({scanned.lower, *lowered.screen_text});
  return scanned;
}

// The client of the window's place, when the place is learned and its client
// is held; whether the AI is due to confirm it today.
void find_learned(const AppState& s, const PreparedContext& p, Recognition& r) REQUIRES(s.mutex) {
  if (!r.place) return;
  auto it = s.known_places.find(*r.place);
  if (it == s.known_places.end() || !is_learned(it->second)) return;
  if (auto idx = p.space_of(it->second.space_id)) {
    const auto& sp = s.context.spaces[*idx];
    r.learned = ClientMatch{sp.id, sp.name, std::nullopt, MatchSource::learned};
    r.needs_check = it->second.checked_day != r.today;
  }
}

// The cached AI answer that still fits the window's text, if any.
const AiAnswer* fitting_answer(const AppState& s, Recognition& r, uint64_t now) REQUIRES(s.mutex) {
  auto it = s.ai_answers.find(r.window_key);
  if (it == s.ai_answers.end() || !answer_still_fits(now, r.hashes, it->second)) return nullptr;
  const AiAnswer& cached = it->second;
  r.ai_state = std::holds_alternative<AiAnswer::Client>(cached.answer)    ? "client"
               : std::holds_alternative<AiAnswer::Pending>(cached.answer) ? "pending"
                                                                           : "unclear";
  return &cached;
}

void ask_client(Recognition& r, const std::string& label, bool tool) {
  r.asks.push_back(AskAiClient{r.window_key, label, r.display_title, r.tab_url, r.text.full_text, tool, r.place});
}

// A window that a direct or learned match names: with the AI on, a learned
// place alone is confirmed once a day, a cached answer adds its task, and
// otherwise the AI is asked which task it is.
void decide_known(AppState& s, Recognition& r, const AiAnswer* cached, ClientMatch m, const std::string& label,
                  uint64_t now) REQUIRES(s.mutex) {
  const WindowText& w = r.text;
  r.match = m;
  if (!s.settings.ai) return;
  if (r.learned_only && r.needs_check && now >= s.ai_rest_until) {
    mark_place_checked(s, *r.place, r.today);
    keep_ai_answer(s, r.window_key, AiAnswer{r.hashes, std::nullopt, AiAnswer::Client{m.space_id, m.space_name}, now});
    ask_client(r, label, false);
  } else if (cached) {
    // Another client's task never lands on this client's claim.
    if (const auto* c = std::get_if<AiAnswer::Client>(&cached->answer); c && c->space_id == m.space_id)
      r.match->task = cached->task;
  } else if (now >= s.ai_rest_until && now >= s.task_rest_until) {
    keep_ai_answer(s, r.window_key, AiAnswer{r.hashes, std::nullopt, AiAnswer::Client{m.space_id, m.space_name}, now});
    const std::string& task_text = (w.tool_window && w.screen_text) ? w.window_text : w.full_text;
    r.asks.push_back(AskAiTask{r.window_key, m.space_id, label, r.display_title, r.tab_url, task_text});
  }
}

// A window that nothing names directly: its keywords, a cached AI answer, or
// a question to the AI.
void decide_unknown(AppState& s, const PreparedContext& p, Recognition& r, const AiAnswer* cached,
                    const std::string& label, uint64_t now) REQUIRES(s.mutex) {
  const WindowText& w = r.text;
  if (w.tool_window && (r.match = keyword_match(r.keywords, s.context))) {
    // a tool window named by its title
  } else if (w.tool_window && !w.screen_text) {
    // matched by its title only, never asked about
  } else if (!s.settings.ai) {
    r.match = keyword_match(r.keywords, s.context);
  } else if (cached) {
    // The name comes from the held context, so a claim always names a real
    // client; an answer naming a space we do not hold is no match.
    if (const auto* c = std::get_if<AiAnswer::Client>(&cached->answer))
      if (auto idx = p.space_of(c->space_id))
        r.match = ClientMatch{s.context.spaces[*idx].id, s.context.spaces[*idx].name, cached->task, MatchSource::ai};
  } else if (now < s.ai_rest_until) {
    r.match = keyword_match(r.keywords, s.context);
  } else {
    keep_ai_answer(s, r.window_key, AiAnswer{r.hashes, std::nullopt, AiAnswer::Pending{}, now});
    ask_client(r, label, w.tool_window && w.screen_text.has_value());
  }
}

}  // namespace

Recognition recognize(AppState& s, RecognitionCache& cache, const RecognitionInput& in) {
  Recognition r;
  const Sample& sample = *in.sample;
  const uint64_t now = in.now;
  const PreparedContext& p = cache.prepared(s);

  ScannedText scanned = read_window(s, p, in, r);
  find_learned(s, p, r);
  feed_viewer(s, in, r);
  const AiAnswer* cached = fitting_answer(s, r, now);

  const WindowText& w = r.text;
  r.direct = direct_match(s.context, p, w, scanned, r.tab_url, r.place);
  r.learned_only = !r.direct && r.learned && !w.chat_app && !w.own_page;

  const std::string label = app_label(sample.app);
  if (w.own_page) {
    // never claimed, never asked about
  } else if (w.chat_app) {
    r.match = keyword_match(match_keywords(s.context, p, sample.title), s.context);
  } else if (r.direct || r.learned) {
    decide_known(s, r, cached, r.direct ? *r.direct : *r.learned, label, now);
  } else {
    decide_unknown(s, p, r, cached, label, now);
  }

  if (r.match) {
    remember_match(s, r.match->space_id, label, sample.title, r.place);
    r.public_name = public_name(s.context, *r.match);
  }
  return r;
}

void apply_task_refusal(AppState& s, uint64_t now, std::optional<uint64_t> retry_after,
                        const std::optional<RefusalBody>& body) {
  uint64_t rest = retry_after ? std::clamp(*retry_after, TASK_REST_MIN_SECS, TASK_REST_MAX_SECS) : TASK_REST_DEFAULT_SECS;
  rest_task_questions_until(s, now + rest);
  if (body && body->ai) take_ai_standing(s, *body->ai);
}

void apply_task_refusal(App app, std::optional<uint64_t> retry_after, const std::optional<RefusalBody>& body) {
  MutexLock lock(app.state->mutex);
  apply_task_refusal(*app.state, app.clock->unix_seconds(), retry_after, body);
}

}  // namespace qv
