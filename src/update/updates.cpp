#include "update/updates.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

#include "api/client.h"
#include "platform/http.h"
#include "platform/http_status.h"
#include "update/release_feed.h"
#include "core/payloads.h"
#include "base/runtime.h"
#include "core/settings.h"
#include "base/shell.h"
#include "base/text_format.h"
#include "base/unicode.h"
#include "update/installer.h"
#include "base/url.h"

namespace qv {

namespace {

constexpr long CONNECT_TIMEOUT_MS = 30'000;
// A package download ends when it stays below 1 KiB/s for a minute.
constexpr long SLOW_BYTES_PER_SEC = 1024;
constexpr long SLOW_SECS = 60;

std::string install_failure(std::string_view reason) {
  return qv::format("The update could not be installed: {}", reason);
}

bool web_address(std::string_view url) {
  auto u = parse_url(url);
  return u && (u->scheme == "http" || u->scheme == "https") && u->has_authority && !u->host.empty();
}

// One GET by the updater, its body handed to sink piece by piece.
struct Fetch {
  std::string url;
  std::string accept;
  uint64_t max_bytes = 0;
  long timeout_ms = 0;  // the whole download
  std::function<Status(std::span<const unsigned char>)> sink;
};

// "30 minutes", "1 second", "1500 ms".
std::string duration_text(long ms) {
  auto words = [](long n, const char* unit) { return qv::format("{} {}{}", n, unit, n == 1 ? "" : "s"); };
  if (ms > 0 && ms % 60'000 == 0) return words(ms / 60'000, "minute");
  if (ms > 0 && ms % 1000 == 0) return words(ms / 1000, "second");
  return qv::format("{} ms", ms);
}

struct Fetched {
  long status = 0;
  std::string content_type;
};

// Answers the content type of a 2xx answer whose body went to the sink
// whole; any other status is an error.
Result<Fetched> run_fetch(const Http& http, const Fetch& f) {
  HttpStreamGet get;
  get.url = f.url;
  get.headers = {"Accept: " + f.accept};
  get.user_agent = updater_user_agent();
  get.connect_timeout_ms = CONNECT_TIMEOUT_MS;
  get.timeout_ms = f.timeout_ms;
  get.slow_bytes_per_sec = SLOW_BYTES_PER_SEC;
  get.slow_secs = SLOW_SECS;
  get.max_bytes = f.max_bytes;
  get.on_start = [](const HttpStreamStart& start) -> Status {
    if (start.status < 200 || start.status > 299) return fail(qv::format("it answered {}", status_text(start.status)));
    return {};
  };
  get.on_piece = [&f](std::string_view piece) {
    return f.sink({reinterpret_cast<const unsigned char*>(piece.data()), piece.size()});
  };
  auto got = http.stream_get(get);
  if (!got) {
    switch (got.error().kind) {
      case HttpStreamFailure::Kind::too_large: return fail(qv::format("it is larger than {} MiB", f.max_bytes >> 20));
      case HttpStreamFailure::Kind::cut_short: return fail("the download was cut short");
      case HttpStreamFailure::Kind::timed_out:
        return fail(qv::format("it did not arrive within {}", duration_text(f.timeout_ms)));
      default: return fail(got.error().text);
    }
  }
  return Fetched{got->status, got->content_type};
}

bool is_web_page(std::string_view content_type) {
  std::string_view t = trim_unicode(content_type.substr(0, content_type.find(';')));
  return ascii_iequals(t, "text/html") || ascii_iequals(t, "application/xhtml+xml");
}

std::string update_payload(const UpdateInfo& info) {
  return compact_json(json::to_json(info));
}

}  // namespace

// One round of the background loop; the next begins 6 hours after its end.
static void update_round(App app) {
  if (auto r = run_update_check(app); !r) std::fprintf(stderr, "update check: %s\n", r.error().c_str());
  app.runtime->spawn_after(std::chrono::seconds(UPDATE_PERIOD_SECS), [app] { update_round(app); });
}

std::string updater_user_agent() { return qv::format("qv-observer-updater/{}", APP_VERSION); }

Result<Versions> fetch_versions(const Http& http, const std::string& server) {
  HttpCall call;
  call.server = server;
  call.path = "/api/desktop/versions";
  call.moves_token_flag = false;
  auto a = send(http, call);
  if (!a) return fail(no_answer_text(a.error()));
  if (!a->ok()) return fail(qv::format("Quorvane answered {}.", status_text(a->status)));
  if (a->body_error) return fail(unexpected_answer_text(*a->body_error));
  auto v = parse_versions(a->body);
  if (!v) return fail(unexpected_answer_text("error decoding response body"));
  return std::move(*v);
}

Updater::Updater(const UpdaterConfig& config, const Http& http)
    : http_(http), limits_(config.limits), endpoints_(config.endpoints), pubkey_(config.pubkey) {}

Status Updater::set_endpoint(std::string_view url) {
  if (!web_address(url)) return fail(qv::format("the update endpoint {} is not an http or https address", url));
  endpoints_ = {std::string(url)};
  return {};
}

Status Updater::build() {
  auto k = parse_minisign_key(pubkey_);
  if (!k) return fail(qv::format("the updater's public key is unusable: {}", k.error()));
  if (endpoints_.empty()) return fail("the updater has no release feed");
  key_ = *k;
  return {};
}

Result<std::optional<Release>> Updater::check() const {
  if (!key_) return fail("the updater is not built");
  std::string last_error;
  for (const auto& endpoint : endpoints_) {
    std::string body;
    Fetch f{endpoint, "application/json", MAX_FEED_BYTES, limits_.feed_ms, [&](std::span<const unsigned char> p) {
              body.append(reinterpret_cast<const char*>(p.data()), p.size());
              return Status{};
            }};
    auto got = run_fetch(http_, f);
    if (!got) {
      last_error = qv::format("the release feed could not be read: {}", got.error());
      continue;
    }
    auto feed = read_feed(body, APP_VERSION);
    if (!feed) return fail(feed.error());
    if (!*feed) return std::optional<Release>();
    Release r{{(*feed)->version, (*feed)->notes}, (*feed)->url, (*feed)->signature};
    return std::optional<Release>(std::move(r));
  }
  return fail(last_error);
}

Status Updater::download_and_install(const Release& release, Installer& installer) const {
  if (!key_) return fail("the updater is not built");
  if (!web_address(release.url)) return fail("the package's address is not an http or https address");
  auto sig = parse_minisign_signature(release.signature);
  if (!sig) return fail(sig.error());
  auto verifier = MinisignVerifier::make(*key_, std::move(*sig));
  if (!verifier) return fail(verifier.error());
  auto file = installer.create_package_file();
  if (!file) return fail(file.error());

  // The signature is checked as the package comes in, so it is read once.
  Fetch f{release.url, "application/octet-stream", MAX_PACKAGE_BYTES, limits_.package_ms,
          [&](std::span<const unsigned char> p) {
            if (auto s = verifier->update(p); !s) return s;
            return (*file)->write(p);
          }};
  auto got = run_fetch(http_, f);
  if (!got) return fail(qv::format("the package could not be downloaded: {}", got.error()));
  if (is_web_page(got->content_type)) return fail("the package's address answered a web page, not a package");
  if (auto s = (*file)->finish_writing(); !s) return s;
  auto comment = verifier->finish();
  if (!comment) return fail(comment.error());
  // The feed is not signed: what binds its version to the package is the
  // signed package's own, so that a genuine older package offered under a
  // newer version is refused (the installer checks the folder's name).
  if (auto s = check_signed_version(*comment, release.info.version); !s) return s;
  return installer.install(**file, release.info.version);
}

Result<std::optional<UpdateInfo>> run_update_check(App app) {
  std::string server;
  {
    MutexLock g(app.state->mutex);
    server = app.state->settings.server;
  }
  if (auto v = fetch_versions(*app.http, server)) {
    LATEST_VERSIONS.set(std::move(*v));
  } else {
    std::fprintf(stderr, "versions: %s\n", v.error().c_str());
  }

  if (!app.updater) return fail("this build has no updater settings");
  Updater updater(*app.updater, *app.http);
  if (const char* raw = std::getenv(std::string(UPDATE_ENDPOINT_VARIABLE).c_str()); raw && utf8_valid(raw)) {
    auto url = parse_url(raw);
    if (!url) return fail(qv::format("QV_UPDATE_ENDPOINT is not a URL: {}", url.error()));
    if (auto s = updater.set_endpoint(raw); !s) return fail(s.error());
  }
  if (auto s = updater.build(); !s) return fail(s.error());
  auto found = updater.check();
  if (!found) return fail(found.error());

  std::optional<UpdateInfo> info;
  if (*found) info = (*found)->info;
  {
    MutexLock g(app.pending->mutex);
    app.pending->update = std::move(*found);
  }
  if (info) app.shell->emit_all("obs://update", update_payload(*info));
  return info;
}

void start_update_check_loop(App app) {
  if (app.installer) app.runtime->spawn([installer = app.installer] { installer->tidy(); });
  app.runtime->spawn_after(std::chrono::seconds(UPDATE_FIRST_DELAY_SECS), [app] { update_round(app); });
}

Status install_update(App app) {
  std::optional<Release> release;
  {
    MutexLock g(app.pending->mutex);
    release = std::move(app.pending->update);
    app.pending->update.reset();
  }
  if (!release) return fail("No update is waiting. Check for updates first.");
  if (!app.updater) return fail(install_failure("this build has no updater settings"));
  Updater updater(*app.updater, *app.http);
  if (auto s = updater.build(); !s) return fail(install_failure(s.error()));
  if (!app.installer) return fail(install_failure("this build cannot install updates"));
  if (auto s = updater.download_and_install(*release, *app.installer); !s) return fail(install_failure(s.error()));
  return {};
}

Result<std::string> cmd_check_update(App app) {
  auto r = run_update_check(app);
  if (!r) return fail(r.error());
  return *r ? update_payload(**r) : std::string("null");
}

void cmd_install_update(App app, CommandReply reply) {
  if (auto s = install_update(app); !s) return reply(fail(s.error()));
  app.shell->restart();
}

}  // namespace qv
