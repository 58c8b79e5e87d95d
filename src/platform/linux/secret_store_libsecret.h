// The credential store on Linux: the Secret Service (gnome-keyring and
// friends) through libsecret. Every call is bounded in time and never waits
// on a password prompt; an unreachable or locked store is an error value.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/secret_store.h"

namespace qv {

class LibsecretStore final : public SecretStore {
 public:
  static constexpr std::chrono::milliseconds DEFAULT_TIMEOUT{5000};

  // Entries live under the attributes service=service, account=entry.
  explicit LibsecretStore(std::string service = std::string(SECRET_SERVICE),
                          std::chrono::milliseconds timeout = DEFAULT_TIMEOUT);

  Result<std::optional<std::string>> get(std::string_view entry) override;
  Status set(std::string_view entry, std::string_view value) override;
  Status remove(std::string_view entry) override;

 private:
  std::string service_;
  std::chrono::milliseconds timeout_;
};

}  // namespace qv
