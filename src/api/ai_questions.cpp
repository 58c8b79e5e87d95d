#include "api/ai_questions.h"

#include <algorithm>
#include <array>

#include "base/clock.h"
#include "core/ai_answers.h"
#include "core/credentials.h"
#include "base/runtime.h"
#include "base/saturating.h"
#include "base/text_format.h"
#include "base/unicode.h"
#include "recognition/places.h"
#include "recognition/recognition.h"
#include "recognition/window_text.h"
#include "viewer/stats.h"

namespace qv {

namespace {

// A JSON string as request_body writes it. The questions are made on every
// new window, so their bodies are written directly rather than through a
// JSON tree; text that is not valid UTF-8 goes the tree's way, which
// replaces the broken bytes.
void append_json_text(std::string& out, std::string_view s) {
  if (!utf8_valid(s)) {
    out += request_body(nlohmann::json(std::string(s)));
    return;
  }
  static constexpr char HEX[] = "0123456789abcdef";
  static constexpr auto ESCAPED = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 0x20; ++c) t[c] = true;
    t['"'] = t['\\'] = true;
    return t;
  }();
  out += '"';
  size_t plain = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (!ESCAPED[c]) [[likely]] continue;
    out.append(s.substr(plain, i - plain));
    plain = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        out += "\\u00";
        out += HEX[c >> 4];
        out += HEX[c & 0xF];
    }
  }
  out.append(s.substr(plain));
  out += '"';
}

ClassifyOutcome classify(const Http& http, const Credentials& as, std::string body, bool task_question) {
  auto a = send(http, observer_post(as, "/api/observer/classify", std::move(body)));
  if (!a) return {ClassifyOutcome::Failed{}};
  if (a->status == 402 || a->status == 403 || a->status == 404)
    return {ClassifyOutcome::Refused{read_refusal(*a)}};
  if (!a->ok() || a->body_error) return {ClassifyOutcome::Failed{}};
  if (task_question) {
    auto b = parse_task_body(a->body);
    if (!b) return {ClassifyOutcome::Failed{}};
    if (!b->task_id || b->task_id->empty()) return {ClassifyOutcome::NoAnswer{}};
    return {ClassifyOutcome::Answered{.task_id = *b->task_id}};
  }
  auto b = parse_classify_body(a->body);
  if (!b) return {ClassifyOutcome::Failed{}};
  if (!b->space_id || b->space_id->empty() || !b->name) return {ClassifyOutcome::NoAnswer{}};
  return {ClassifyOutcome::Answered{.space_id = *b->space_id, .name = *b->name, .sure = b->sure}};
}

uint64_t rest_of(const Refusal& r) {
  return r.retry_after ? std::clamp(*r.retry_after, AI_REST_MIN_SECS, AI_REST_MAX_SECS) : AI_REST_DEFAULT_SECS;
}

// The task that a task answer names among the candidates, with its label.
std::optional<AiAnswer::Task> chosen_task(const ClassifyOutcome& o, const std::vector<TaskChoice>& candidates) {
  const auto* a = std::get_if<ClassifyOutcome::Answered>(&o.outcome);
  if (!a) return std::nullopt;
  auto it = std::find_if(candidates.begin(), candidates.end(), [&](const TaskChoice& t) { return t.id == a->task_id; });
  if (it == candidates.end()) return std::nullopt;
  return AiAnswer::Task{it->id, qv::format("{} {}", it->ref, it->name)};
}

}  // namespace

QuestionTexts question_texts(std::string_view app, std::string_view title, std::string_view url,
                             std::string_view text) {
  return {std::string(app), redact_screen_text(title), hide_query_secrets(url), redact_screen_text(text)};
}

std::vector<CorrectionExample> correction_examples(const Corrections& corrections) {
  std::vector<CorrectionExample> out;
  for (auto it = corrections.rbegin(); it != corrections.rend() && out.size() < CORRECTION_EXAMPLES_MAX; ++it)
    out.push_back({it->app, it->client, redact_screen_text(it->title)});
  return out;
}

