// The questions put to the server's AI about the window in front: which
// client it belongs to, and which of that client's open tasks. The tasks
// report back only through the application state: the AI answers, the
// learned places, the rest times, the held AI standing, the last question,
// and the viewer's agreement statistics.
//
// Nothing secret leaves with a question: the title, the window text and the
// titles of the correction examples go through the screen-text redaction,
// and the address loses the values of its secret-looking query parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "api/client.h"
#include "core/app.h"
#include "core/credentials.h"
#include "recognition/ai_asks.h"

namespace qv {

// Each starts its question task and returns at once (spawning never waits).
void spawn_ask_ai_client(App app, AskAiClient ask);
void spawn_ask_ai_task(App app, AskAiTask ask);
// Spawns every ask in order.
void spawn_ai_asks(App app, const std::vector<AiAsk>& asks);

inline constexpr size_t CORRECTION_EXAMPLES_MAX = 10;
inline constexpr size_t TASK_CHOICES_MAX = 100;
inline constexpr uint64_t AI_REST_DEFAULT_SECS = 600;
inline constexpr uint64_t AI_REST_MIN_SECS = 60;
inline constexpr uint64_t AI_REST_MAX_SECS = 93'600;
inline constexpr uint64_t AI_FAILED_REST_SECS = 45;

inline constexpr std::string_view ANSWER_ASKING = "asking";
inline constexpr std::string_view ANSWER_NOT_A_CLIENT = "not a client";
inline constexpr std::string_view ANSWER_RESTING = "not answered: the AI is resting";
inline constexpr std::string_view ANSWER_FAILED = "no answer this time (network or server)";

struct CorrectionExample {
  std::string app;
  std::string client;
  std::string title;
  bool operator==(const CorrectionExample&) const = default;
};

struct TaskChoice {
  std::string id;
  std::string ref;
  std::string name;
  bool operator==(const TaskChoice&) const = default;
};

// What one question came to.
struct ClassifyOutcome {
  struct Answered {
    std::string space_id;  // the client question's answer
    std::string name;
    std::optional<double> sure;
    std::string task_id;  // the task question's answer
  };
  struct NoAnswer {};
  struct Refused {
    Refusal refusal;
  };
  struct Failed {};
  std::variant<Answered, NoAnswer, Refused, Failed> outcome;
};

// The four texts of a window as a question sends them, secrets hidden.
struct QuestionTexts {
  std::string app;
  std::string title;
  std::string url;
  std::string text;
};
QuestionTexts question_texts(std::string_view app, std::string_view title, std::string_view url,
                             std::string_view text);

// The newest corrections first, at most CORRECTION_EXAMPLES_MAX, titles redacted.
std::vector<CorrectionExample> correction_examples(const Corrections& corrections);
// The space's open tasks in the context's order, at most TASK_CHOICES_MAX.
std::vector<TaskChoice> task_choices(const ObserverContext& context, std::string_view space_id);

// The request bodies, compact with their keys in byte order, as request_body
// would write them.
std::string client_question_body(const QuestionTexts& q, const std::vector<CorrectionExample>& corrections,
                                 bool tool);
std::string task_question_body(const QuestionTexts& q, const std::vector<TaskChoice>& tasks);

// The two calls to "/api/observer/classify".
ClassifyOutcome ask_client_question(const Http& http, const Credentials& as, const QuestionTexts& q,
                                    const std::vector<CorrectionExample>& corrections, bool tool);
ClassifyOutcome classify_task(const Http& http, const Credentials& as, const QuestionTexts& q,
                              const std::vector<TaskChoice>& tasks);

// The task bodies, run on the calling thread (the spawn_* services spawn them).
void ask_ai_client(App app, const AskAiClient& ask) EXCLUDES(app.state->mutex);
void ask_ai_task(App app, const AskAiTask& ask) EXCLUDES(app.state->mutex);

}  // namespace qv
