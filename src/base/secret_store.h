// The credential store that holds the device token and the bridge key.
// A failure is an error value, never an empty success.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qv {

inline constexpr std::string_view SECRET_SERVICE = "com.quorvane.observer";
inline constexpr std::string_view SECRET_DEVICE_TOKEN = "device-token";
inline constexpr std::string_view SECRET_BRIDGE_KEY = "bridge-key";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The entry's value; none when the entry is absent or empty.
  virtual Result<std::optional<std::string>> get(std::string_view entry) = 0;
  virtual Status set(std::string_view entry, std::string_view value) = 0;
  // Removing an absent entry succeeds.
  virtual Status remove(std::string_view entry) = 0;
};

// Stores value under entry; an empty value removes the entry.
Status store_secret(SecretStore& store, std::string_view entry, std::string_view value);
// The stored value, or none when absent, empty or the store fails.
std::optional<std::string> read_secret(SecretStore& store, std::string_view entry);

}  // namespace qv
