#pragma once
// The decisions behind the system probes, apart from the Windows calls that gather their inputs:
// the Remote Desktop probe word, registry value conversion, the console-session state, automatic
// restart sign-on with its explanation, the autostart value, the Bluetooth address text and the
// time-zone offset.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/app_event.hpp"

namespace orvane::app {

// ---- registry values ------------------------------------------------------------------------------

// The registry's value types that matter here (winnt.h numbering).
namespace registry_type {
inline constexpr std::uint32_t sz = 1;
inline constexpr std::uint32_t expand_sz = 2;
inline constexpr std::uint32_t dword = 4;
inline constexpr std::uint32_t dword_big_endian = 5;
inline constexpr std::uint32_t multi_sz = 7;
inline constexpr std::uint32_t qword = 11;
}  // namespace registry_type

// A DWORD counts only as REG_DWORD or REG_DWORD_BIG_ENDIAN of exactly 4 bytes.
std::optional<std::uint32_t> registry_dword(std::uint32_t type, std::span<const std::uint8_t> data);
bool is_registry_text(std::uint32_t type);

// ---- Remote Desktop -------------------------------------------------------------------------------

inline constexpr std::uint16_t default_rdp_port = 3389;

// The registry values the probe reads; absent when missing or of the wrong type.
struct RdpRegistryValues {
  std::optional<std::string> edition_id;
  std::optional<std::uint32_t> deny_policy;   // policy fDenyTSConnections
  std::optional<std::uint32_t> deny_setting;  // Terminal Server fDenyTSConnections
  std::optional<std::uint32_t> port_number;
};

// Port in bits 0-15, "edition can host" in bit 16, "enabled" in bit 24 (core::rdp_probe_bits).
std::uint32_t rdp_availability_word(const RdpRegistryValues& values);

// ---- console session ------------------------------------------------------------------------------

inline constexpr std::uint8_t console_other_or_locked = 0;
inline constexpr std::uint8_t console_active_unlocked = 1;
inline constexpr std::uint8_t console_unknown = 2;

// What the WTS session query gave back: the buffer's size, its level and the session flags.
struct SessionInfoReply {
  std::uint32_t bytes = 0;
  std::uint32_t level = 0;
  std::int32_t session_flags = 0;
};

inline constexpr std::uint32_t no_console_session = 0xFFFFFFFFu;
inline constexpr std::uint32_t session_info_ex_size = 232;  // a whole WTSINFOEXW

// Absent own session: ProcessIdToSessionId failed; absent reply: the query failed.
std::uint8_t console_state_from(std::optional<std::uint32_t> own_session, std::uint32_t console_session,
                                const std::optional<SessionInfoReply>& reply);

// ---- restart sign-on ------------------------------------------------------------------------------

// The registry values read; only a DWORD equal to 1 switches the feature off.
RestartSignOnState restart_sign_on_from(std::optional<std::uint32_t> disable_policy,
                                        std::optional<std::uint32_t> user_opt_out);
// "NotOff", "OffByUser", "OffByPolicy".
std::string_view restart_sign_on_name(RestartSignOnState state);
// The explanation for a state that is off; none for NotOff. The OffByUser text ends in a question.
std::optional<std::string> restart_sign_on_text(RestartSignOnState state);

inline constexpr std::string_view user_arso_key = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\UserARSO";

// ---- autostart ------------------------------------------------------------------------------------

inline constexpr std::string_view default_autostart_name = "Orvane PC";
inline constexpr const char* autostart_name_variable = "ORVANE_AUTOSTART_NAME";

// The variable's value when it is set and valid text (unchanged, even empty), else "Orvane PC".
std::string autostart_value_name_from(std::optional<std::string_view> variable);
// The Run value's data: the executable's path in double quotes and nothing else.
std::string autostart_command(std::string_view executable_path);

// ---- Bluetooth and time zone ----------------------------------------------------------------------

// "00:1A:7D:DA:71:13", most significant byte of the 48-bit address first.
std::string format_bt_address(std::uint64_t address);

// GetTimeZoneInformation's answer (1 standard, 2 daylight, anything else unknown) and its biases
// in minutes west of UTC; seconds east of UTC.
std::int32_t utc_offset_from(std::uint32_t zone_id, std::int32_t bias, std::int32_t standard_bias,
                             std::int32_t daylight_bias);

}  // namespace orvane::app
