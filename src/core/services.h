// The services that start-up, the command layer and the panel payloads call
// in the other modules. Each module defines its own functions here; until a
// module is in place, src/app/stubs_<module>.cpp stands in for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/secret_store.h"
#include "observer/senses.h"
#include "viewer/viewer_queue.h"

namespace qv {

// ---- Server client and background tasks (src/api) ----

// Loops and tasks started at start-up; none waits.
void start_update_check_loop(App app);
void start_auto_file_loop(App app);
// One automatic filing pass (also run when a new UTC day begins).
void spawn_auto_file_pass(App app);
void start_context_refresh_loop(App app);
void start_initial_context_fetch(App app);
// Ends the claims on the server (scoped: only those this observer made) when a
// server address and a token are set. Copies them under the state lock.
void spawn_end_all_claims(App app, bool scoped);
// Ends one claim (the caller marked it busy and released the lock).
void spawn_end_claim(App app, std::string identity, std::string reason);
// Starts one claim that the tick marked busy for an automatic start.
void spawn_auto_start_claim(App app, std::string identity);
// The tray's Quit: ends the started claims and goes offline within 3 seconds,
// then exits with code 0.
void spawn_quit(App app);

// Asynchronous command bodies; each answers exactly once through reply.
void cmd_save_settings(App app, std::string server, std::string token, std::string window, CommandReply reply);
void cmd_sync_context(App app, std::string window, CommandReply reply);
void cmd_accept_suggestion(App app, std::string identity, CommandReply reply);
// dismissed, picks, clients and day as JSON values ("null" when absent).
void cmd_file_day(App app, std::string args_json, CommandReply reply);
void cmd_recap_create_task(App app, std::string space_id, std::string name, CommandReply reply);
void cmd_share_place(App app, std::string place, CommandReply reply);
void cmd_check_update(App app, CommandReply reply);
void cmd_install_update(App app, CommandReply reply);

// ---- Observer engine (src/observer) ----

// The observer thread: one pass, then two seconds' sleep, forever.
void start_observer_thread(App app);
// The screen-text thread: 15 seconds' sleep, then one pass, forever.
void start_screen_text_thread(App app);
// The bridge thread on 127.0.0.1:47615; records BRIDGE_PORT_TAKEN when the
// port cannot be bound.
void start_bridge_thread(std::string bridge_key);
// Seconds since the browser extension last reported a tab; none before the
// first report.
std::optional<uint64_t> tab_age();
// The extension version last reported over the bridge, and how many seconds
// ago; none before the first report that carried one.
std::optional<std::pair<std::string, uint64_t>> extension_version();

// Synchronous commands on claims, learned places, the held context and the
// recap; each takes the state lock itself, answers at once, and spawns the end
// of a claim only after it released the lock.
Result<std::string> cmd_dismiss_suggestion(App app, std::string identity);
Result<std::string> cmd_stop_claim(App app, std::string identity);
Result<std::string> cmd_undo_claim(App app, std::string identity);
Result<std::string> cmd_get_recap(App app, std::optional<std::string> day);
Result<std::string> cmd_space_tasks(App app, std::string space_id);
Result<std::string> cmd_context_spaces(App app);
Result<std::string> cmd_learned_places(App app);
Result<std::string> cmd_forget_place(App app, std::string place);

// ---- On-device viewer (src/viewer) ----

// Starts the viewer thread; answers the sender of its bounded queue.
ViewerSender start_viewer(const std::filesystem::path& model_root, const std::filesystem::path& stats_dir);
// The viewer's state word, detail and statistics; never fails.
ViewerSnapshot viewer_snapshot();

// ---- Platform (src/platform) ----

// The system's credential store (the Secret Service on Linux), installed
// with set_secret_store at start-up before the settings are loaded.
SecretStore& system_secret_store();

}  // namespace qv
