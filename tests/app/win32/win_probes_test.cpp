#include "app/win32/win_probes.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <random>

#include "app/win32/shell_open.hpp"
#include "support/under_wine.hpp"

namespace orvane::app {
namespace {

constexpr wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::wstring unique_name(std::wstring_view prefix) {
  std::random_device random;
  return std::wstring(prefix) + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(random());
}

// A key of its own under HKCU, removed with its values at the end.
class TestKey : public testing::Test {
 protected:
  void SetUp() override {
    path_ = L"Software\\OrvaneTests\\" + unique_name(L"probe-");
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
  }
  void set(const wchar_t* name, DWORD type, std::vector<std::uint8_t> bytes) {
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, bytes.data(), static_cast<DWORD>(bytes.size())), ERROR_SUCCESS);
  }
  void set_text(const wchar_t* name, DWORD type, std::wstring_view text) {
    std::wstring data(text);
    ASSERT_EQ(RegSetValueExW(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
  }

  std::wstring path_;
  HKEY key_ = nullptr;
};

TEST_F(TestKey, ReadsFourByteDwordsOnly) {
  set(L"le", REG_DWORD, {0x01, 0x02, 0x03, 0x04});
  set(L"be", REG_DWORD_BIG_ENDIAN, {0x01, 0x02, 0x03, 0x04});
  set(L"qword", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
  set(L"short", REG_DWORD, {1, 0, 0});
  set(L"long", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  set_text(L"text", REG_SZ, L"1");
  EXPECT_EQ(read_registry_dword(HKEY_CURRENT_USER, path_, L"le"), 0x04030201u);
  EXPECT_EQ(read_registry_dword(HKEY_CURRENT_USER, path_, L"be"), 0x01020304u);
  EXPECT_EQ(read_registry_dword(HKEY_CURRENT_USER, path_, L"qword"), std::nullopt);
  EXPECT_EQ(read_registry_dword(HKEY_CURRENT_USER, path_, L"short"), std::nullopt);
  EXPECT_EQ(read_registry_dword(HKEY_CURRENT_USER, path_, L"long"), std::nullopt);
  EXPECT_EQ(read_registry_dword(HKEY_CURRENT_USER, path_, L"text"), std::nullopt);
  EXPECT_EQ(read_registry_dword(HKEY_CURRENT_USER, path_, L"missing"), std::nullopt);
  EXPECT_EQ(read_registry_dword(HKEY_CURRENT_USER, path_ + L"\\missing", L"le"), std::nullopt);
}

TEST_F(TestKey, ReadsTextValuesOfTheStringTypes) {
  set_text(L"sz", REG_SZ, L"Professional");
  set_text(L"expand", REG_EXPAND_SZ, L"%SystemRoot%");
  const std::wstring multi(L"첫째\0둘째\0", 6);
  set(L"multi", REG_MULTI_SZ,
      std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(multi.data()),
                                reinterpret_cast<const std::uint8_t*>(multi.data() + multi.size() + 1)));
  set(L"dword", REG_DWORD, {1, 0, 0, 0});
  EXPECT_EQ(read_registry_text(HKEY_CURRENT_USER, path_, L"sz"), "Professional");
  EXPECT_EQ(read_registry_text(HKEY_CURRENT_USER, path_, L"expand"), "%SystemRoot%");
  EXPECT_EQ(read_registry_text(HKEY_CURRENT_USER, path_, L"multi"), "첫째");
  EXPECT_EQ(read_registry_text(HKEY_CURRENT_USER, path_, L"dword"), std::nullopt);
}

// Autostart under a test-only value name, restoring the variable afterwards.
class AutostartRunValue : public testing::Test {
 protected:
  static constexpr wchar_t variable[] = L"ORVANE_AUTOSTART_NAME";
  void SetUp() override { name_ = unique_name(L"Orvane PC test "); }
  void TearDown() override {
    set_autostart(false);
    SetEnvironmentVariableW(variable, nullptr);
  }
  static std::optional<std::wstring> run_value(const std::wstring& name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
    wchar_t data[2048] = {};
    DWORD size = sizeof(data) - sizeof(wchar_t);
    DWORD type = 0;
    const LSTATUS status = RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS || type != REG_SZ) return std::nullopt;
    return std::wstring(data);
  }
  std::wstring name_;
};

TEST_F(AutostartRunValue, WritesTheQuotedPathUnderTheTestNameAndRemovesIt) {
  ASSERT_TRUE(SetEnvironmentVariableW(variable, name_.c_str()));
  EXPECT_EQ(autostart_value_name(), name_);
  const std::optional<std::wstring> default_before = run_value(L"Orvane PC");

  ASSERT_TRUE(set_autostart(true).has_value());
  EXPECT_TRUE(autostart_enabled());
  auto path = executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_EQ(run_value(name_), L"\"" + path->wstring() + L"\"");
  EXPECT_EQ(run_value(L"Orvane PC"), default_before);

  ASSERT_TRUE(set_autostart(false).has_value());
  EXPECT_FALSE(autostart_enabled());
  EXPECT_EQ(run_value(name_), std::nullopt);
  // Nothing to remove is no error.
  EXPECT_TRUE(set_autostart(false).has_value());
  EXPECT_EQ(run_value(L"Orvane PC"), default_before);
}

TEST_F(AutostartRunValue, AnEmptyNameIsTheKeysDefaultValue) {
  ASSERT_TRUE(SetEnvironmentVariableW(variable, L""));
  EXPECT_EQ(autostart_value_name(), L"");
  const bool default_before = run_value(L"").has_value();
  if (default_before) GTEST_SKIP() << "the Run key's default value is in use";
  ASSERT_TRUE(set_autostart(true).has_value());
  EXPECT_TRUE(run_value(L"").has_value());
  EXPECT_TRUE(autostart_enabled());
  ASSERT_TRUE(set_autostart(false).has_value());
  EXPECT_FALSE(run_value(L"").has_value());
}

TEST_F(AutostartRunValue, NameFallsBackWithoutVariableOrWithALoneSurrogate) {
  SetEnvironmentVariableW(variable, nullptr);
  EXPECT_EQ(autostart_value_name(), L"Orvane PC");
  const wchar_t lone[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
  ASSERT_TRUE(SetEnvironmentVariableW(variable, lone));
  EXPECT_EQ(autostart_value_name(), L"Orvane PC");
}

TEST(ExecutablePath, NamesThisProgram) {
  auto path = executable_path();
  ASSERT_TRUE(path.has_value());
  EXPECT_TRUE(path->is_absolute());
  EXPECT_EQ(path->filename(), "app_tests.exe");
}

TEST(KeepAwake, IsAcceptedAndEnded) {
  EXPECT_TRUE(apply_keep_awake(true));
  EXPECT_TRUE(apply_keep_awake(false));
}

TEST(CurrentUserSid, IsAUserSidAndStaysTheSame) {
  auto sid = current_user_sid();
  ASSERT_TRUE(sid.has_value());
  EXPECT_THAT(*sid, testing::StartsWith("S-1-5-"));
  EXPECT_EQ(current_user_sid(), sid);
}

TEST(LocalUtcOffset, IsAZoneOffset) {
  const std::int32_t offset = local_utc_offset();
  EXPECT_GE(offset, -12 * 3600);
  EXPECT_LE(offset, 14 * 3600);
  EXPECT_EQ(offset % 60, 0);
}

TEST(ConsoleSessionState, IsOneOfThreeValues) {
  const std::uint8_t state = console_session_state();
  EXPECT_LE(state, 2);
  // Wine answers no session information.
  if (test::under_wine()) {
    EXPECT_EQ(state, 2);
  }
}

TEST(RdpProbe, PacksAPortAndTwoFlags) {
  const std::uint32_t word = WinRdpProbe{}.probe_rdp_availability();
  EXPECT_NE(word & core::rdp_probe_bits::port_mask, 0u);
  EXPECT_EQ(word & ~(core::rdp_probe_bits::port_mask | core::rdp_probe_bits::supported | core::rdp_probe_bits::enabled),
            0u);
}

TEST(RestartSignOnProbe, ReadsAState) {
  const RestartSignOnState state = restart_sign_on_state();
  EXPECT_LE(static_cast<int>(state), 2);
}

TEST(BluetoothAddress, AbsentUnderWineOrSixPairs) {
  EXPECT_EQ(running_under_wine(), test::under_wine());
  const auto address = read_bluetooth_address();
  if (test::under_wine()) {
    EXPECT_EQ(address, std::nullopt);
  } else if (address) {
    ASSERT_EQ(address->size(), 17u);
    for (std::size_t i = 0; i < address->size(); ++i) {
      const char c = (*address)[i];
      EXPECT_TRUE(i % 3 == 2 ? c == ':' : (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << *address;
    }
  }
}

TEST(PackagedBuild, TestsRunUnpackaged) { EXPECT_FALSE(is_packaged_build()); }

}  // namespace
}  // namespace orvane::app
