#include "app/system_probes.hpp"

#include <fmt/format.h>

#include "core/platform.hpp"
#include "proto/utf8.hpp"

namespace orvane::app {

std::optional<std::uint32_t> registry_dword(std::uint32_t type, std::span<const std::uint8_t> data) {
  if (data.size() != 4) return std::nullopt;
  if (type == registry_type::dword) {
    return std::uint32_t{data[0]} | std::uint32_t{data[1]} << 8 | std::uint32_t{data[2]} << 16 |
           std::uint32_t{data[3]} << 24;
  }
  if (type == registry_type::dword_big_endian) {
    return std::uint32_t{data[3]} | std::uint32_t{data[2]} << 8 | std::uint32_t{data[1]} << 16 |
           std::uint32_t{data[0]} << 24;
  }
  return std::nullopt;
}

bool is_registry_text(std::uint32_t type) {
  return type == registry_type::sz || type == registry_type::expand_sz || type == registry_type::multi_sz;
}

std::uint32_t rdp_availability_word(const RdpRegistryValues& values) {
  const std::string_view edition = values.edition_id ? std::string_view(*values.edition_id) : std::string_view{};
  // The Home editions (Core, CoreSingleLanguage, CoreCountrySpecific, ...) cannot host.
  const bool can_host = !edition.empty() && !edition.starts_with("Core");
  // The policy wins over the setting whenever it can be read.
  const auto deny = values.deny_policy ? values.deny_policy : values.deny_setting;
  const bool enabled = deny && *deny == 0;
  std::uint32_t port = default_rdp_port;
  if (values.port_number && *values.port_number >= 1 && *values.port_number <= 65535) port = *values.port_number;
  return port | (can_host ? core::rdp_probe_bits::supported : 0) | (enabled ? core::rdp_probe_bits::enabled : 0);
}

std::uint8_t console_state_from(std::optional<std::uint32_t> own_session, std::uint32_t console_session,
                                const std::optional<SessionInfoReply>& reply) {
  if (!own_session || console_session == no_console_session) return console_unknown;
  if (*own_session != console_session) return console_other_or_locked;
  if (!reply || reply->bytes < session_info_ex_size || reply->level != 1) return console_unknown;
  switch (reply->session_flags) {
    case 1: return console_active_unlocked;  // WTS_SESSIONSTATE_UNLOCK
    case 0: return console_other_or_locked;  // WTS_SESSIONSTATE_LOCK
    default: return console_unknown;
  }
}

RestartSignOnState restart_sign_on_from(std::optional<std::uint32_t> disable_policy,
                                        std::optional<std::uint32_t> user_opt_out) {
  if (disable_policy == 1u) return RestartSignOnState::OffByPolicy;
  if (user_opt_out == 1u) return RestartSignOnState::OffByUser;
  return RestartSignOnState::NotOff;
}

std::string_view restart_sign_on_name(RestartSignOnState state) {
  switch (state) {
    case RestartSignOnState::NotOff: return "NotOff";
    case RestartSignOnState::OffByUser: return "OffByUser";
    case RestartSignOnState::OffByPolicy: return "OffByPolicy";
  }
  return {};
}

std::optional<std::string> restart_sign_on_text(RestartSignOnState state) {
  constexpr std::string_view a =
      "이 PC는 다시 켜진 뒤 누군가 로그인하기 전까지 밖에서 접속할 수 없습니다.\n\n"
      "Windows에는 다시 시작하거나 업데이트한 뒤 직전 사용자를 저절로 로그인시키고 곧바로 잠그는 기능이 있습니다. "
      "이 기능이 켜져 있으면 PC가 다시 켜져도 Orvane PC가 저절로 시작해 밖에서 다시 접속할 수 있습니다.";
  constexpr std::string_view b =
      "정전으로 꺼졌다 켜진 경우처럼 Windows가 스스로 다시 시작한 것이 아닐 때는, 이 기능이 켜져 있어도 로그인이 "
      "필요합니다.";
  switch (state) {
    case RestartSignOnState::NotOff: return std::nullopt;
    case RestartSignOnState::OffByUser:
      return fmt::format(
          "{} 지금은 꺼져 있습니다.\n\n켜는 곳: Windows 설정 > 계정 > 로그인 옵션의 추가 설정에서, 업데이트 뒤 내 "
          "로그인 정보로 설정을 자동으로 마치는 항목.\n\n{}\n\nWindows 설정의 로그인 옵션을 열까요?",
          a, b);
    case RestartSignOnState::OffByPolicy:
      return fmt::format(
          "{} 이 PC에서는 그 기능이 정책으로 막혀 있습니다(회사나 관리자가 정한 설정이라 여기서 바꿀 수 없습니다).\n\n{}",
          a, b);
  }
  return std::nullopt;
}

std::string autostart_value_name_from(std::optional<std::string_view> variable) {
  if (variable && proto::is_valid_utf8(*variable)) return std::string(*variable);
  return std::string(default_autostart_name);
}

std::string autostart_command(std::string_view executable_path) {
  return fmt::format("\"{}\"", executable_path);
}

std::string format_bt_address(std::uint64_t address) {
  std::string out;
  for (int shift = 40; shift >= 0; shift -= 8) {
    if (!out.empty()) out += ':';
    out += fmt::format("{:02X}", (address >> shift) & 0xFF);
  }
  return out;
}

std::int32_t utc_offset_from(std::uint32_t zone_id, std::int32_t bias, std::int32_t standard_bias,
                             std::int32_t daylight_bias) {
  constexpr std::uint32_t zone_standard = 1;
  constexpr std::uint32_t zone_daylight = 2;
  if (zone_id == zone_daylight) return -(bias + daylight_bias) * 60;
  if (zone_id == zone_standard) return -(bias + standard_bias) * 60;
  return -bias * 60;
}

}  // namespace orvane::app
