// The server address and device token as the server calls use them, copied
// out of the settings under the state lock.
#pragma once

#include <string>

#include "core/app_state.h"

namespace qv {

struct Credentials {
  std::string server;
  std::string token;
  // A token is set and the server has not refused it.
  bool usable() const { return !token.empty() && !TOKEN_REJECTED.load(); }
  bool operator==(const Credentials&) const = default;
};

// The caller holds the state lock.
inline Credentials credentials_of(const AppState& s) REQUIRES(s.mutex) { return {s.settings.server, s.settings.token}; }

// Takes the state lock for the copy.
inline Credentials locked_credentials(AppState& s) EXCLUDES(s.mutex) {
  MutexLock g(s.mutex);
  return credentials_of(s);
}

}  // namespace qv
