// The AI's answers about windows and the questions put to it. These are the
// only writers of AppState's ai_answers, last_question, question_seq,
// ai_rest_until and task_rest_until: the pass marks what it asks, the question
// tasks bring the answers and the rests, a new context or a switch clears
// them. The caller holds the state lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/thread_annotations.h"
#include "core/app_state.h"

namespace qv {

// An answer is dropped once it is this old (one second past the time it
// still counts, recognition/answers.h).
inline constexpr uint64_t AI_ANSWER_DROP_SECS = 14'401;

// The window's answer from now on: the AI's own, or the pass's mark of a
// question on its way (pending, or the client it expects to be confirmed).
void keep_ai_answer(AppState& s, const std::string& window_key, AiAnswer answer) REQUIRES(s.mutex);
void forget_ai_answer(AppState& s, const std::string& window_key) REQUIRES(s.mutex);
// Writes the task into the window's answer only while that answer still
// names the client whose tasks were asked about.
void attach_ai_task(AppState& s, const std::string& window_key, std::string_view space_id, AiAnswer::Task task)
    REQUIRES(s.mutex);
// Drops the answers of AI_ANSWER_DROP_SECS or more.
void drop_old_ai_answers(AppState& s, uint64_t now) REQUIRES(s.mutex);
// A context whose hints changed makes every answer stale.
void forget_ai_answers(AppState& s) REQUIRES(s.mutex);

// No question to the AI, or none about tasks, before these times; switching
// the AI on ends both rests.
void rest_ai_until(AppState& s, uint64_t until) REQUIRES(s.mutex);
void rest_task_questions_until(AppState& s, uint64_t until) REQUIRES(s.mutex);
void end_ai_rests(AppState& s) REQUIRES(s.mutex);

// The question shown in the panel: a new one gets the next number, which its
// answer names, so that an answer to an older question changes nothing.
uint64_t open_question(AppState& s, LastQuestion q) REQUIRES(s.mutex);
void answer_question(AppState& s, uint64_t id, std::string answer) REQUIRES(s.mutex);
// Adds the task an answer named to the client answer shown.
void add_task_to_question(AppState& s, uint64_t id, std::string_view task_label) REQUIRES(s.mutex);

}  // namespace qv
