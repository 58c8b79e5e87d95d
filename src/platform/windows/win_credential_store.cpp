#include "platform/windows/win_credential_store.h"

#include <windows.h>
#include <wincred.h>

#include "platform/secrets.h"
#include "platform/windows/win_text.h"

namespace qv {

namespace {

std::string store_error(DWORD code) { return "The credential store refused the call: " + win::error_text(code); }

}  // namespace

WinCredentialStore::WinCredentialStore(std::string service) : service_(std::move(service)) {}

std::wstring WinCredentialStore::target(std::string_view entry) const {
  return win::utf16_from_utf8(std::string(entry) + "." + service_);
}

Result<std::optional<std::string>> WinCredentialStore::get(std::string_view entry) {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target(entry).c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    DWORD err = GetLastError();
    if (err == ERROR_NOT_FOUND) return std::optional<std::string>{};
    return fail(store_error(err));
  }
  std::string value(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  CredFree(cred);
  if (value.empty()) return std::optional<std::string>{};
  return std::optional<std::string>{std::move(value)};
}

Status WinCredentialStore::set(std::string_view entry, std::string_view value) {
  // Wine keeps larger secrets than Windows does; refuse them alike.
  if (value.size() > MAX_VALUE_BYTES) return fail("The credential store cannot hold a secret this long.");
  std::wstring name = target(entry);
  std::wstring user = win::utf16_from_utf8(entry);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = name.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = static_cast<DWORD>(value.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(value.data()));
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&cred, 0)) return fail(store_error(GetLastError()));
  return {};
}

Status WinCredentialStore::remove(std::string_view entry) {
  if (!CredDeleteW(target(entry).c_str(), CRED_TYPE_GENERIC, 0)) {
    DWORD err = GetLastError();
    if (err != ERROR_NOT_FOUND) return fail(store_error(err));
  }
  return {};
}

SecretStore& system_secret_store() {
  static WinCredentialStore store;
  return store;
}

}  // namespace qv
