// Credentials written and read back through Wine's Credential Manager.
#include <gtest/gtest.h>

#include <windows.h>
#include <wincred.h>

#include "platform/windows/win_credential_store.h"
#include "platform/windows/win_text.h"
#include "win_test_support.h"

namespace qv {
namespace {

// The entry's value; a failure of the store fails the test.
std::optional<std::string> read(WinCredentialStore& store, std::string_view entry) {
  auto r = store.get(entry);
  if (!r) {
    ADD_FAILURE() << r.error();
    return std::nullopt;
  }
  return *r;
}

using Value = std::optional<std::string>;

struct CredentialTest : ::testing::Test {
  std::string service = win::utf8_from_utf16(wintest::unique_name(L"qv-test.observer"));
  WinCredentialStore store{service};
  ~CredentialTest() override {
    (void)store.remove(SECRET_DEVICE_TOKEN);
    (void)store.remove(SECRET_BRIDGE_KEY);
  }
};

TEST_F(CredentialTest, KeepsEntriesApartAndReadsThemBack) {
  EXPECT_EQ(read(store, SECRET_DEVICE_TOKEN), Value{});
  ASSERT_TRUE(store.set(SECRET_DEVICE_TOKEN, "tok-\xC3\xA9-1"));
  ASSERT_TRUE(store.set(SECRET_BRIDGE_KEY, "0123456789abcdef01234567"));
  EXPECT_EQ(read(store, SECRET_DEVICE_TOKEN), Value("tok-\xC3\xA9-1"));
  EXPECT_EQ(read(store, SECRET_BRIDGE_KEY), Value("0123456789abcdef01234567"));
  // Another store of the same service sees them; one of another service not.
  WinCredentialStore same(service), other(service + "x");
  EXPECT_EQ(read(same, SECRET_DEVICE_TOKEN), Value("tok-\xC3\xA9-1"));
  EXPECT_EQ(read(other, SECRET_DEVICE_TOKEN), Value{});

  ASSERT_TRUE(store.set(SECRET_DEVICE_TOKEN, "tok-2"));
  EXPECT_EQ(read(store, SECRET_DEVICE_TOKEN), Value("tok-2"));
  ASSERT_TRUE(store.remove(SECRET_DEVICE_TOKEN));
  EXPECT_EQ(read(store, SECRET_DEVICE_TOKEN), Value{});
  EXPECT_TRUE(store.remove(SECRET_DEVICE_TOKEN));  // already gone
  EXPECT_EQ(read(store, SECRET_BRIDGE_KEY), Value("0123456789abcdef01234567"));
}

TEST_F(CredentialTest, SecretSizeLimitAndEmptyEntry) {
  ASSERT_TRUE(store.set(SECRET_DEVICE_TOKEN, std::string(WinCredentialStore::MAX_VALUE_BYTES, 'a')));
  EXPECT_EQ(read(store, SECRET_DEVICE_TOKEN).value_or("").size(), WinCredentialStore::MAX_VALUE_BYTES);
  auto too_long = store.set(SECRET_DEVICE_TOKEN, std::string(WinCredentialStore::MAX_VALUE_BYTES + 1, 'b'));
  EXPECT_FALSE(too_long);
  EXPECT_EQ(read(store, SECRET_DEVICE_TOKEN).value_or("").size(), WinCredentialStore::MAX_VALUE_BYTES);

  // An entry that holds an empty secret counts as no value.
  std::wstring target = win::utf16_from_utf8(std::string(SECRET_BRIDGE_KEY) + "." + service);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  ASSERT_TRUE(CredWriteW(&cred, 0));
  EXPECT_EQ(read(store, SECRET_BRIDGE_KEY), Value{});
}

}  // namespace
}  // namespace qv
