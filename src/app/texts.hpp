#pragma once
// The desktop application's fixed Korean texts: access lists and the notices about accesses, the
// help for pairing by address, the status summary, the firewall boxes and the questions asked
// before a setting or a system change. Times are shown in local time from a UTC offset in seconds
// (east positive) that the caller reads once per text.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "app/app_event.hpp"
#include "app/lan_filter.hpp"
#include "app/notices.hpp"
#include "core/access_log/log_file.hpp"
#include "core/platform.hpp"

namespace orvane::app {

// ---- the maker's pages and the relay host -------------------------------------------------------

// Opened from the tray's information submenu.
inline constexpr std::string_view privacy_policy_page = "https://orvane.example/privacy#windows";
inline constexpr std::string_view usage_guide_page = "https://orvane.example/guide#pc";
inline constexpr std::string_view notices_file_name = "THIRD-PARTY-NOTICES.txt";

// The fixed addresses the program opens with their default handler.
enum class ShellTarget : std::uint8_t {
  NetworkSettings,         // "ms-settings:network"
  WindowsSecurityNetwork,  // "windowsdefender://network"
  SignInOptions,           // "ms-settings:signinoptions"
  PrivacyPolicy,
  UsageGuide,
};
std::string_view shell_target_address(ShellTarget target);

// The host of a relay address ("wss://relay.example:443/x" -> "relay.example"); the outside-access
// question names it. Empty when the address has no host.
std::string relay_host(std::string_view relay_url);

// `folder` joined with "THIRD-PARTY-NOTICES.txt".
std::filesystem::path notices_file_path(const std::filesystem::path& folder);

// ---- local time ---------------------------------------------------------------------------------

struct LocalDateTime {
  std::int64_t year = 1970;
  std::uint32_t month = 1;  // 1-12
  std::uint32_t day = 1;    // 1-31
  std::uint32_t hour = 0;
  std::uint32_t minute = 0;
  friend bool operator==(const LocalDateTime&, const LocalDateTime&) = default;
};

// Unix seconds plus the offset, on the proleptic Gregorian calendar.
LocalDateTime local_date_time(std::uint64_t unix_seconds, std::int32_t utc_offset);

// ---- access lists -------------------------------------------------------------------------------

// "MM-DD " when show_date, then "HH:MM", and for sessions "~" with the end ("끝 모름" when cut
// off, "?" while open).
std::string format_access_time(const core::RdpAccess& entry, std::int32_t utc_offset, bool show_date);
// "2.5MB, 초당 250KB"; none unless the end and both byte counts are known.
std::optional<std::string> format_access_traffic(const core::RdpAccess& entry);
std::string refusal_label(std::string_view refused, std::uint32_t attempts);
std::string event_label(std::string_view event, std::uint32_t attempts);
std::vector<std::string> action_labels(std::span<const std::string> actions);
// One line per entry, in the given order.
std::vector<std::string> format_access_entries(std::span<const core::RdpAccess> entries, std::int32_t utc_offset);
// The lines joined by "\n", or "아직 없습니다." without entries.
std::string format_access_list(std::span<const core::RdpAccess> entries, std::int32_t utc_offset);
// The lists under their headings, as the tray's two items show them.
std::string rdp_access_list_text(std::span<const core::RdpAccess> entries, std::int32_t utc_offset);
std::string remote_access_list_text(std::span<const core::RdpAccess> entries, std::int32_t utc_offset);

// ---- notices ------------------------------------------------------------------------------------

// The unnotified Remote Desktop accesses (newest first) as one notice; none without entries. The
// date is shown when the entry's local date (year, month and day) is not today's.
std::optional<std::string> away_access_notice_text(std::span<const core::RdpAccess> entries, std::uint64_t now,
                                                   std::int32_t utc_offset);
std::string rdp_access_notice_text(std::string_view phone_name, bool outside);
std::string remote_connected_balloon_text(std::string_view phone_name);
// The same for a box, with an empty line after the first sentence.
std::string remote_connected_box_text(std::string_view phone_name);
inline constexpr std::string_view view_notice_text =
    "폰에서 이 PC 화면의 커서 주변을 보고 있습니다.\n원하지 않으면 트레이 메뉴에서 \"화면 보기 허용\"을 꺼 주세요.";

// ---- pairing help and status ----------------------------------------------------------------------

// The private IPv4 addresses of real adapters, ascending, without repeats; empty when the
// interfaces cannot be read.
std::vector<core::Ipv4Address> list_lan_addresses(InterfaceAddressSource& source);
// "192.168.0.10"
std::string format_ipv4(const core::Ipv4Address& address);

std::string pc_address_help_text(std::string_view pc_name, std::span<const core::Ipv4Address> addresses);
// The tray's phone, outside and remote-screen status lines inside the status box text.
std::string status_summary_text(std::string_view phone_line, std::string_view outside_line,
                                std::string_view rdp_line);
// The informational box for a firewall situation.
std::string_view firewall_box_text(FirewallClass firewall_class);

// ---- questions ------------------------------------------------------------------------------------

// A question box: its text and its two buttons (the first answers true). With `buttons` absent
// the box has the standard Yes and No, No being the default either way.
struct Question {
  std::string text;
  std::optional<ButtonTexts> buttons;
  friend bool operator==(const Question&, const Question&) = default;
};

Question remove_phone_question(std::string_view phone_name);
Question remote_consent_question(std::string_view relay_host, bool phone_connected);
Question rdp_consent_question();
Question open_rdp_settings_question();
Question close_rdp_port_question();
Question open_windows_security_question();
Question open_sign_in_options_question(std::string_view text);
Question status_new_phone_question(std::string_view status_text);

}  // namespace orvane::app
