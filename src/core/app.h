// The application handle that commands and tasks carry: the state, the
// pending update, the process's facilities, and the other modules as start-up
// starts them. Everything it points at lives for the whole process; tests
// hand in their own facilities and modules.
#pragma once

#include <functional>
#include <string>

#include "core/app_state.h"
#include "base/clock.h"
#include "base/result.h"
#include "base/runtime.h"
#include "base/secret_store.h"
#include "base/shell.h"

namespace qv {

class Files;
class Modules;
class Installer;
class DesktopOpener;
struct UpdaterConfig;
class Http;
class ViewerOutputs;

struct App {
  AppState* state = nullptr;
  PendingUpdate* pending = nullptr;
  Shell* shell = nullptr;
  SecretStore* secrets = nullptr;
  const Clock* clock = nullptr;
  Modules* modules = nullptr;  // start-up's only
  // The updater's settings from the configuration, and what installs its packages.
  const UpdaterConfig* updater = nullptr;
  Installer* installer = nullptr;
  // Every read and write of the data folder and the model's files.
  Files* files = nullptr;
  // Where the threads that read the desktop open their own connections.
  DesktopOpener* desktop = nullptr;
  // Where tasks and the background loops' waits run.
  TaskRuntime* runtime = nullptr;
  // Every call out: the server's, the updater's downloads, the viewer's model.
  const Http* http = nullptr;
  // The viewer's status, statistics and verdicts, one set per process.
  ViewerOutputs* viewer = nullptr;
};

// How a command answers: one compact JSON value ("null" when it has nothing
// to return), or the error text that the page shows unchanged. Called once.
using CommandReply = std::function<void(Result<std::string>)>;

}  // namespace qv
