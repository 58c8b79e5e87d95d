// The consent store read from keys written with the real registry API in
// Wine's prefix.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/windows/win_consent_store.h"
#include "platform/windows/win_text.h"
#include "win_test_support.h"

namespace qv {
namespace {

// A throwaway tree under HKEY_CURRENT_USER, removed at the end.
class RegistryTree {
 public:
  RegistryTree() : root_(win::utf8_from_utf16(L"Software\\QvTest\\" + wintest::unique_name(L"consent"))) {}
  ~RegistryTree() { RegDeleteTreeW(HKEY_CURRENT_USER, win::utf16_from_utf8(root_).c_str()); }
  const std::string& root() const { return root_; }

  void key(const std::string& path) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, win::utf16_from_utf8(root_ + "\\" + path).c_str(), 0, nullptr, 0,
                              KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(k);
  }
  void qword(const std::string& path, const wchar_t* name, uint64_t v) {
    key(path);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, win::utf16_from_utf8(root_ + "\\" + path).c_str(), name, REG_QWORD,
                              &v, sizeof v),
              ERROR_SUCCESS);
  }
  void dword(const std::string& path, const wchar_t* name, uint32_t v) {
    key(path);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, win::utf16_from_utf8(root_ + "\\" + path).c_str(), name, REG_DWORD,
                              &v, sizeof v),
              ERROR_SUCCESS);
  }

 private:
  std::string root_;
};

TEST(WinConsentStore, ListsProgramKeysOfACapability) {
  RegistryTree t;
  const std::string np = "microphone\\NonPackaged";
  t.qword(np + "\\C:#Tools#Talker#Talker.exe", L"LastUsedTimeStart", 133'000'000'000'000'000ull);
  t.qword(np + "\\C:#Program Files#Caf\xC3\xA9#caf\xC3\xA9.exe", L"LastUsedTimeStop", 0);
  t.key("microphone\\Vendor.Talker_abc123");
  WinConsentStore s;

  auto names = s.consent_app_keys(t.root() + "\\" + np);
  ASSERT_TRUE(names);
  std::vector<std::string> want = {"C:#Program Files#Caf\xC3\xA9#caf\xC3\xA9.exe", "C:#Tools#Talker#Talker.exe"};
  std::vector<std::string> got = *names;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);

  auto packaged = s.consent_app_keys(t.root() + "\\microphone");
  ASSERT_TRUE(packaged);
  got = *packaged;
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"NonPackaged", "Vendor.Talker_abc123"}));

  // A key that is there but lists nothing, and one that is not there.
  t.key("webcam");
  EXPECT_EQ(s.consent_app_keys(t.root() + "\\webcam"), std::vector<std::string>{});
  EXPECT_FALSE(s.consent_app_keys(t.root() + "\\nothing"));
}

TEST(WinConsentStore, ReadsOnlyQwordValues) {
  RegistryTree t;
  const std::string np = "webcam\\NonPackaged";
  const std::string app = "C:#Tools#cam.exe";
  t.qword(np + "\\" + app, L"LastUsedTimeStart", 0xFFFF'FFFF'FFFF'FFFFull);
  t.qword(np + "\\" + app, L"LastUsedTimeStop", 0);
  t.dword(np + "\\" + app, L"Wrong", 7);
  WinConsentStore s;
  std::string key = t.root() + "\\" + np;
  EXPECT_EQ(s.read_qword_value(key, app, "LastUsedTimeStart"), 0xFFFF'FFFF'FFFF'FFFFull);
  EXPECT_EQ(s.read_qword_value(key, app, "LastUsedTimeStop"), uint64_t{0});
  EXPECT_FALSE(s.read_qword_value(key, app, "Wrong"));
  EXPECT_FALSE(s.read_qword_value(key, app, "Missing"));
  EXPECT_FALSE(s.read_qword_value(key, "C:#Tools#other.exe", "LastUsedTimeStart"));
}

}  // namespace
}  // namespace qv
