#pragma once
// Windows reads and writes of system state: registry values, autostart at sign-in, keep-awake,
// the user's SID, the time zone, the console session, Remote Desktop and the Bluetooth radio.
// Failures give neutral results (absent, false, 2); only set_autostart reports its error.

#include <windows.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/system_probes.hpp"
#include "core/platform.hpp"
#include "core/storage/protected_storage.hpp"

namespace orvane::app {

std::optional<std::uint32_t> read_registry_dword(HKEY root, std::wstring_view subkey, std::wstring_view value);
std::optional<std::uint32_t> read_hklm_dword(std::wstring_view subkey, std::wstring_view value);
// A REG_SZ, REG_EXPAND_SZ or REG_MULTI_SZ value as UTF-8 (the first string of a multi-string).
std::optional<std::string> read_registry_text(HKEY root, std::wstring_view subkey, std::wstring_view value);

// The running executable's full path, however long.
std::expected<std::filesystem::path, core::IoError> executable_path();

// ORVANE_AUTOSTART_NAME when set and valid UTF-16, else "Orvane PC".
std::wstring autostart_value_name();
bool autostart_enabled();
// The HKCU Run value: the quoted executable path when on; removed when off (a missing one is fine).
std::expected<void, core::IoError> set_autostart(bool on);

// ES_CONTINUOUS | ES_SYSTEM_REQUIRED for the calling thread when on, ES_CONTINUOUS alone when off.
bool apply_keep_awake(bool on);
// "S-1-5-21-...", computed once per process.
std::optional<std::string> current_user_sid();
std::int32_t local_utc_offset();
// 0 other session or locked, 1 active console and unlocked, 2 unknown.
std::uint8_t console_session_state();
RestartSignOnState restart_sign_on_state();

std::uint32_t probe_rdp_availability();
class WinRdpProbe final : public core::RdpProbe {
 public:
  std::uint32_t probe_rdp_availability() override;
};

// Whether this process runs under Wine (ntdll exports wine_get_version).
bool running_under_wine();
// The first radio's address; absent without a radio, and under Wine, whose Bluetooth stub ends
// the process.
std::optional<std::string> read_bluetooth_address();

}  // namespace orvane::app
