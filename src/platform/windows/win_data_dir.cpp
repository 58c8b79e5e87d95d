#include <windows.h>
#include <shlobj.h>

#include "platform/data_dir.h"
#include "platform/windows/win_text.h"

namespace qv {

Result<std::filesystem::path> user_data_base() {
  wchar_t* folder = nullptr;
  HRESULT hr = SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::filesystem::path base;
  if (SUCCEEDED(hr) && folder) base = folder;
  CoTaskMemFree(folder);
  if (base.empty() || !base.is_absolute())
    return fail("The per-user data folder could not be found: " + win::error_text(static_cast<DWORD>(hr)));
  return base;
}

}  // namespace qv
