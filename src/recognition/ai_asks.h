// The AI questions that a pass decided to ask, as data: the tick hands them to
// the question tasks (api/ai_questions.h) once it has decided.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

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

}  // namespace qv
