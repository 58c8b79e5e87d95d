#include "api/claims.h"

#include <nlohmann/json.hpp>

#include "api/client.h"
#include "api/quit.h"
#include "base/clock.h"
#include "core/decision_log.h"
#include "base/runtime.h"
#include "core/credentials.h"
#include "base/shell.h"
#include "base/text_format.h"

namespace qv {

namespace {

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

void end_on_server(const Http& http, const Copied& c) {
  (void)post_claim(http, c.credentials, "end", 0, claim_target_of(c.kind, c.target));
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
    auto it = s.claims.find(identity);
    if (it == s.claims.end()) return fail(std::string(SUGGESTION_PASSED));
    // Already running, or a start or end is in flight: a second start would
    // only restart the server's claim or race the one in flight.
    if (it->second.started || it->second.busy) return std::string("null");
    if (start_unwanted(s, false)) return fail(std::string(SUGGESTION_PASSED));
    it->second.busy = true;
    c = copy_of(s, it->second);
  }

  auto started = post_claim(*app.http, c.credentials, "start", CLAIM_START_MINUTES, claim_target_of(c.kind, c.target));

  bool end_now = false;
  {
    MutexLock g(s.mutex);
    auto it = s.claims.find(identity);
    if (it != s.claims.end()) it->second.busy = false;
    if (!started) return fail(started.error());
    if (start_unwanted(s, it == s.claims.end())) {
      end_now = true;
    } else {
      uint64_t now = app.clock->unix_seconds();
      ClaimEntry e;
      e.label = c.label;
      e.display_label = c.display_label;
      e.kind = c.kind;
      e.target = c.target;
      e.last_seen = now;
      e.started_unix = now;
      e.focus_secs = 0;
      e.started = true;
      e.busy = false;
      it->second = std::move(e);
      s.unanswered_offers.erase(identity);
    }
  }
  if (end_now) {
    end_on_server(*app.http, c);
    return fail(std::string(SUGGESTION_PASSED));
  }
  return std::string("null");
}

void auto_start_claim(App app, std::string_view identity_in) {
  std::string identity(identity_in);
  AppState& s = *app.state;
  Copied c;
  {
    MutexLock g(s.mutex);
    auto it = s.claims.find(identity);
    if (it == s.claims.end()) return;
    if (start_unwanted(s, false)) {
      it->second.busy = false;
      return;
    }
    c = copy_of(s, it->second);
  }

  auto started = post_claim(*app.http, c.credentials, "start", CLAIM_START_MINUTES, claim_target_of(c.kind, c.target));

  {
    MutexLock g(s.mutex);
    auto it = s.claims.find(identity);
    bool gone = it == s.claims.end();
    if (!gone) it->second.busy = false;
    if (started && start_unwanted(s, gone)) {
      // Ended below, without the lock; nothing is announced for a claim that
      // never showed as running.
    } else if (gone) {
      return;
    } else if (started) {
      it->second.started = true;
      it->second.started_unix = app.clock->unix_seconds();
      s.unanswered_offers.erase(identity);
      app.shell->emit_to(OBSERVER_WINDOW, "obs://started", claim_started_json(identity, c.display_label));
      app.shell->emit_to(MAIN_WINDOW, "obs://started", claim_started_json(identity, c.label));
      log_decision(*app.files, s, *app.clock, qv::format("started {}", claim_kind_word(identity)));
      return;
    } else {
      // A refused token says nothing about the claim: the tick waits for a
      // usable token anyway, and then starts it as soon as it is due.
      if (!TOKEN_REJECTED.load()) s.start_retry_at[identity] = app.clock->unix_seconds() + START_RETRY_SECS;
      app.shell->emit_all("obs://error", compact_json(nlohmann::ordered_json(started.error())));
      log_decision(*app.files, s, *app.clock,
                   qv::format("start refused for {}: {}", claim_kind_word(identity), one_line(started.error())));
      return;
    }
  }
  end_on_server(*app.http, c);
}

void end_claim(App app, std::string_view identity_in, std::string_view reason, bool mark_offered) {
  std::string identity(identity_in);
  AppState& s = *app.state;
  Copied c;
  {
    MutexLock g(s.mutex);
    auto it = s.claims.find(identity);
    if (it == s.claims.end()) return;
    c = copy_of(s, it->second);
  }

  auto ended = post_claim(*app.http, c.credentials, "end", 0, claim_target_of(c.kind, c.target));

  MutexLock g(s.mutex);
  // The local claim ends either way: the tick cannot go on timing a claim the
  // user or the tick ended, and the server's copy is closed by a later end of
  // all claims. Only the log tells that the server still holds it.
  s.claims.erase(identity);
  if (ended)
    log_decision(*app.files, s, *app.clock, qv::format("ended {} ({})", claim_kind_word(identity), reason));
  else
    log_decision(*app.files, s, *app.clock,
                 qv::format("end failed for {} ({}): {}", claim_kind_word(identity), reason, one_line(ended.error())));
  if (mark_offered) s.offered_at[identity] = app.clock->unix_seconds();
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
