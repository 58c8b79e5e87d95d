#include "viewer/judge.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "viewer/bert.h"
#include "base/unicode.h"

namespace qv {

std::vector<RefSpace> reference_spaces(const std::vector<CtxSpace>& spaces) {
  std::vector<RefSpace> out;
  out.reserve(spaces.size());
  for (const auto& s : spaces) {
    RefSpace r{s.id, {s.name, s.key}};
    r.texts.insert(r.texts.end(), s.keywords.begin(), s.keywords.end());
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<RefTask> reference_tasks(const std::vector<CtxTask>& tasks) {
  std::vector<RefTask> out;
  out.reserve(tasks.size());
  for (const auto& t : tasks) out.push_back({t.space_id, t.id, t.name});
  return out;
}

std::vector<std::string> nonblank_texts(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const auto& t : texts)
    if (trim_unicode(t).size() >= MIN_REFERENCE_TEXT_BYTES) out.push_back(t);
  return out;
}

namespace {

Result<std::vector<Vector>> embed_with_model(void* ctx, const std::vector<std::string>& texts) {
  return embed_texts(*static_cast<const ViewerModel*>(ctx), texts);
}

}  // namespace

Result<ViewerReference> build_reference(const ViewerModel& model, const std::vector<RefSpace>& spaces,
                                        const std::vector<RefTask>& tasks) {
  return build_reference_with(embed_with_model, const_cast<ViewerModel*>(&model), spaces, tasks);
}

Result<ViewerReference> build_reference_with(EmbedFn embed, void* ctx, const std::vector<RefSpace>& spaces,
                                             const std::vector<RefTask>& tasks) {
  ViewerReference ref;
  for (const auto& space : spaces) {
    auto texts = nonblank_texts(space.texts);
    if (texts.empty()) continue;
    auto vectors = embed(ctx, texts);
    if (!vectors) return fail(vectors.error());
    for (auto& v : *vectors) ref.spaces.push_back({space.space_id, std::move(v)});
  }
  if (!tasks.empty()) {
    std::vector<std::string> names;
    names.reserve(tasks.size());
    for (const auto& t : tasks) names.push_back(t.name);
    auto vectors = embed(ctx, names);
    if (!vectors) return fail(vectors.error());
    // An embedder that answers fewer vectors than texts would otherwise leave
    // tasks without one; pair only what is there.
    size_t n = std::min(tasks.size(), vectors->size());
    for (size_t i = 0; i < n; ++i)
      ref.tasks.push_back({tasks[i].space_id, tasks[i].task_id, std::move((*vectors)[i])});
  }
  return ref;
}

std::vector<std::string> query_texts(std::string_view text, std::string_view ocr) {
  std::vector<std::string> out;
  std::string_view window = trim_unicode(text);
  if (!window.empty()) out.emplace_back(cut_chars(window, QUERY_CHUNK_CHARS));
  size_t pos = 0;
  while (pos < ocr.size() && out.size() < MAX_QUERY_TEXTS) {
    std::string_view piece = cut_chars(ocr.substr(pos), QUERY_CHUNK_CHARS);
    pos += piece.size();
    if (piece.empty()) break;  // cannot happen with a non-empty rest; guards the loop
    if (trim_unicode(piece).size() >= MIN_OCR_CHUNK_BYTES) out.emplace_back(piece);
  }
  return out;
}

namespace {

constexpr float LOWEST = std::numeric_limits<float>::lowest();

// The best match of one reference vector among the query vectors. The dot
// product runs in component order in f32 so that results are reproducible.
float best_match(const Vector& ref, const std::vector<Vector>& queries) {
  float best = LOWEST;
  for (const auto& q : queries) {
    size_t n = std::min(ref.size(), q.size());
    float dot = 0.0f;
    for (size_t i = 0; i < n; ++i) dot += ref[i] * q[i];
    if (std::isnan(dot)) continue;
    if (dot > best) best = dot;
  }
  return best;
}

}  // namespace

ViewerVerdict judge_window(const ViewerReference& ref, const std::vector<Vector>& queries) {
  if (ref.spaces.empty()) return {};
  // Best score per space, spaces in the order they first appear.
  std::vector<std::pair<const std::string*, float>> scores;
  for (const auto& sv : ref.spaces) {
    float s = best_match(sv.vector, queries);
    auto it = std::find_if(scores.begin(), scores.end(), [&](auto& p) { return *p.first == sv.space_id; });
    if (it == scores.end())
      scores.push_back({&sv.space_id, s});
    else if (s > it->second)
      it->second = s;
  }
  std::stable_sort(scores.begin(), scores.end(), [](auto& a, auto& b) { return a.second > b.second; });
  ViewerVerdict v;
  v.score = scores[0].second;
  float runner_up = scores.size() > 1 ? scores[1].second : 0.0f;
  v.margin = v.score - runner_up;
  if (!(v.score >= SPACE_ACCEPT_SCORE && v.margin >= SPACE_ACCEPT_MARGIN)) return v;
  const std::string& space = *scores[0].first;
  v.space_id = space;
  const TaskVector* best_task = nullptr;
  float best_task_score = LOWEST;
  for (const auto& tv : ref.tasks) {
    if (tv.space_id != space) continue;
    float s = best_match(tv.vector, queries);
    if (!best_task || s >= best_task_score) {  // the later of equal scores wins
      best_task = &tv;
      best_task_score = s;
    }
  }
  if (best_task && best_task_score >= TASK_ACCEPT_SCORE) {
    v.task_id = best_task->task_id;
    v.task_score = best_task_score;
  }
  return v;
}

}  // namespace qv
