// The AI questions that a pass decided to ask, as data: the tick hands them to
// the question tasks once it has decided (spawning never waits).
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/app.h"

namespace qv {

// Which client is this window? (text may end with screen text)
struct AskAiClient {
  std::string window_key;
  std::string app;    // the app label
  std::string title;  // the display title
  std::string url;    // the tab address, empty without a fresh tab report
  std::string text;   // the full text
  bool tool = false;
  std::optional<std::string> place;
  bool operator==(const AskAiClient&) const = default;
};

// Which task of this (already recognised) client is this window?
struct AskAiTask {
  std::string window_key;
  std::string space_id;
  std::string app;
  std::string title;
  std::string url;
  std::string text;
  bool operator==(const AskAiTask&) const = default;
};

using AiAsk = std::variant<AskAiClient, AskAiTask>;

// Each starts its question task and returns at once.
void spawn_ask_ai_client(App app, AskAiClient ask);
void spawn_ask_ai_task(App app, AskAiTask ask);
// Spawns every ask in order.
void spawn_ai_asks(App app, const std::vector<AiAsk>& asks);

}  // namespace qv
