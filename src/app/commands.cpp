#include "app/commands.h"

#include <optional>
#include <vector>

#include "app/switches.h"
#include "app/window_events.h"
#include "core/payloads.h"
#include "core/runtime.h"
#include "core/modules.h"
#include "core/text_format.h"
#include "core/url.h"

namespace qv {

namespace {

using json = nlohmann::json;

std::string kind_of(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return qv::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case json::value_t::string: return "a string";
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    default: return "a number";
  }
}

// Reads the arguments of one call; the first failure is the shell's
// argument error, and the command then does nothing.
class Args {
 public:
  explicit Args(const CommandCall& c) : call_(c) {}

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

  bool boolean(std::string_view key) {
    const json* v = need(key);
    if (!v) return false;
    if (!v->is_boolean()) return mistyped(key, *v, "a boolean"), false;
    return v->get<bool>();
  }
  std::string text(std::string_view key) {
    const json* v = need(key);
    if (!v) return {};
    if (!v->is_string()) return mistyped(key, *v, "a string"), std::string{};
    return v->get<std::string>();
  }
  // Absent and null both read as none.
  std::optional<std::string> optional_text(std::string_view key) {
    const json* v = find(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) return mistyped(key, *v, "a string"), std::nullopt;
    return v->get<std::string>();
  }
  json text_list(std::string_view key) {
    const json* v = need(key);
    if (!v) return json::array();
    if (!v->is_array()) return mistyped(key, *v, "a sequence"), json::array();
    for (const auto& x : *v)
      if (!x.is_string()) return mistyped(key, x, "a string"), json::array();
    return *v;
  }
  // An object of text to text; absent and null read as null.
  json optional_text_map(std::string_view key) {
    const json* v = find(key);
    if (!v || v->is_null()) return nullptr;
    if (!v->is_object()) return mistyped(key, *v, "a map"), json(nullptr);
    for (const auto& [k, x] : v->items())
      if (!x.is_string()) return mistyped(key, x, "a string"), json(nullptr);
    return *v;
  }

 private:
  const json* find(std::string_view key) const {
    if (!call_.args.is_object()) return nullptr;
    auto it = call_.args.find(std::string(key));
    return it == call_.args.end() ? nullptr : &*it;
  }
  const json* need(std::string_view key) {
    if (error_) return nullptr;
    const json* v = find(key);
    if (!v) {
      error_ = qv::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, call_.name,
                          call_.name, key);
    }
    return v;
  }
  void mistyped(std::string_view key, const json& v, std::string_view expected) {
    if (error_) return;
    error_ = qv::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key, call_.name,
                        kind_of(v), expected);
  }

  const CommandCall& call_;
  std::optional<std::string> error_;
};

std::string reply_bool(bool v) { return v ? "true" : "false"; }

Result<std::string> from_bool(const Result<bool>& r) {
  if (!r) return fail(r.error());
  return reply_bool(*r);
}

Result<std::string> open_bridge_download(App app) {
  std::string address = LATEST_VERSIONS.with([](const std::optional<Versions>& v) {
    return v ? v->extension_url : qv::format("{}/download", DEFAULT_SERVER);
  });
  // The address may come from the server's answer: only a web address over
  // https reaches the system opener, never a file, a program or a scheme
  // handler.
  if (!is_https_address(address)) return fail("The extension's download address is not a secure web address.");
  if (auto s = app.shell->open_url(address); !s) return fail(s.error());
  return std::string("null");
}

// Runs the asynchronous command body on the task runtime.
template <class F>
void run_task(F&& body) {
  spawn(std::forward<F>(body));
}

}  // namespace

