// The spawns of the questions a pass decided; the question tasks themselves
// live with the server client (api/ai_questions).
#include "api/ai_questions.h"

namespace qv {

void spawn_ai_asks(App app, const std::vector<AiAsk>& asks) {
  for (const auto& ask : asks) {
    if (const auto* c = std::get_if<AskAiClient>(&ask))
      spawn_ask_ai_client(app, *c);
    else
      spawn_ask_ai_task(app, std::get<AskAiTask>(ask));
  }
}

}  // namespace qv
