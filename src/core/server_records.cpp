#include "core/server_records.h"

namespace qv {

Result<ObserverContext> parse_observer_context(std::string_view body) { return json::parse<ObserverContext>(body); }
Result<Reply> parse_reply(std::string_view body) { return json::parse<Reply>(body); }
Result<Ended> parse_ended(std::string_view body) { return json::parse<Ended>(body); }
Result<ApiError> parse_api_error(std::string_view body) { return json::parse<ApiError>(body); }
Result<RefusalBody> parse_refusal_body(std::string_view body) { return json::parse<RefusalBody>(body); }
Result<ClassifyBody> parse_classify_body(std::string_view body) { return json::parse<ClassifyBody>(body); }
Result<TaskBody> parse_task_body(std::string_view body) { return json::parse<TaskBody>(body); }
Result<Versions> parse_versions(std::string_view body) { return json::parse<Versions>(body); }

}  // namespace qv
