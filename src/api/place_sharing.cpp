#include "api/place_sharing.h"

#include "api/client.h"
#include "api/context.h"
#include "platform/http_status.h"
#include "base/text_format.h"
#include "recognition/places.h"

namespace qv {

nlohmann::json place_share_body(std::string_view place, std::string_view space_id) {
  nlohmann::json body = nlohmann::json::object();
  body["place"] = place;
  body["spaceId"] = space_id;
  return body;
}

Result<std::string> share_place(App app, std::string_view place) {
  AppState& s = *app.state;
  std::string server, token, space_id;
  {
    MutexLock g(s.mutex);
    auto it = s.known_places.find(std::string(place));
    if (it == s.known_places.end() || !is_learned(it->second)) return fail(std::string(PLACE_NOT_LEARNED));
    server = s.settings.server;
    token = s.settings.token;
    space_id = it->second.space_id;
  }
  if (token.empty()) return fail("Connect first.");

  auto a = send(*app.http, observer_post({server, token}, "/api/observer/place", request_body(place_share_body(place, space_id))));
  if (!a) return fail(qv::format("Could not reach the server: {}", a.error()));
  std::optional<Reply> reply;
  if (!a->body_error)
    if (auto r = parse_reply(a->body)) reply = std::move(*r);
  if (!a->ok()) {
    if (reply && reply->error) return fail(*reply->error);
    return fail(qv::format("The server answered {}.", status_text(a->status)));
  }
  std::string answer(reply && reply->already ? PLACE_ALREADY_ADDED : PLACE_ADDED);

  if (auto ctx = fetch_context(*app.http, {server, token})) {
    IncomingContext incoming(std::move(*ctx));
    MutexLock g(s.mutex);
    incoming.make_ready(s);
    // A save that changed the address or token meanwhile installed its own context.
    if (s.settings.server == server && s.settings.token == token) incoming.install(s);
  }
  return answer;
}

Result<std::string> cmd_share_place(App app, std::string place) {
  auto shared = share_place(app, place);
  if (!shared) return fail(shared.error());
  return compact_json(nlohmann::json(*shared));
}

}  // namespace qv
