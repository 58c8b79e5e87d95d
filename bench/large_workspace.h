// A large workspace for the benchmarks of recognition and of the observer
// pass: 300 spaces with 20 keywords and 5 addresses each, 3,000 open tasks,
// and a screen text of a given length; and the same scaled up.
#pragma once

#include <string>

#include "core/server_records.h"
#include "recognition/text_forms.h"

namespace qv {

// The large workspace scaled: spaces spaces with keywords keywords each, and
// tasks open tasks spread over them.
inline ObserverContext scaled_context(int spaces, int keywords, int tasks) {
  ObserverContext c;
  for (int i = 0; i < spaces; ++i) {
    CtxSpace s;
    s.id = "space-" + std::to_string(i);
    s.key = "k" + std::to_string(i) + "x";
    s.name = "Client " + std::to_string(i) + " Holdings";
    for (int k = 0; k < keywords; ++k) s.keywords.push_back("brand" + std::to_string(i) + "word" + std::to_string(k));
    for (int a = 0; a < 5; ++a) s.addresses.push_back("client" + std::to_string(i) + ".example.com/area" + std::to_string(a));
    s.never = {"not client " + std::to_string(i)};
    s.is_private = i % 7 == 0;
    c.spaces.push_back(std::move(s));
  }
  for (int t = 0; t < tasks; ++t)
    c.tasks.push_back(CtxTask{"task-" + std::to_string(t), "CL" + std::to_string(t % spaces) + "-" + std::to_string(t),
                              "Deliverable number " + std::to_string(t) + " review", "space-" + std::to_string(t % spaces)});
  return c;
}

inline ObserverContext big_context() { return scaled_context(300, 20, 3000); }

inline std::string screen_text(size_t chars) {
  const std::string words[] = {"Quarterly", "planning", "résumé", "overview", "meeting", "notes", "budget",
                               "forecast", "Ångström", "invoice", "delivery", "schedule", "password:", "hunter2"};
  std::string out;
  size_t i = 0;
  while (char_count(out) < chars) {
    out += words[i % std::size(words)];
    out += (i % 9 == 8) ? "\n" : " ";
    ++i;
  }
  return std::string(cut_chars(out, chars));
}

}  // namespace qv
