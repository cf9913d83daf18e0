#pragma once
// What the Linux console host needs besides its main loop: the command line, the
// settings folder, and the terminal texts of status changes and service events.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>

#include "core/server/service_event.hpp"
#include "core/service/service.hpp"
#include "proto/pair_link.hpp"

namespace orvane::app::console {

struct ConsoleOptions {
  // --settings DIR: the settings folder instead of the user's configuration folder.
  std::optional<std::filesystem::path> settings;
  // --bind ADDRESS: where the listener and discovery bind instead of every IPv4 interface
  // (used to keep test runs on loopback).
  std::optional<boost::asio::ip::address> bind;
  bool help = false;
};

inline constexpr std::string_view console_usage =
    "사용법: orvane-pc [--settings 폴더] [--bind 주소]\n"
    "  --settings 폴더  설정 폴더 (기본: $XDG_CONFIG_HOME 또는 ~/.config 아래 \"Orvane PC/config\")\n"
    "  --bind 주소      연결과 찾기를 받을 주소 (기본: 0.0.0.0)\n";

// The options, or an error text for an unknown option or a missing or bad value.
std::expected<ConsoleOptions, std::string> parse_console_args(std::span<const std::string_view> args);

// Reads an environment variable; none when unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;

// --settings when given; otherwise $XDG_CONFIG_HOME (when set to an absolute path) or
// $HOME/.config, followed by "Orvane PC" and "config"; without either, the temporary folder
// followed by "Orvane PC".
std::filesystem::path console_settings_dir(const ConsoleOptions& options, const EnvReader& env);

// One line (without line break) for a status value and for a service event. A relay status
// change is the tray's outside-access line, for which `allow_remote` is the setting at the time.
std::string describe_status(const core::ServiceStatus& status);
std::string describe_event(const core::ServiceEvent& event, bool allow_remote);

// The PC's private IPv4 addresses (10/8, 172.16/12, 192.168/16) of interfaces that are up, for
// the pairing link; empty when there are none. (POSIX hosts only.)
std::vector<proto::Ipv4Address> console_lan_ipv4();

}  // namespace orvane::app::console
