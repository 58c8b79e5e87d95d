#include "core/ai_answers.h"

#include <utility>

#include "base/clock.h"
#include "base/text_format.h"

namespace qv {

void keep_ai_answer(AppState& s, const std::string& window_key, AiAnswer answer) {
  s.ai_answers[window_key] = std::move(answer);
}

void forget_ai_answer(AppState& s, const std::string& window_key) { s.ai_answers.erase(window_key); }

void attach_ai_task(AppState& s, const std::string& window_key, std::string_view space_id, AiAnswer::Task task) {
  auto it = s.ai_answers.find(window_key);
  if (it == s.ai_answers.end()) return;
  const auto* client = std::get_if<AiAnswer::Client>(&it->second.answer);
  if (client && client->space_id == space_id) it->second.task = std::move(task);
}

void drop_old_ai_answers(AppState& s, uint64_t now) {
  std::erase_if(s.ai_answers, [now](const auto& kv) { return time_since(now, kv.second.at) >= AI_ANSWER_DROP_SECS; });
}

void forget_ai_answers(AppState& s) { s.ai_answers.clear(); }

void rest_ai_until(AppState& s, uint64_t until) { s.ai_rest_until = until; }
void rest_task_questions_until(AppState& s, uint64_t until) { s.task_rest_until = until; }
void end_ai_rests(AppState& s) {
  s.ai_rest_until = 0;
  s.task_rest_until = 0;
}

uint64_t open_question(AppState& s, LastQuestion q) {
  q.id = ++s.question_seq;
  s.last_question = std::move(q);
  return s.last_question->id;
}

void answer_question(AppState& s, uint64_t id, std::string answer) {
  if (s.last_question && s.last_question->id == id) s.last_question->answer = std::move(answer);
}

void add_task_to_question(AppState& s, uint64_t id, std::string_view task_label) {
  if (s.last_question && s.last_question->id == id)
    s.last_question->answer = qv::format("{} \u00B7 {}", s.last_question->answer, task_label);
}

}  // namespace qv
