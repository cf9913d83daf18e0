#pragma once
// What the Linux console host needs besides its main loop: the command line, the
// settings folder, and the terminal texts of status changes and service events.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "core/async/broadcast.hpp"
#include "core/async/watch.hpp"
#include "core/platform.hpp"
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
  // --rdp-port PORT: a stand-in Remote Desktop port (1-65535) that the tunnel connects to.
  std::optional<std::uint16_t> rdp_port;
  bool help = false;
};

inline constexpr std::string_view console_usage =
    "사용법: orvane-pc [--settings 폴더] [--bind 주소] [--rdp-port 포트]\n"
    "  --settings 폴더  설정 폴더 (기본: $XDG_CONFIG_HOME 또는 ~/.config 아래 \"Orvane PC/config\")\n"
    "  --bind 주소      연결과 찾기를 받을 주소 (기본: 0.0.0.0)\n"
    "  --rdp-port 포트  원격 데스크톱 터널이 이어질 이 PC의 포트 (기본: 터널 없음)\n";

// The options, or an error text for an unknown option or a missing or bad value.
std::expected<ConsoleOptions, std::string> parse_console_args(std::span<const std::string_view> args);

// The stand-in Remote Desktop probe of --rdp-port: that port, supported and switched on. Whether
// phones may use it still follows allowRdp.
class ConsoleRdpProbe : public core::RdpProbe {
 public:
  explicit ConsoleRdpProbe(std::uint16_t port) : port_(port) {}
  std::uint32_t probe_rdp_availability() override;

 private:
  const std::uint16_t port_;
};

// Reads an environment variable; none when unset.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
// The current user's home folder from the user database; none when it has none.
using HomeReader = std::function<std::optional<std::string>()>;

// --settings when given; otherwise $XDG_CONFIG_HOME (when set to an absolute path), or the home
// folder ($HOME, else the user database's) followed by ".config"; then "Orvane PC" and "config".
// Without a home folder, an error text: no shared folder ever stands in for it.
std::expected<std::filesystem::path, std::string> console_settings_dir(const ConsoleOptions& options,
                                                                       const EnvReader& env,
                                                                       const HomeReader& user_home);

// The effective user's home folder from the user database (getpwuid_r). (POSIX hosts only.)
std::optional<std::string> user_database_home();

// Creates the settings folder when it is missing (its last level readable by the user alone) and
// refuses one that is not a folder, belongs to another user, or that group or others may write;
// the error is a text for the user. (POSIX hosts only.)
std::expected<void, std::string> prepare_settings_folder(const std::filesystem::path& folder);

// The exclusive lock on the lock file of a settings folder; held while the object lives, so that
// one console host at a time uses the folder. (POSIX hosts only.)
class SettingsLock {
 public:
  explicit SettingsLock(int fd) : fd_(fd) {}
  SettingsLock(SettingsLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  SettingsLock& operator=(SettingsLock&&) = delete;
  ~SettingsLock();

 private:
  int fd_;
};

inline constexpr std::string_view settings_lock_file = "orvane-pc.lock";

struct SettingsLockError {
  // Another console host holds the lock.
  bool held_elsewhere = false;
  // A text for the user.
  std::string message;
};

// Takes the lock without waiting. (POSIX hosts only.)
std::expected<SettingsLock, SettingsLockError> lock_settings_folder(const std::filesystem::path& folder);

// The service configuration of the console host: the defaults for the settings folder, the
// stand-ins that log input and power requests instead of carrying them out, the made-up screen
// (a ConsoleScreenSource, whose cursor the input stand-in moves) and --bind.
core::ServiceConfig console_service_config(const std::filesystem::path& settings, const ConsoleOptions& options);

// One line (without line break) for a status value and for a service event. A relay status
// change is the tray's outside-access line, for which `allow_remote` is the setting at the time.
std::string describe_status(const core::ServiceStatus& status);
std::string describe_event(const core::ServiceEvent& event, bool allow_remote);

// Prints the status and event lines in the order they happened, until both channels are closed
// (the service stopped and its shared state was released). `on_listening` runs once, right after
// the first listening line. Events come only while a server listens and the status ends there
// with Stopped, so a status is printed before the events that are waiting with it, and Stopped
// last of all. `outside_access` reads the setting for the relay's status line (on when none).
boost::asio::awaitable<void> print_service_lines(core::async::WatchReceiver<core::ServiceStatus> status,
                                                 core::async::BroadcastReceiver<core::ServiceEvent> events,
                                                 std::function<void(const std::string&)> print_line,
                                                 std::function<void(std::uint16_t port)> on_listening,
                                                 std::function<bool()> outside_access = {});

// The help for pairing by the six-digit code (the desktop's box, answered here with y): the steps
// on the phone with the PC's name, then the addresses to type in when the PC is not found, or
// what to check when there are none.
std::string pc_address_help_text(std::string_view pc_name, std::span<const std::string> addresses);

// `line` without blanks and carriage returns at either end.
std::string_view trimmed(std::string_view line);

// The PC's private IPv4 addresses (10/8, 172.16/12, 192.168/16) of interfaces that are up, for
// the pairing link; empty when there are none. (POSIX hosts only.)
std::vector<proto::Ipv4Address> console_lan_ipv4();

}  // namespace orvane::app::console
