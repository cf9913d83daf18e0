#pragma once
// The access-log file format: the entries of "rdp-access.json" and "remote-access.json" and their
// JSON text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

// One access entry. Times are Unix seconds.
struct RdpAccess {
  std::uint64_t id = 0;
  std::string device_name;
  std::uint64_t started = 0;
  // End of the session or tunnel; for recorded events the latest attempt.
  std::optional<std::uint64_t> ended;
  // The access came through the relay.
  bool remote = false;
  // The desktop application has told the user about it.
  bool notified = false;
  // Bytes from the Remote Desktop port to the phone, and from the phone into the port.
  std::optional<std::uint64_t> to_phone;
  std::optional<std::uint64_t> to_pc;
  // The service stopped before the entry got its end.
  bool cut = false;
  // Why an outside attempt was refused: "pairing" or "unauthorized".
  std::optional<std::string> refused;
  // Merged attempts of a recorded event; 0 for sessions and tunnels.
  std::uint32_t attempts = 0;
  std::optional<std::string> device_id;
  // Power actions run during an outside session, at most 20.
  std::vector<std::string> actions;
  // An outside event that is no session: "wake".
  std::optional<std::string> event;

  // Only open entries can be closed or get actions.
  bool is_open() const { return !ended && !cut; }
  friend bool operator==(const RdpAccess&, const RdpAccess&) = default;
};

// The content of an access-log file: the entries, oldest first.
struct LogFile {
  std::vector<RdpAccess> entries;
  friend bool operator==(const LogFile&, const LogFile&) = default;
};

// Reads the file text; any fault (wrong type, number out of range, missing required key, a key
// given twice, trailing text) refuses the whole file with a description.
std::expected<LogFile, std::string> parse_log_file(std::string_view text);

// Pretty JSON with two-space indentation and no final line break; optional keys only when set.
std::string format_log_file(const LogFile& file);

}  // namespace orvane::core
