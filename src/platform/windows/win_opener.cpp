#include "platform/windows/win_opener.h"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/win_text.h"

namespace qv {

bool is_openable_web_address(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return false;
  if (rest.empty() || rest.front() == '/' || rest.front() == '\\') return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7F || c == '"') return false;
  return true;
}

Status open_web_address(std::string_view url) {
  if (!is_openable_web_address(url)) return fail("Only web addresses can be opened.");
  std::wstring wide = win::utf16_from_utf8(url);
  auto r = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (r <= 32) return fail("The address could not be opened: " + win::error_text(static_cast<DWORD>(r)));
  return {};
}

}  // namespace qv