bool invoke_handler(App app, CommandCall call) {
  const std::string& n = call.name;
  Args a(call);
  auto answer = [&](Result<std::string> r) { call.reply(std::move(r)); };
  auto refuse_args = [&] { answer(fail(a.error())); };

  if (n == "get_state") {
    LiveViews live = live_views(app);
    std::string json;
    {
      std::lock_guard g(app.state->mutex);
      json = panel_state_json(*app.state, live, call.window);
    }
    answer(std::move(json));
  } else if (n == "set_observing" || n == "set_ocr" || n == "set_ai" || n == "set_auto") {
    bool on = a.boolean("on");
    if (!a.ok()) return refuse_args(), true;
    if (n == "set_observing") answer(from_bool(apply_observing(app, call.window, on)));
    else if (n == "set_ocr") answer(from_bool(apply_ocr(app, call.window, on)));
    else if (n == "set_ai") answer(from_bool(apply_ai(app, call.window, on)));
    else answer(from_bool(set_auto(app, on)));
  } else if (n == "dismiss_suggestion" || n == "stop_claim" || n == "undo_claim") {
    std::string identity = a.text("identity");
    if (!a.ok()) return refuse_args(), true;
    if (n == "dismiss_suggestion") answer(app.modules->cmd_dismiss_suggestion(app, std::move(identity)));
    else if (n == "stop_claim") answer(app.modules->cmd_stop_claim(app, std::move(identity)));
    else answer(app.modules->cmd_undo_claim(app, std::move(identity)));
  } else if (n == "get_recap") {
    std::optional<std::string> day = a.optional_text("day");
    if (!a.ok()) return refuse_args(), true;
    answer(app.modules->cmd_get_recap(app, std::move(day)));
  } else if (n == "space_tasks") {
    std::string space_id = a.text("spaceId");
    if (!a.ok()) return refuse_args(), true;
    answer(app.modules->cmd_space_tasks(app, std::move(space_id)));
  } else if (n == "context_spaces") {
    answer(app.modules->cmd_context_spaces(app));
  } else if (n == "learned_places") {
    answer(app.modules->cmd_learned_places(app));
  } else if (n == "forget_place") {
    std::string place = a.text("place");
    if (!a.ok()) return refuse_args(), true;
    answer(app.modules->cmd_forget_place(app, std::move(place)));
  } else if (n == "accept_suggestion") {
    std::string identity = a.text("identity");
    (void)a.text("kind");
    (void)a.text("target");
    (void)a.text("label");
    if (!a.ok()) return refuse_args(), true;
    run_task([app, identity = std::move(identity), reply = std::move(call.reply)]() mutable {
      app.modules->cmd_accept_suggestion(app, std::move(identity), std::move(reply));
    });
  } else if (n == "file_day") {
    nlohmann::ordered_json args = nlohmann::ordered_json::object();
    args["dismissed"] = a.text_list("dismissed");
    args["picks"] = a.optional_text_map("picks");
    args["clients"] = a.optional_text_map("clients");
    std::optional<std::string> day = a.optional_text("day");
    args["day"] = day ? nlohmann::ordered_json(*day) : nlohmann::ordered_json(nullptr);
    if (!a.ok()) return refuse_args(), true;
    run_task([app, text = compact_json(args),
              reply = std::move(call.reply)]() mutable { app.modules->cmd_file_day(app, std::move(text), std::move(reply)); });
  } else if (n == "recap_create_task") {
    std::string space_id = a.text("spaceId");
    std::string name = a.text("name");
    if (!a.ok()) return refuse_args(), true;
    run_task([app, space_id = std::move(space_id), name = std::move(name), reply = std::move(call.reply)]() mutable {
      app.modules->cmd_recap_create_task(app, std::move(space_id), std::move(name), std::move(reply));
    });
  } else if (n == "sync_context") {
    run_task([app, window = call.window, reply = std::move(call.reply)]() mutable {
      app.modules->cmd_sync_context(app, std::move(window), std::move(reply));
    });
  } else if (n == "share_place") {
    std::string place = a.text("place");
    if (!a.ok()) return refuse_args(), true;
    run_task([app, place = std::move(place), reply = std::move(call.reply)]() mutable {
      app.modules->cmd_share_place(app, std::move(place), std::move(reply));
    });
  } else if (n == "save_settings") {
    std::string server = a.text("server");
    std::string token = a.text("token");
    if (!a.ok()) return refuse_args(), true;
    run_task([app, server = std::move(server), token = std::move(token), window = call.window,
              reply = std::move(call.reply)]() mutable {
      app.modules->cmd_save_settings(app, std::move(server), std::move(token), std::move(window), std::move(reply));
    });
  } else if (n == "check_update") {
    run_task([app, reply = std::move(call.reply)]() mutable { app.modules->cmd_check_update(app, std::move(reply)); });
  } else if (n == "install_update") {
    run_task([app, reply = std::move(call.reply)]() mutable { app.modules->cmd_install_update(app, std::move(reply)); });
  } else if (n == "open_observer_panel") {
    show_and_focus(app, OBSERVER_WINDOW);
    answer(std::string("null"));
  } else if (n == "request_permission") {
    std::string kind = a.text("kind");
    if (!a.ok()) return refuse_args(), true;
    auto r = request_permission(call.window, kind);
    if (r) answer(compact_of(*r));
    else answer(fail(r.error()));
  } else if (n == "grant_remote_consent") {
    std::string kind = a.text("kind");
    if (!a.ok()) return refuse_args(), true;
    answer(from_bool(grant_remote_consent(app, call.window, kind)));
  } else if (n == "open_bridge_download") {
    answer(open_bridge_download(app));
  } else {
    return false;
  }
  return true;
}

}  // namespace qv
