// What the observer engine offers the rest of the program: the observer
// thread. The synchronous commands on claims, learned places, the held
// context and the recap are engine/claim_commands.h; the claims' requests to
// the server engine/claim_requests.h. (The senses start their own threads:
// senses/ocr.h, senses/bridge.h.)
#pragma once

#include "core/app.h"

namespace qv {

// The observer thread: one pass, then two seconds' sleep, forever.
void start_observer_thread(App app);

}  // namespace qv
