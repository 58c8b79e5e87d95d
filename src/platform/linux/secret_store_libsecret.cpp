#include "platform/linux/secret_store_libsecret.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <thread>

#include "base/mutex.h"
#include "base/text_format.h"

#include "platform/secrets.h"

namespace qv {

namespace {

const SecretSchema SCHEMA = {
    "com.quorvane.observer",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
    0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};

constexpr const char* UNREACHABLE = "The credential store cannot be reached: ";

// Without an address GLib would autolaunch a session bus, and on a display
// the keyring then asks for a new password and the call never returns. So
// the bus must be named, by the environment or by the user's runtime folder.
std::optional<std::string> missing_session_bus() {
  const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (addr && *addr) {
    if (std::string_view(addr).find("autolaunch:") != std::string_view::npos)
      return "the session bus address asks for autolaunch";
    return std::nullopt;
  }
  const char* rt = std::getenv("XDG_RUNTIME_DIR");
  if (rt && *rt) {
    std::string bus = std::string(rt) + "/bus";
    struct stat st {};
    if (::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return std::nullopt;
  }
  return "there is no session bus (DBUS_SESSION_BUS_ADDRESS is not set)";
}

// Cancels the call it guards when the call outlives the timeout, so that no
// prompt or silent service can hold the caller (who may hold the state lock).
class Deadline {
 public:
  explicit Deadline(std::chrono::milliseconds timeout) : cancellable_(g_cancellable_new()) {
    watchdog_ = std::thread([this, timeout] {
      MutexLock l(mu_);
      if (!mu_.wait_until(cv_, std::chrono::steady_clock::now() + timeout, [this]() REQUIRES(mu_) { return done_; })) {
        expired_ = true;
        g_cancellable_cancel(cancellable_);
      }
    });
  }
  ~Deadline() {
    finish();
    g_object_unref(cancellable_);
  }
  void finish() EXCLUDES(mu_) {
    {
      MutexLock l(mu_);
      done_ = true;
    }
    cv_.notify_all();
    if (watchdog_.joinable()) watchdog_.join();
  }
  GCancellable* cancellable() const { return cancellable_; }
  bool expired() EXCLUDES(mu_) {
    MutexLock l(mu_);
    return expired_;
  }

 private:
  GCancellable* cancellable_;
  Mutex mu_;
  std::condition_variable cv_;
  bool done_ GUARDED_BY(mu_) = false;
  bool expired_ GUARDED_BY(mu_) = false;
  std::thread watchdog_;
};

struct Session {
  SecretService* service = nullptr;
  GHashTable* attributes = nullptr;
  ~Session() {
    if (attributes) g_hash_table_unref(attributes);
    if (service) g_object_unref(service);
  }
};

std::string error_text(GError* err, Deadline& d, std::chrono::milliseconds timeout) {
  std::string text;
  if (d.expired())
    text = qv::format("{}it did not answer within {} ms", UNREACHABLE, static_cast<long long>(timeout.count()));
  else
    text = std::string(UNREACHABLE) + (err && err->message ? err->message : "unknown error");
  if (err) g_error_free(err);
  return text;
}

// Connects to the service and checks that the default collection is there and
// unlocked: a locked keyring answers every lookup with "not found" and every
// unlock with a prompt, so it must be refused before the call.
Status open(Session& s, Deadline& d, std::chrono::milliseconds timeout, const std::string& service,
            std::string_view entry) {
  if (auto why = missing_session_bus()) return fail(UNREACHABLE + *why);
  GError* err = nullptr;
  s.service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, d.cancellable(), &err);
  if (!s.service) return fail(error_text(err, d, timeout));
  // The program must not end when the bus goes away.
  if (GDBusConnection* conn = g_dbus_proxy_get_connection(G_DBUS_PROXY(s.service)))
    g_dbus_connection_set_exit_on_close(conn, FALSE);
  SecretCollection* coll =
      secret_collection_for_alias_sync(s.service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, d.cancellable(), &err);
  if (!coll) {
    if (err) return fail(error_text(err, d, timeout));
    return fail(std::string(UNREACHABLE) + "the keyring has no default collection");
  }
  bool locked = secret_collection_get_locked(coll);
  g_object_unref(coll);
  if (locked) return fail("The keyring is locked: unlock it so that the observer can keep its secrets there");
  std::string entry_text(entry);
  s.attributes = secret_attributes_build(&SCHEMA, "service", service.c_str(), "account", entry_text.c_str(), nullptr);
  if (!s.attributes) return fail("The credential store refused the entry's name");
  return {};
}

}  // namespace

LibsecretStore::LibsecretStore(std::string service, std::chrono::milliseconds timeout)
    : service_(std::move(service)), timeout_(timeout) {}

Result<std::optional<std::string>> LibsecretStore::get(std::string_view entry) {
  Deadline d(timeout_);
  Session s;
  if (auto st = open(s, d, timeout_, service_, entry); !st) return fail(st.error());
  GError* err = nullptr;
  SecretValue* v = secret_service_lookup_sync(s.service, &SCHEMA, s.attributes, d.cancellable(), &err);
  if (err || (!v && d.expired())) {
    if (v) secret_value_unref(v);
    return fail(error_text(err, d, timeout_));
  }
  if (!v) return std::optional<std::string>{};
  gsize len = 0;
  const gchar* bytes = secret_value_get(v, &len);
  std::string text(bytes ? bytes : "", bytes ? len : 0);
  secret_value_unref(v);
  if (text.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(text)};
}

Status LibsecretStore::set(std::string_view entry, std::string_view value) {
  Deadline d(timeout_);
  Session s;
  if (auto st = open(s, d, timeout_, service_, entry); !st) return st;
  SecretValue* v = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  std::string label = qv::format("Quorvane observer: {}", entry);
  GError* err = nullptr;
  gboolean ok = secret_service_store_sync(s.service, &SCHEMA, s.attributes, SECRET_COLLECTION_DEFAULT, label.c_str(), v,
                                          d.cancellable(), &err);
  secret_value_unref(v);
  if (!ok || err) return fail(error_text(err, d, timeout_));
  return {};
}

Status LibsecretStore::remove(std::string_view entry) {
  Deadline d(timeout_);
  Session s;
  if (auto st = open(s, d, timeout_, service_, entry); !st) return st;
  GError* err = nullptr;
  // FALSE without an error: nothing matched, which is what was asked for.
  (void)secret_service_clear_sync(s.service, &SCHEMA, s.attributes, d.cancellable(), &err);
  if (err || d.expired()) return fail(error_text(err, d, timeout_));
  return {};
}

SecretStore& system_secret_store() {
  static LibsecretStore store;
  return store;
}

}  // namespace qv
