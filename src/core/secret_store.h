// The credential store that holds the device token and the bridge key.
// A failure is an error value, never an empty success.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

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

// A store in memory, for tests; it can be told to fail.
class MemorySecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view entry) override;
  Status set(std::string_view entry, std::string_view value) override;
  Status remove(std::string_view entry) override;

  void set_failing(bool f);
  std::map<std::string, std::string, std::less<>> entries() const;

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string, std::less<>> entries_;
  bool failing_ = false;
};

// The process-wide store, installed at start-up (tests install their own).
// Until one is installed every call fails.
SecretStore& secret_store();
void set_secret_store(SecretStore* store);

// Stores value under entry; an empty value removes the entry.
Status store_secret(std::string_view entry, std::string_view value);
// The stored value, or none when absent, empty or the store fails.
std::optional<std::string> read_secret(std::string_view entry);

}  // namespace qv
