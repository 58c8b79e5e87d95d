// The command table's types: what one command of the windows declares (its
// name, who may call it, where it runs, its argument keys and its handler),
// the reading of a call's arguments, and the dispatcher that runs a call from
// a table. The program's table is COMMAND_TABLE (app/commands.h); the shell's
// grants are built from the same entries.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/app.h"
#include "base/result.h"

namespace qv {

// Who may call a command.
enum class Callers : uint8_t {
  panel,    // only the Observer panel, on its embedded pages
  windows,  // the panel, and the main window on an embedded page or on the service's own origin
};

// Where the handler runs: at once on the calling thread (the shell's main
// thread), or on the task runtime for a handler that waits on the server, the
// network or another task. The dispatcher is the only place that spawns a
// command: handlers never spawn themselves.
enum class Runs : uint8_t { at_once, as_task };

struct CommandCall {
  std::string name;
  nlohmann::json args;  // the argument object
  std::string window;   // label of the calling window
  CommandReply reply;
};

// A handler's parameter of this type receives the calling window's label
// rather than an argument.
struct CallerWindow {
  std::string label;
};

// An argument that maps text to text.
using TextMap = std::map<std::string, std::string>;

// Reads the arguments of one call by key; the first failure is the shell's
// argument error ("invalid args `KEY` for command `NAME`: ..."), and every
// later read answers an empty value.
class CommandArgs {
 public:
  explicit CommandArgs(const CommandCall& call) : call_(call) {}

  bool ok() const { return !error_; }
  const std::string& error() const { return *error_; }

  bool boolean(std::string_view key);
  std::string text(std::string_view key);
  // Absent and null both read as none.
  std::optional<std::string> optional_text(std::string_view key);
  std::vector<std::string> text_list(std::string_view key);
  // Absent and null both read as none.
  std::optional<TextMap> optional_text_map(std::string_view key);

 private:
  const nlohmann::json* find(std::string_view key) const;
  const nlohmann::json* need(std::string_view key);
  void mistyped(std::string_view key, const nlohmann::json& v, std::string_view expected);

  const CommandCall& call_;
  std::optional<std::string> error_;
};

inline constexpr size_t MAX_COMMAND_ARGS = 4;
using CommandKeys = std::array<std::string_view, MAX_COMMAND_ARGS>;

// A handler with its arguments read; run once, it answers through the reply
// exactly once (a handler that ends the program on success may not).
using BoundCommand = std::function<void(CommandReply)>;

struct CommandEntry {
  std::string_view name;
  Callers callers;
  Runs runs;
  CommandKeys keys;  // the argument keys, in the order of the handler's argument parameters
  // Reads the call's arguments for keys; the first that does not read is the
  // refusal, and then nothing runs.
  Result<BoundCommand> (*bind)(App app, const CommandCall& call, const CommandKeys& keys);
};

namespace command_detail {

// How a handler's parameter of type P is filled: from `keys` argument keys
// (one for an argument, none for the calling window and the reply).
template <class P>
struct Param;

template <class S, S (CommandArgs::*reader)(std::string_view)>
struct ArgParam {
  static constexpr size_t keys = 1;
  using Stored = S;
  static Stored read(CommandArgs& a, const CommandCall&, std::string_view key) { return (a.*reader)(key); }
};
template <>
struct Param<bool> : ArgParam<bool, &CommandArgs::boolean> {};
template <>
struct Param<std::string> : ArgParam<std::string, &CommandArgs::text> {};
template <>
struct Param<std::string_view> : ArgParam<std::string, &CommandArgs::text> {};
template <>
struct Param<std::optional<std::string>> : ArgParam<std::optional<std::string>, &CommandArgs::optional_text> {};
template <>
struct Param<std::vector<std::string>> : ArgParam<std::vector<std::string>, &CommandArgs::text_list> {};
template <>
struct Param<std::optional<TextMap>> : ArgParam<std::optional<TextMap>, &CommandArgs::optional_text_map> {};

template <>
struct Param<CallerWindow> {
  static constexpr size_t keys = 0;
  using Stored = CallerWindow;
  static Stored read(CommandArgs&, const CommandCall& call, std::string_view) { return {call.window}; }
};

// The reply parameter is filled when the handler runs.
struct ReplySlot {};
template <>
struct Param<CommandReply> {
  static constexpr size_t keys = 0;
  using Stored = ReplySlot;
  static Stored read(CommandArgs&, const CommandCall&, std::string_view) { return {}; }
};

template <class T>
decltype(auto) pass(T& stored, CommandReply& reply) {
  if constexpr (std::is_same_v<T, ReplySlot>) return (reply);
  else return std::move(stored);
}

inline Result<std::string> to_reply(Result<std::string> r) { return r; }
inline Result<std::string> to_reply(const Result<bool>& r) {
  if (!r) return fail(r.error());
  return std::string(*r ? "true" : "false");
}

template <class F>
struct Signature;

template <class R, class... Ps>
struct Signature<R (*)(App, Ps...)> {
  static constexpr size_t keys = (Param<std::decay_t<Ps>>::keys + ... + size_t{0});
  static constexpr bool replies_itself = (std::is_same_v<std::decay_t<Ps>, CommandReply> || ...);
  static_assert(!replies_itself || std::is_void_v<R>, "a handler that takes the reply returns nothing");

  template <R (*F)(App, Ps...)>
  static Result<BoundCommand> bind(App app, const CommandCall& call, const CommandKeys& keys) {
    CommandArgs args(call);
    [[maybe_unused]] size_t next = 0;
    [[maybe_unused]] auto read = [&]<class P>(std::type_identity<P>) {
      std::string_view key = Param<P>::keys ? keys[next++] : std::string_view{};
      return Param<P>::read(args, call, key);
    };
    // A braced list reads the keys in order, so the first failure is the
    // first key's that fails.
    std::tuple<typename Param<std::decay_t<Ps>>::Stored...> values{read(std::type_identity<std::decay_t<Ps>>{})...};
    if (!args.ok()) return fail(args.error());
    return BoundCommand([app, values = std::move(values)](CommandReply reply) mutable {
      std::apply(
          [&](auto&... v) {
            if constexpr (replies_itself) F(app, pass(v, reply)...);
            else reply(to_reply(F(app, pass(v, reply)...)));
          },
          values);
    });
  }
};

}  // namespace command_detail

// One entry of a command table. The handler takes App, then any of
// CallerWindow, the arguments (bool, text as std::string or
// std::string_view, std::optional<std::string>, std::vector<std::string>,
// std::optional<TextMap>; one key each, in order) and at most one
// CommandReply. It answers Result<std::string> (compact JSON), Result<bool>,
// or, when it takes the reply, nothing.
template <auto F, class... Key>
constexpr CommandEntry command(std::string_view name, Callers callers, Runs runs, Key... keys) {
  using S = command_detail::Signature<decltype(F)>;
  static_assert(sizeof...(Key) == S::keys, "one key for each argument the handler takes");
  static_assert(sizeof...(Key) <= MAX_COMMAND_ARGS);
  return CommandEntry{name, callers, runs, CommandKeys{std::string_view(keys)...}, &S::template bind<F>};
}

// The entry of that exact name; null when none.
const CommandEntry* find_command(std::span<const CommandEntry> table, std::string_view name);

// Answers false, without replying, for a name that is no command of table;
// otherwise true, and the reply has been sent or the task will send it.
// Arguments are read before anything runs: a refusal is answered at once.
bool dispatch_command(std::span<const CommandEntry> table, App app, CommandCall call);

}  // namespace qv