std::vector<TaskChoice> task_choices(const ObserverContext& context, std::string_view space_id) {
  std::vector<TaskChoice> out;
  for (const auto& t : context.tasks) {
    if (out.size() == TASK_CHOICES_MAX) break;
    if (t.space_id == space_id) out.push_back({t.id, t.ref, t.name});
  }
  return out;
}

std::string client_question_body(const QuestionTexts& q, const std::vector<CorrectionExample>& corrections,
                                 bool tool) {
  std::string out;
  out.reserve(256 + q.text.size() + q.title.size() + q.url.size() + 128 * corrections.size());
  out += "{\"app\":";
  append_json_text(out, q.app);
  out += ",\"corrections\":[";
  for (size_t i = 0; i < corrections.size(); ++i) {
    out += i ? ",{\"app\":" : "{\"app\":";
    append_json_text(out, corrections[i].app);
    out += ",\"client\":";
    append_json_text(out, corrections[i].client);
    out += ",\"title\":";
    append_json_text(out, corrections[i].title);
    out += '}';
  }
  out += "],\"text\":";
  append_json_text(out, q.text);
  out += ",\"title\":";
  append_json_text(out, q.title);
  if (tool) out += ",\"tool\":true";
  out += ",\"url\":";
  append_json_text(out, q.url);
  out += '}';
  return out;
}

std::string task_question_body(const QuestionTexts& q, const std::vector<TaskChoice>& tasks) {
  std::string out;
  out.reserve(256 + q.text.size() + q.title.size() + q.url.size() + 64 * tasks.size());
  out += "{\"app\":";
  append_json_text(out, q.app);
  out += ",\"tasks\":[";
  for (size_t i = 0; i < tasks.size(); ++i) {
    out += i ? ",{\"id\":" : "{\"id\":";
    append_json_text(out, tasks[i].id);
    out += ",\"name\":";
    append_json_text(out, tasks[i].name);
    out += ",\"ref\":";
    append_json_text(out, tasks[i].ref);
    out += '}';
  }
  out += "],\"text\":";
  append_json_text(out, q.text);
  out += ",\"title\":";
  append_json_text(out, q.title);
  out += ",\"url\":";
  append_json_text(out, q.url);
  out += '}';
  return out;
}

ClassifyOutcome ask_client_question(const Http& http, const Credentials& as, const QuestionTexts& q,
                                    const std::vector<CorrectionExample>& corrections, bool tool) {
  return classify(http, as, client_question_body(q, corrections, tool), false);
}

ClassifyOutcome classify_task(const Http& http, const Credentials& as, const QuestionTexts& q,
                              const std::vector<TaskChoice>& tasks) {
  return classify(http, as, task_question_body(q, tasks), true);
}

