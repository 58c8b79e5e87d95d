// Stands in for the AI question tasks until they are built: the questions are
// decided and their pending answers recorded by the recognition, but nothing
// is sent yet.
#include "observer/ai_asks.h"

namespace qv {

void spawn_ask_ai_client(App, AskAiClient) {}
void spawn_ask_ai_task(App, AskAiTask) {}

void spawn_ai_asks(App app, const std::vector<AiAsk>& asks) {
  for (const auto& ask : asks) {
    if (const auto* c = std::get_if<AskAiClient>(&ask))
      spawn_ask_ai_client(app, *c);
    else
      spawn_ask_ai_task(app, std::get<AskAiTask>(ask));
  }
}

}  // namespace qv
