// The credential store on Windows: generic credentials of the Credential
// Manager, one per entry, kept on this machine (not roamed). An entry's
// target name is "<entry>.<service>"; its secret is the value's UTF-8 bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/secret_store.h"

namespace qv {

class WinCredentialStore final : public SecretStore {
 public:
  // The largest secret the Credential Manager keeps (CRED_MAX_CREDENTIAL_BLOB_SIZE).
  static constexpr size_t MAX_VALUE_BYTES = 5 * 512;

  explicit WinCredentialStore(std::string service = std::string(SECRET_SERVICE));

  Result<std::optional<std::string>> get(std::string_view entry) override;
  Status set(std::string_view entry, std::string_view value) override;
  Status remove(std::string_view entry) override;

 private:
  std::wstring target(std::string_view entry) const;
  std::string service_;
};

}  // namespace qv