void ask_ai_client(App app, const AskAiClient& ask) {
  AppState& s = *app.state;
  std::vector<CorrectionExample> corrections;
  Credentials stored;
  {
    MutexLock g(s.mutex);
    corrections = correction_examples(s.user_corrections);
    stored = credentials_of(s);
  }
  if (!stored.usable()) return;
  const std::string& server = stored.server;
  const std::string& token = stored.token;

  QuestionTexts q = question_texts(ask.app, ask.title, ask.url, ask.text);
  uint64_t id = 0;
  {
    MutexLock g(s.mutex);
    id = open_question(s, LastQuestion{0, app.clock->unix_seconds(), q.app, q.title, q.url, q.text, ask.tool,
                                       std::string(ANSWER_ASKING)});
  }

  ClassifyOutcome o = ask_client_question(*app.http, {server, token}, q, corrections, ask.tool);
  const auto* answered = std::get_if<ClassifyOutcome::Answered>(&o.outcome);
  bool no_answer = std::holds_alternative<ClassifyOutcome::NoAnswer>(o.outcome);
  std::string answer_text = answered    ? answered->name
                            : no_answer ? std::string(ANSWER_NOT_A_CLIENT)
                            : std::holds_alternative<ClassifyOutcome::Refused>(o.outcome) ? std::string(ANSWER_RESTING)
                                                                                           : std::string(ANSWER_FAILED);

  std::vector<TaskChoice> candidates;
  std::filesystem::path data_dir;
  {
    MutexLock g(s.mutex);
    uint64_t now = app.clock->unix_seconds();
    answer_question(s, id, answer_text);
    if (ask.place && (answered || no_answer)) {
      PlaceAnswer place_answer;
      if (answered) place_answer = PlaceClient{answered->space_id, answered->sure};
      teach_place(s, *ask.place, place_answer, now);
    }
    if (answered) {
      candidates = task_choices(s.context, answered->space_id);
      keep_ai_answer(s, ask.window_key,
                     AiAnswer{word_hashes(ask.text), std::nullopt, AiAnswer::Client{answered->space_id, answered->name}, now});
    } else if (no_answer) {
      keep_ai_answer(s, ask.window_key, AiAnswer{word_hashes(ask.text), std::nullopt, AiAnswer::Unclear{}, now});
    } else if (const auto* refused = std::get_if<ClassifyOutcome::Refused>(&o.outcome)) {
      forget_ai_answer(s, ask.window_key);
      rest_ai_until(s, saturating_add(now, rest_of(refused->refusal)));
      if (refused->refusal.body && refused->refusal.body->ai) take_ai_standing(s, *refused->refusal.body->ai);
    } else {
      forget_ai_answer(s, ask.window_key);
      rest_ai_until(s, saturating_add(now, AI_FAILED_REST_SECS));
    }
    data_dir = s.data_dir;
  }
  // The statistics file is written outside the state lock: a slow disk must
  // not hold up the observer tick.
  if (answered) compare_with_ai(*app.files, *app.viewer, data_dir, ask.window_key, answered->space_id);
  else if (no_answer) compare_with_ai(*app.files, *app.viewer, data_dir, ask.window_key, std::nullopt);

  if (!answered || candidates.empty() || ask.tool) return;
  {
    MutexLock g(s.mutex);
    if (app.clock->unix_seconds() < s.task_rest_until) return;
  }
  ClassifyOutcome t = classify_task(*app.http, {server, token}, q, candidates);
  if (const auto* refused = std::get_if<ClassifyOutcome::Refused>(&t.outcome)) {
    apply_task_refusal(app, refused->refusal.retry_after, refused->refusal.body);
    return;
  }
  auto task = chosen_task(t, candidates);
  if (!task) return;
  MutexLock g(s.mutex);
  add_task_to_question(s, id, task->task_label);
  attach_ai_task(s, ask.window_key, answered->space_id, std::move(*task));
}

void ask_ai_task(App app, const AskAiTask& ask) {
  AppState& s = *app.state;
  std::vector<TaskChoice> candidates;
  Credentials stored;
  {
    MutexLock g(s.mutex);
    candidates = task_choices(s.context, ask.space_id);
    stored = credentials_of(s);
  }
  if (!stored.usable() || candidates.empty()) return;
  ClassifyOutcome t = classify_task(*app.http, stored, question_texts(ask.app, ask.title, ask.url, ask.text),
                                    candidates);
  if (const auto* refused = std::get_if<ClassifyOutcome::Refused>(&t.outcome)) {
    apply_task_refusal(app, refused->refusal.retry_after, refused->refusal.body);
    return;
  }
  auto task = chosen_task(t, candidates);
  if (!task) return;
  MutexLock g(s.mutex);
  attach_ai_task(s, ask.window_key, ask.space_id, std::move(*task));
}

void spawn_ask_ai_client(App app, AskAiClient ask) {
  app.runtime->spawn([app, ask = std::move(ask)] { ask_ai_client(app, ask); });
}

void spawn_ask_ai_task(App app, AskAiTask ask) {
  app.runtime->spawn([app, ask = std::move(ask)] { ask_ai_task(app, ask); });
}

void spawn_ai_asks(App app, const std::vector<AiAsk>& asks) {
  for (const auto& ask : asks) {
    if (const auto* c = std::get_if<AskAiClient>(&ask))
      spawn_ask_ai_client(app, *c);
    else
      spawn_ask_ai_task(app, std::get<AskAiTask>(ask));
  }
}

}  // namespace qv
