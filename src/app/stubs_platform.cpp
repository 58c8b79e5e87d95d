// Stands in for the platform's credential store until it is built: every
// call fails, so nothing is ever written as if a secret had been kept.
#include "core/services.h"

namespace qv {

namespace {
class MissingSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view) override { return fail(TEXT); }
  Status set(std::string_view, std::string_view) override { return fail(TEXT); }
  Status remove(std::string_view) override { return fail(TEXT); }

 private:
  static constexpr const char* TEXT = "The credential store is not available in this build yet.";
};
}  // namespace

SecretStore& system_secret_store() {
  static MissingSecretStore store;
  return store;
}

}  // namespace qv
