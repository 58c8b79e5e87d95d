// Judging windows: the reference of spaces and tasks, the query texts of a
// window, and the decision by cosine scores. The verdicts are kept by
// viewer/outputs.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/server_records.h"
#include "base/unicode.h"
#include "core/viewer_queue.h"

namespace qv {

struct ViewerModel;

inline constexpr size_t MIN_REFERENCE_TEXT_BYTES = 2;
inline constexpr size_t QUERY_CHUNK_CHARS = 900;
inline constexpr size_t MAX_QUERY_TEXTS = 6;
inline constexpr size_t MIN_OCR_CHUNK_BYTES = 20;
inline constexpr float SPACE_ACCEPT_SCORE = 0.45f;
inline constexpr float SPACE_ACCEPT_MARGIN = 0.08f;
inline constexpr float TASK_ACCEPT_SCORE = 0.5f;
inline constexpr size_t VERDICT_CACHE_LIMIT = 400;

using Vector = std::vector<float>;

struct SpaceVector {
  std::string space_id;
  Vector vector;
};

struct TaskVector {
  std::string space_id;
  std::string task_id;
  Vector vector;
};

struct ViewerReference {
  std::vector<SpaceVector> spaces;
  std::vector<TaskVector> tasks;
};

struct ViewerVerdict {
  std::optional<std::string> space_id;
  std::optional<std::string> task_id;
  float score = 0;
  float margin = 0;
  float task_score = 0;
  bool operator==(const ViewerVerdict&) const = default;
};

std::vector<RefSpace> reference_spaces(const std::vector<CtxSpace>& spaces);
std::vector<RefTask> reference_tasks(const std::vector<CtxTask>& tasks);

// The texts whose trimmed length is at least MIN_REFERENCE_TEXT_BYTES, untrimmed.
std::vector<std::string> nonblank_texts(const std::vector<std::string>& texts);

// The embedder is a parameter so that the decision can be tested without a model.
using EmbedFn = Result<std::vector<Vector>> (*)(void* ctx, const std::vector<std::string>& texts);
Result<ViewerReference> build_reference(const ViewerModel& model, const std::vector<RefSpace>& spaces,
                                        const std::vector<RefTask>& tasks);
Result<ViewerReference> build_reference_with(EmbedFn embed, void* ctx, const std::vector<RefSpace>& spaces,
                                             const std::vector<RefTask>& tasks);

std::vector<std::string> query_texts(std::string_view text, std::string_view ocr);

ViewerVerdict judge_window(const ViewerReference& ref, const std::vector<Vector>& queries);

}  // namespace qv
