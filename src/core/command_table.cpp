#include "core/command_table.h"

#include "base/runtime.h"
#include "base/text_format.h"

namespace qv {

namespace {

using Json = nlohmann::json;

std::string kind_of(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return qv::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "a number";
  }
}

}  // namespace

const Json* CommandArgs::find(std::string_view key) const {
  if (!call_.args.is_object()) return nullptr;
  auto it = call_.args.find(std::string(key));
  return it == call_.args.end() ? nullptr : &*it;
}

const Json* CommandArgs::need(std::string_view key) {
  if (error_) return nullptr;
  const Json* v = find(key);
  if (!v) {
    error_ = qv::format("invalid args `{}` for command `{}`: command {} missing required key {}", key, call_.name,
                        call_.name, key);
  }
  return v;
}

void CommandArgs::mistyped(std::string_view key, const Json& v, std::string_view expected) {
  if (error_) return;
  error_ = qv::format("invalid args `{}` for command `{}`: invalid type: {}, expected {}", key, call_.name, kind_of(v),
                      expected);
}

bool CommandArgs::boolean(std::string_view key) {
  const Json* v = need(key);
  if (!v) return false;
  if (!v->is_boolean()) return mistyped(key, *v, "a boolean"), false;
  return v->get<bool>();
}

std::string CommandArgs::text(std::string_view key) {
  const Json* v = need(key);
  if (!v) return {};
  if (!v->is_string()) return mistyped(key, *v, "a string"), std::string{};
  return v->get<std::string>();
}

std::optional<std::string> CommandArgs::optional_text(std::string_view key) {
  if (error_) return std::nullopt;
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_string()) return mistyped(key, *v, "a string"), std::nullopt;
  return v->get<std::string>();
}

std::vector<std::string> CommandArgs::text_list(std::string_view key) {
  const Json* v = need(key);
  if (!v) return {};
  if (!v->is_array()) return mistyped(key, *v, "a sequence"), std::vector<std::string>{};
  std::vector<std::string> out;
  for (const auto& x : *v) {
    if (!x.is_string()) return mistyped(key, x, "a string"), std::vector<std::string>{};
    out.push_back(x.get<std::string>());
  }
  return out;
}

std::optional<TextMap> CommandArgs::optional_text_map(std::string_view key) {
  if (error_) return std::nullopt;
  const Json* v = find(key);
  if (!v || v->is_null()) return std::nullopt;
  if (!v->is_object()) return mistyped(key, *v, "a map"), std::nullopt;
  TextMap out;
  for (const auto& [k, x] : v->items()) {
    if (!x.is_string()) return mistyped(key, x, "a string"), std::nullopt;
    out.emplace(k, x.get<std::string>());
  }
  return out;
}

const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name) {
  for (const auto& e : table)
    if (e.name == name) return &e;
  return nullptr;
}

bool dispatch_command(std::span<const CommandEntry> table, App app, CommandCall call) {
  const CommandEntry* entry = find_command(table, call.name);
  if (!entry) return false;
  auto bound = entry->bind(app, call, entry->keys);
  if (!bound) {
    call.reply(fail(bound.error()));
    return true;
  }
  if (entry->runs == Runs::as_task) {
    app.runtime->spawn(
        [run = std::move(*bound), reply = std::move(call.reply)]() mutable { run(std::move(reply)); });
  } else {
    (*bound)(std::move(call.reply));
  }
  return true;
}

}  // namespace qv
