#include "base/secret_store.h"

namespace qv {

Status store_secret(SecretStore& store, std::string_view entry, std::string_view value) {
  if (value.empty()) return store.remove(entry);
  return store.set(entry, value);
}

std::optional<std::string> read_secret(SecretStore& store, std::string_view entry) {
  auto v = store.get(entry);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace qv
