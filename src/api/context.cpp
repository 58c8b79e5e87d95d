#include "api/context.h"

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "core/held_context.h"
#include "base/runtime.h"
#include "core/credentials.h"
#include "core/payloads.h"
#include "core/settings.h"
#include "base/shell.h"
#include "base/text_format.h"
#include "base/unicode.h"
#include "recognition/recognition.h"
#include "senses/bridge.h"
#include "viewer/service.h"

namespace qv {

LiveViews live_views(App app) {
  return {tab_age(*app.clock), extension_version(*app.clock), app.viewer->snapshot()};
}

IncomingContext::IncomingContext(ObserverContext context) : context_(std::move(context)) {
  auto p = std::make_shared<ContextPreparation>();
  p->digest = context_digest(context_);
  prepared_ = std::move(p);
}

void IncomingContext::prepare() { prepared_ = prepare_context(context_, prepared_->digest); }

void IncomingContext::make_ready(AppState& s) {
  if (prepared_->index || holds_context(s, prepared_->digest)) return;
  s.mutex.unlock();
  prepare();
  s.mutex.lock();
}

void IncomingContext::install(AppState& s) { replaced_ = replace_context(s, std::move(context_), std::move(prepared_)); }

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
  auto ctx = fetch_context(*app.http, {server, token}, proves_stored);
  if (!ctx) return fail(ctx.error());

  IncomingContext incoming(std::move(*ctx));
  AppState& s = *app.state;
  MutexLock g(s.mutex);
  incoming.make_ready(s);
  Settings next = s.settings;
  next.server = server;
  next.token = token;
  next.token_unread = false;  // the user's own token replaces whatever the store holds
  if (auto saved = save_settings_file(*app.files, s.data_dir, next, *app.secrets); !saved) {
    // The held context belongs to the running address and token, so they
    // stay; the store may already hold the new token, so it gets the old one back.
    (void)save_settings_file(*app.files, s.data_dir, s.settings, *app.secrets);
    return fail(saved.error());
  }
  s.settings = std::move(next);
  TOKEN_REJECTED.store(false);  // the stored token has just been accepted
  incoming.install(s);
  return panel_state_json(s, live_views(app), window);
}

Result<std::string> sync_context(App app, std::string_view window) {
  Credentials stored = locked_credentials(*app.state);
  if (stored.token.empty()) return fail("Connect first.");
  auto ctx = fetch_context(*app.http, stored);
  if (!ctx) return fail(ctx.error());
  IncomingContext incoming(std::move(*ctx));
  AppState& s = *app.state;
  MutexLock g(s.mutex);
  incoming.make_ready(s);
  // A save that changed the address or token meanwhile installed its own context.
  if (credentials_of(s) == stored) incoming.install(s);
  return panel_state_json(s, live_views(app), window);
}

void refresh_context_once(App app) {
  Credentials stored = locked_credentials(*app.state);
  if (stored.token.empty()) return;
  auto ctx = fetch_context(*app.http, stored);
  if (!ctx) return;
  IncomingContext incoming(std::move(*ctx));
  AppState& s = *app.state;
  MutexLock g(s.mutex);
  incoming.make_ready(s);
  if (credentials_of(s) == stored) incoming.install(s);
}

void start_context_refresh_loop(App app) {
  app.runtime->spawn_after(CONTEXT_REFRESH_INTERVAL, [app] {
    refresh_context_once(app);
    start_context_refresh_loop(app);  // the next wait begins when this attempt has ended
  });
}

void start_initial_context_fetch(App app) {
  app.runtime->spawn([app] { refresh_context_once(app); });
}

Result<std::string> cmd_save_settings(App app, CallerWindow window, std::string server, std::string token) {
  return save_settings(app, server, token, window.label);
}

Result<std::string> cmd_sync_context(App app, CallerWindow window) { return sync_context(app, window.label); }

}  // namespace qv
