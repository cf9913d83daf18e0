#pragma once
// The two firewall changes that a copy of the program makes with administrator rights: their
// switches, how the running instance reads the copy's end, and how the copy finds its switch.

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvane::app {

// The only things the elevated copy is ever asked to do.
enum class ElevatedChange : std::uint8_t { FirewallFix, RdpPortClose };

inline constexpr std::string_view firewall_fix_switch = "--firewall-fix";
inline constexpr std::string_view rdp_port_close_switch = "--rdp-port-close";
std::string_view elevated_switch(ElevatedChange change);

// The change asked for by whole, exact arguments; --firewall-fix wins over --rdp-port-close.
template <typename Text>
std::optional<ElevatedChange> elevated_change_of(std::span<const Text> arguments, const Text& fix, const Text& close) {
  for (const auto& argument : arguments) {
    if (argument == fix) return ElevatedChange::FirewallFix;
  }
  for (const auto& argument : arguments) {
    if (argument == close) return ElevatedChange::RdpPortClose;
  }
  return std::nullopt;
}

// The consent prompt declined (ERROR_CANCELLED).
inline constexpr std::uint32_t elevation_declined_code = 1223;
// The exit code of a process still running (STILL_ACTIVE).
inline constexpr std::uint32_t still_active_code = 259;
// How long the running instance waits for the elevated copy before it reads its exit code anyway.
inline constexpr std::chrono::seconds elevated_wait_limit{120};

struct RelaunchError {
  std::optional<std::uint32_t> system_code;  // set when a system call failed
  std::string text;
  bool declined() const { return system_code == elevation_declined_code; }
  friend bool operator==(const RelaunchError&, const RelaunchError&) = default;
};
using RelaunchResult = std::expected<void, RelaunchError>;

inline constexpr std::string_view packaged_refusal_text = "Store 판에서는 관리자 권한으로 방화벽을 바꾸지 않습니다.";

// The copy's exit code as read after the wait (absent: no process handle came back, counted as 1).
RelaunchResult relaunch_result_from_exit(std::optional<std::uint32_t> exit_code);

}  // namespace orvane::app
