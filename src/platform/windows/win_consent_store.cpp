#include "platform/windows/win_consent_store.h"

#include <windows.h>

#include "platform/desktop.h"
#include "platform/windows/win_text.h"

namespace qv {

std::optional<std::vector<std::string>> WinConsentStore::consent_app_keys(std::string_view path) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, win::utf16_from_utf8(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return std::nullopt;
  std::vector<std::string> names;
  for (DWORD i = 0; i < MAX_KEYS; ++i) {
    wchar_t buf[NAME_UNITS];
    DWORD len = NAME_UNITS;
    // Any failure ends the list: ERROR_NO_MORE_ITEMS is its normal end, and a
    // name too long for the buffer ends it too.
    if (RegEnumKeyExW(key, i, buf, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.push_back(win::utf8_from_utf16(std::wstring_view(buf, len)));
  }
  RegCloseKey(key);
  return names;
}

std::optional<uint64_t> WinConsentStore::read_qword_value(std::string_view path, std::string_view name,
                                                          std::string_view value) {
  std::string sub = std::string(path) + "\\" + std::string(name);
  uint64_t v = 0;
  DWORD size = sizeof v;
  if (RegGetValueW(HKEY_CURRENT_USER, win::utf16_from_utf8(sub).c_str(), win::utf16_from_utf8(value).c_str(),
                   RRF_RT_REG_QWORD, nullptr, &v, &size) != ERROR_SUCCESS ||
      size != sizeof v)
    return std::nullopt;
  return v;
}

ConsentStore& desktop_consent_store(const Clock&) {
  static WinConsentStore store;
  return store;
}

}  // namespace qv
