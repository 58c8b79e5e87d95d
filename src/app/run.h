// The process's own run: one running copy per user session, then the program
// and its event loop until it exits.
#pragma once

namespace qv {

// Builds and runs the application; answers the process's exit code.
int run();

}  // namespace qv
