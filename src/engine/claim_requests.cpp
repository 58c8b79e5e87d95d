#include "engine/claim_requests.h"

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/quit.h"
#include "base/clock.h"
#include "base/runtime.h"
#include "base/shell.h"
#include "base/text_format.h"
#include "core/decision_log.h"
#include "engine/claims.h"

namespace qv {

namespace {

// What a request needs of an entry, copied under the lock.
struct Copied {
  Credentials credentials;
  std::string label;
  std::string display_label;
  std::string kind;
  std::string target;
};

Copied copy_of(const AppState& s, const ClaimEntry& e) REQUIRES(s.mutex) {
  return {credentials_of(s), e.label, e.display_label, e.kind, e.target};
}

// A start that the server took although nobody wants the claim any more (the
// entry went, observing was switched off, or the program is quitting) must not
// stay open there.
bool start_unwanted(const AppState& s, bool entry_gone) REQUIRES(s.mutex) {
  return entry_gone || !s.settings.observing || QUITTING.load();
}

Status start_on_server(const Http& http, const Copied& c) {
  return post_claim(http, c.credentials, "start", CLAIM_START_MINUTES, claim_target_of(c.kind, c.target));
}

void end_on_server(const Http& http, const Copied& c) {
  (void)post_claim(http, c.credentials, "end", 0, claim_target_of(c.kind, c.target));
}

// The entry that a Start made of a suggestion: running from now, under the
// label it was offered with.
ClaimEntry started_entry(const Copied& c, uint64_t now) {
  ClaimEntry e;
  e.label = c.label;
  e.display_label = c.display_label;
  e.kind = c.kind;
  e.target = c.target;
  e.last_seen = now;
  e.started_unix = now;
  e.started = true;
  return e;
}

// How an automatic start came out, once recorded under the lock.
enum class AutoStart { started, refused, unwanted, gone };

AutoStart record_auto_start(App app, AppState& s, const std::string& identity, const Copied& c,
                            const Status& started) REQUIRES(s.mutex) {
  ClaimEntry* e = claim_entry(s, identity);
  if (e) e->busy = false;
  // A start that went through for nobody is ended, and nothing is announced
  // for a claim that never showed as running.
  if (started && start_unwanted(s, !e)) return AutoStart::unwanted;
  if (!e) return AutoStart::gone;
  if (!started) {
    // A refused token says nothing about the claim: the tick waits for a
    // usable token anyway, and then starts it as soon as it is due.
    if (!TOKEN_REJECTED.load()) start_refused(s, identity, app.clock->unix_seconds());
    app.shell->emit_all("obs://error", compact_json(nlohmann::ordered_json(started.error())));
    log_decision(*app.files, s, *app.clock,
                 qv::format("start refused for {}: {}", claim_kind_word(identity), one_line(started.error())));
    return AutoStart::refused;
  }
  claim_started(s, identity, app.clock->unix_seconds());
  app.shell->emit_to(OBSERVER_WINDOW, "obs://started", claim_started_json(identity, c.display_label));
  app.shell->emit_to(MAIN_WINDOW, "obs://started", claim_started_json(identity, c.label));
  log_decision(*app.files, s, *app.clock, qv::format("started {}", claim_kind_word(identity)));
  return AutoStart::started;
}

}  // namespace

std::string_view claim_kind_word(std::string_view identity) {
  if (identity == MEETING_IDENTITY) return "a meeting";
  if (identity.starts_with(CLIENT_IDENTITY_PREFIX)) return "a client";
  if (identity == OTHER_IDENTITY) return "something else";
  return "a bucket";
}

std::string claim_started_json(std::string_view identity, std::string_view label) {
  nlohmann::ordered_json j;
  j["identity"] = identity;
  j["label"] = label;
  return compact_json(j);
}

std::string claim_ended_json(std::string_view label, std::string_view reason) {
  nlohmann::ordered_json j;
  j["label"] = label;
  j["reason"] = reason;
  return compact_json(j);
}

Result<std::string> accept_suggestion(App app, std::string_view identity_in) {
  std::string identity(identity_in);
  AppState& s = *app.state;
  Copied c;
  {
    MutexLock g(s.mutex);
    ClaimEntry* e = claim_entry(s, identity);
    if (!e) return fail(std::string(SUGGESTION_PASSED));
    // Already running, or a start or end is in flight: a second start would
    // only restart the server's claim or race the one in flight.
    if (e->started || e->busy) return std::string("null");
    if (start_unwanted(s, false)) return fail(std::string(SUGGESTION_PASSED));
    e->busy = true;
    c = copy_of(s, *e);
  }

  Status started = start_on_server(*app.http, c);

  {
    MutexLock g(s.mutex);
    ClaimEntry* e = claim_entry(s, identity);
    if (e) e->busy = false;
    if (!started) return fail(started.error());
    if (!start_unwanted(s, !e)) {
      suggestion_started(s, identity, started_entry(c, app.clock->unix_seconds()));
      return std::string("null");
    }
  }
  end_on_server(*app.http, c);
  return fail(std::string(SUGGESTION_PASSED));
}

void auto_start_claim(App app, std::string_view identity_in) {
  std::string identity(identity_in);
  AppState& s = *app.state;
  Copied c;
  {
    MutexLock g(s.mutex);
    ClaimEntry* e = claim_entry(s, identity);
    if (!e) return;
    if (start_unwanted(s, false)) {
      e->busy = false;
      return;
    }
    c = copy_of(s, *e);
  }

  Status started = start_on_server(*app.http, c);

  AutoStart outcome;
  {
    MutexLock g(s.mutex);
    outcome = record_auto_start(app, s, identity, c, started);
  }
  if (outcome == AutoStart::unwanted) end_on_server(*app.http, c);
}

void end_claim(App app, std::string_view identity_in, std::string_view reason, bool mark_offered) {
  std::string identity(identity_in);
  AppState& s = *app.state;
  Copied c;
  {
    MutexLock g(s.mutex);
    ClaimEntry* e = claim_entry(s, identity);
    if (!e) return;
    c = copy_of(s, *e);
  }

  auto ended = post_claim(*app.http, c.credentials, "end", 0, claim_target_of(c.kind, c.target));

  MutexLock g(s.mutex);
  // The local claim ends either way: the tick cannot go on timing a claim the
  // user or the tick ended, and the server's copy is closed by a later end of
  // all claims. Only the log tells that the server still holds it.
  claim_ended(s, identity, app.clock->unix_seconds(), mark_offered);
  if (ended)
    log_decision(*app.files, s, *app.clock, qv::format("ended {} ({})", claim_kind_word(identity), reason));
  else
    log_decision(*app.files, s, *app.clock,
                 qv::format("end failed for {} ({}): {}", claim_kind_word(identity), reason, one_line(ended.error())));
  app.shell->emit_to(OBSERVER_WINDOW, "obs://ended", claim_ended_json(c.display_label, reason));
  app.shell->emit_to(MAIN_WINDOW, "obs://ended", claim_ended_json(c.label, reason));
}

void end_all_claims(App app, const Credentials& as, bool observer_only) {
  auto ended = post_end_all(*app.http, as, observer_only);
  if (ended && *ended > 0)
    app.shell->emit_all("obs://ended", claim_ended_json(qv::format("{} claim(s)", *ended), "pause"));
}

void spawn_end_all_claims(App app, bool scoped) {
  app.runtime->spawn([app, scoped] {
    Credentials c = locked_credentials(*app.state);
    if (c.server.empty() || c.token.empty()) return;
    end_all_claims(app, c, scoped);
  });
}

void spawn_end_claim(App app, std::string identity, std::string reason) {
  app.runtime->spawn([app, identity = std::move(identity), reason = std::move(reason)] {
    end_claim(app, identity, reason, reason == "undo");
  });
}

void spawn_auto_start_claim(App app, std::string identity) {
  app.runtime->spawn([app, identity = std::move(identity)] { auto_start_claim(app, identity); });
}

Result<std::string> cmd_accept_suggestion(App app, std::string identity, std::string, std::string, std::string) {
  return accept_suggestion(app, identity);
}

}  // namespace qv
