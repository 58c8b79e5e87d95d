// Updates: the server's versions call, kept in LATEST_VERSIONS for the
// extension's side of the panel, and the program's own updater, which reads
// the release feed, keeps a found release in PendingUpdate, announces it with
// "obs://update", and on the user's request downloads the package, checks its
// minisign signature against the configured key, installs it and restarts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/minisign.h"
#include "core/app.h"
#include "core/server_records.h"

namespace qv {

class Http;
class Installer;
// How long the updater's downloads may take, each as a whole, so that a
// server that trickles its answer cannot keep a check or an install going.
struct UpdaterLimits {
  long feed_ms = 30'000;
  long package_ms = 30 * 60'000;  // a large package on a slow line
};

// The updater's part of the application configuration.
struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;  // base64 of a minisign public-key file
  std::string install_mode;
  UpdaterLimits limits;
};

inline constexpr uint64_t UPDATE_FIRST_DELAY_SECS = 30;
inline constexpr uint64_t UPDATE_PERIOD_SECS = 21600;
inline constexpr uint64_t MAX_PACKAGE_BYTES = 512ull << 20;
inline constexpr std::string_view UPDATE_ENDPOINT_VARIABLE = "QV_UPDATE_ENDPOINT";

// The updater's own user agent: "qv-observer-updater/" and the version.
std::string updater_user_agent();

// GET {server}/api/desktop/versions without the device token.
Result<Versions> fetch_versions(const Http& http, const std::string& server);

class Updater {
 public:
  // Its downloads go through http.
  Updater(const UpdaterConfig& config, const Http& http);
  // Replaces the feed addresses by this one; only http and https are read.
  Status set_endpoint(std::string_view url);
  // Reads the configured public key.
  Status build();
  // The newest release when it is newer than the running version.
  Result<std::optional<Release>> check() const;
  // Downloads the package, checks its signature and that what is signed is
  // the version offered, and installs it; the caller restarts the program
  // after a success.
  Status download_and_install(const Release& release, Installer& installer) const;

 private:
  const Http& http_;
  UpdaterLimits limits_;
  std::vector<std::string> endpoints_;
  std::string pubkey_;
  std::optional<MinisignKey> key_;
};

// One check: the versions call, then the updater's. An update found is
// stored, announced to every window and answered.
Result<std::optional<UpdateInfo>> run_update_check(App app) EXCLUDES(app.state->mutex, app.pending->mutex);
// The updater's start: what interrupted installs left and versions no longer
// needed are removed (in the background), and the loop checks 30 seconds
// after start, then 6 hours after the end of each check.
void start_update_check_loop(App app);
// Takes the waiting update and installs it; answers only a failure text, as
// the program restarts after a success.
Status install_update(App app) EXCLUDES(app.state->mutex, app.pending->mutex);

// The windows' commands, run on the calling thread: the check answers the
// update found or null; the install answers only a failure, and on success
// has the shell restart the program.
Result<std::string> cmd_check_update(App app) EXCLUDES(app.state->mutex);
void cmd_install_update(App app, CommandReply reply) EXCLUDES(app.state->mutex);

}  // namespace qv
