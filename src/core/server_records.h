// The records of the server's answers: the workspace context and the small
// answer bodies, each read strictly from a whole body.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/result.h"

namespace qv {

// The user's AI allowance as the server reports it.
struct AiStanding {
  std::string state;
  double month_left = 0;  // key "monthLeft"
  std::string resets_at;  // key "resetsAt"
  std::string month_resets_at;  // key "monthResetsAt"
  bool operator==(const AiStanding&) const = default;
};

// A client space with the hints that recognise its windows.
struct CtxSpace {
  std::string id;
  std::string key;
  std::string name;
  std::vector<std::string> keywords;
  std::vector<std::string> addresses;
  std::vector<std::string> never;
  bool is_private = true;  // key "private"; a space that does not say otherwise is private
  bool operator==(const CtxSpace&) const = default;
};

// An open task of a space.
struct CtxTask {
  std::string id;
  std::string ref;
  std::string name;
  std::string space_id;  // key "spaceId"
  bool operator==(const CtxTask&) const = default;
};

// The server's context of the user's workspace.
struct ObserverContext {
  std::vector<CtxSpace> spaces;
  std::vector<CtxTask> tasks;
  std::optional<AiStanding> ai;
  bool tool_windows = false;  // key "toolWindows"
  bool operator==(const ObserverContext&) const = default;
};

struct Reply {
  bool already = false;
  std::optional<std::string> error;
};

struct Ended {
  uint32_t ended = 0;
};

struct ApiError {
  std::optional<std::string> error;
};

struct RefusalBody {
  std::optional<AiStanding> ai;
};

struct ClassifyBody {
  std::optional<std::string> space_id;  // key "spaceId"
  std::optional<std::string> name;
  std::optional<double> sure;
};

struct TaskBody {
  std::optional<std::string> task_id;  // key "taskId"
};

struct Versions {
  std::string desktop;
  std::string extension;
  std::string extension_url;  // key "extensionUrl"
  bool operator==(const Versions&) const = default;
};

Result<ObserverContext> parse_observer_context(std::string_view body);
Result<Reply> parse_reply(std::string_view body);
Result<Ended> parse_ended(std::string_view body);
Result<ApiError> parse_api_error(std::string_view body);
Result<RefusalBody> parse_refusal_body(std::string_view body);
Result<ClassifyBody> parse_classify_body(std::string_view body);
Result<TaskBody> parse_task_body(std::string_view body);
Result<Versions> parse_versions(std::string_view body);

}  // namespace qv

namespace qv::json {

template <>
struct Record<AiStanding> {
  static constexpr std::string_view name = "struct AiStanding";
  static constexpr std::array fields{
      field<&AiStanding::state>("state", Presence::defaulted),
      field<&AiStanding::month_left>("monthLeft", Presence::defaulted),
      field<&AiStanding::resets_at>("resetsAt", Presence::defaulted),
      field<&AiStanding::month_resets_at>("monthResetsAt", Presence::defaulted),
  };
};

template <>
struct Record<CtxSpace> {
  static constexpr std::string_view name = "struct CtxSpace";
  static constexpr std::array fields{
      field<&CtxSpace::id>("id"),
      field<&CtxSpace::key>("key"),
      field<&CtxSpace::name>("name"),
      field<&CtxSpace::keywords>("keywords", Presence::defaulted),
      field<&CtxSpace::addresses>("addresses", Presence::defaulted),
      field<&CtxSpace::never>("never", Presence::defaulted),
      field<&CtxSpace::is_private>("private", Presence::defaulted),
  };
};

template <>
struct Record<CtxTask> {
  static constexpr std::string_view name = "struct CtxTask";
  static constexpr std::array fields{
      field<&CtxTask::id>("id"),
      field<&CtxTask::ref>("ref"),
      field<&CtxTask::name>("name"),
      field<&CtxTask::space_id>("spaceId"),
  };
};

template <>
struct Record<ObserverContext> {
  static constexpr std::string_view name = "struct ObserverContext";
  static constexpr std::array fields{
      field<&ObserverContext::spaces>("spaces"),
      field<&ObserverContext::tasks>("tasks"),
      field<&ObserverContext::ai>("ai", Presence::defaulted),
      field<&ObserverContext::tool_windows>("toolWindows", Presence::defaulted),
  };
};

template <>
struct Record<Reply> {
  static constexpr std::string_view name = "struct Reply";
  static constexpr std::array fields{
      field<&Reply::already>("already", Presence::defaulted),
      field<&Reply::error>("error", Presence::defaulted),
  };
};

template <>
struct Record<Ended> {
  static constexpr std::string_view name = "struct Ended";
  static constexpr std::array fields{field<&Ended::ended>("ended")};
};

template <>
struct Record<ApiError> {
  static constexpr std::string_view name = "struct ApiError";
  static constexpr std::array fields{field<&ApiError::error>("error", Presence::object_optional)};
};

template <>
struct Record<RefusalBody> {
  static constexpr std::string_view name = "struct RefusalBody";
  static constexpr std::array fields{field<&RefusalBody::ai>("ai", Presence::defaulted)};
};

template <>
struct Record<ClassifyBody> {
  static constexpr std::string_view name = "struct ClassifyBody";
  static constexpr std::array fields{
      field<&ClassifyBody::space_id>("spaceId", Presence::object_optional),
      field<&ClassifyBody::name>("name", Presence::defaulted),
      field<&ClassifyBody::sure>("sure", Presence::defaulted),
  };
};

template <>
struct Record<TaskBody> {
  static constexpr std::string_view name = "struct TaskBody";
  static constexpr std::array fields{field<&TaskBody::task_id>("taskId", Presence::object_optional)};
};

template <>
struct Record<Versions> {
  static constexpr std::string_view name = "struct Versions";
  static constexpr std::array fields{
      field<&Versions::desktop>("desktop"),
      field<&Versions::extension>("extension"),
      field<&Versions::extension_url>("extensionUrl"),
  };
};

}  // namespace qv::json
