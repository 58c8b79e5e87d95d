#include "api/context.h"

#include <mutex>
#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/loop_timer.h"
#include "core/held_context.h"
#include "core/runtime.h"
#include "core/credentials.h"
#include "core/modules.h"
#include "core/payloads.h"
#include "core/settings.h"
#include "core/shell.h"
#include "core/text_format.h"

namespace qv {

namespace {

// Unicode White_Space, as UTF-8 code points.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Decodes the code point that starts at i (0xFFFD and one byte for a broken sequence).
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  auto b = static_cast<unsigned char>(s[i]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) {
    len = 1;
    return 0xFFFD;
  }
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t k = 1; k < n; ++k) {
    auto cont = static_cast<unsigned char>(s[i + k]);
    if ((cont >> 6) != 0x2) {
      len = 1;
      return 0xFFFD;
    }
    c = (c << 6) | (cont & 0x3F);
  }
  len = n;
  return c;
}

std::string_view trim_unicode(std::string_view s) {
  size_t first = s.size(), last = 0;
  for (size_t i = 0, len = 0; i < s.size(); i += len) {
    if (is_unicode_space(decode_at(s, i, len))) continue;
    if (first == s.size()) first = i;
    last = i + len;
  }
  return first == s.size() ? std::string_view() : s.substr(first, last - first);
}

}  // namespace

std::string server_locked_message() { return "The server can only be changed from the Observer panel."; }

std::string normalise_address(std::string_view address) {
  std::string_view v = trim_unicode(address);
  while (v.ends_with('/')) v.remove_suffix(1);
  return std::string(v);
}

std::string normalise_token(std::string_view token) { return std::string(trim_unicode(token)); }

Result<std::string> save_settings(App app, std::string_view server_in, std::string_view token_in,
                                  std::string_view window) {
  std::string server = normalise_address(server_in);
  std::string token = normalise_token(token_in);
  if (server.empty() || !(server.starts_with("https://") || is_loopback_http(server)))
    return fail(qv::format("Give the server URL, e.g. {}", DEFAULT_SERVER));
  if (token.empty()) return fail("Paste your device token from Quorvane.");

  Credentials stored = locked_credentials(*app.state);
  if (window == MAIN_WINDOW && server != stored.server && server != DEFAULT_SERVER)
    return fail(server_locked_message());

  // A proof of credentials that are not the stored ones says nothing about the
  // stored token: a mistyped token must not stop a connected observer.
  bool proves_stored = server == stored.server && token == stored.token;
  auto ctx = fetch_context(server, token, proves_stored);
  if (!ctx) return fail(ctx.error());

  AppState& s = *app.state;
  std::lock_guard g(s.mutex);
  Settings next = s.settings;
  next.server = server;
  next.token = token;
  if (auto saved = save_settings_file(s.data_dir, next, *app.secrets); !saved) {
    // The held context belongs to the running address and token, so they
    // stay; the store may already hold the new token, so it gets the old one back.
    (void)save_settings_file(s.data_dir, s.settings, *app.secrets);
    return fail(saved.error());
  }
  s.settings = std::move(next);
  TOKEN_REJECTED.store(false);  // the stored token has just been accepted
  replace_context(s, std::move(*ctx));
  return panel_state_json(s, live_views(app), window);
}

Result<std::string> sync_context(App app, std::string_view window) {
  Credentials stored = locked_credentials(*app.state);
  if (stored.token.empty()) return fail("Connect first.");
  auto ctx = fetch_context(stored.server, stored.token);
  if (!ctx) return fail(ctx.error());
  AppState& s = *app.state;
  std::lock_guard g(s.mutex);
  // A save that changed the address or token meanwhile installed its own context.
  if (credentials_of(s) == stored) replace_context(s, std::move(*ctx));
  return panel_state_json(s, live_views(app), window);
}

void refresh_context_once(App app) {
  Credentials stored = locked_credentials(*app.state);
  if (stored.token.empty()) return;
  auto ctx = fetch_context(stored.server, stored.token);
  if (!ctx) return;
  AppState& s = *app.state;
  std::lock_guard g(s.mutex);
  if (credentials_of(s) == stored) replace_context(s, std::move(*ctx));
}

void start_context_refresh_loop(App app) {
  loop_after(CONTEXT_REFRESH_INTERVAL, [app] {
    refresh_context_once(app);
    start_context_refresh_loop(app);  // the next wait begins when this attempt has ended
  });
}

void start_initial_context_fetch(App app) {
  spawn([app] { refresh_context_once(app); });
}

void cmd_save_settings(App app, std::string server, std::string token, std::string window, CommandReply reply) {
  spawn([app, server = std::move(server), token = std::move(token), window = std::move(window),
         reply = std::move(reply)] { reply(save_settings(app, server, token, window)); });
}

void cmd_sync_context(App app, std::string window, CommandReply reply) {
  spawn([app, window = std::move(window), reply = std::move(reply)] { reply(sync_context(app, window)); });
}

}  // namespace qv
