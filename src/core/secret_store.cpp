#include "core/secret_store.h"

#include <atomic>

namespace qv {

namespace {

class NoSecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> get(std::string_view) override { return fail(kText); }
  Status set(std::string_view, std::string_view) override { return fail(kText); }
  Status remove(std::string_view) override { return fail(kText); }

 private:
  static constexpr const char* kText = "no credential store is available";
};

NoSecretStore g_none;
std::atomic<SecretStore*> g_store{&g_none};

}  // namespace

Result<std::optional<std::string>> MemorySecretStore::get(std::string_view entry) {
  std::lock_guard g(mu_);
  if (failing_) return fail("the credential store is not available");
  auto it = entries_.find(entry);
  if (it == entries_.end() || it->second.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{it->second};
}

Status MemorySecretStore::set(std::string_view entry, std::string_view value) {
  std::lock_guard g(mu_);
  if (failing_) return fail("the credential store is not available");
  entries_.insert_or_assign(std::string(entry), std::string(value));
  return {};
}

Status MemorySecretStore::remove(std::string_view entry) {
  std::lock_guard g(mu_);
  if (failing_) return fail("the credential store is not available");
  if (auto it = entries_.find(entry); it != entries_.end()) entries_.erase(it);
  return {};
}

void MemorySecretStore::set_failing(bool f) {
  std::lock_guard g(mu_);
  failing_ = f;
}

std::map<std::string, std::string, std::less<>> MemorySecretStore::entries() const {
  std::lock_guard g(mu_);
  return entries_;
}

SecretStore& secret_store() { return *g_store.load(std::memory_order_acquire); }

void set_secret_store(SecretStore* store) { g_store.store(store ? store : &g_none, std::memory_order_release); }

Status store_secret(std::string_view entry, std::string_view value) {
  if (value.empty()) return secret_store().remove(entry);
  return secret_store().set(entry, value);
}

std::optional<std::string> read_secret(std::string_view entry) {
  auto v = secret_store().get(entry);
  if (!v) return std::nullopt;
  return *v;
}

}  // namespace qv
