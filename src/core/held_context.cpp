#include "core/held_context.h"

#include <algorithm>

#include "core/app_state.h"

namespace qv {

namespace {
std::string join(const std::vector<std::string>& v, char sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out.push_back(sep);
    out += v[i];
  }
  return out;
}
}  // namespace

std::string context_signature(const std::vector<CtxSpace>& spaces) {
  std::vector<std::string> pieces;
  pieces.reserve(spaces.size());
  for (const auto& s : spaces)
    pieces.push_back(s.id + ":" + join(s.keywords, ',') + "|" + join(s.addresses, '\n') + "|" + join(s.never, ','));
  std::sort(pieces.begin(), pieces.end());
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out.push_back(';');
    out += pieces[i];
  }
  return out;
}

void replace_context(AppState& s, ObserverContext next) {
  if (!s.context.spaces.empty() && context_signature(s.context.spaces) != context_signature(next.spaces))
    s.ai_answers.clear();
  s.context = std::move(next);
  ++s.context_generation;
}

}  // namespace qv
