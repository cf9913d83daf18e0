#pragma once
// The seam between the phone service and the operating system: the service reaches the screen,
// the input devices, Remote Desktop, the network adapters and the power state only through these
// interfaces. The desktop application implements them and hands them to the service in its
// ServiceConfig; a missing one switches the matching feature off. Implementations must be safe to
// call from several threads at once.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/pairing/pairing_ui.hpp"
#include "proto/enums.hpp"

namespace orvane::core {

// ---- screen -------------------------------------------------------------------------------------

// A rectangle in virtual-screen coordinates (x, y negative left of or above the primary monitor).
struct ScreenRect {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

struct CursorPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const CursorPosition&, const CursorPosition&) = default;
};

// The monitor nearest to the cursor and the cursor itself, both in screen coordinates.
struct CursorMonitor {
  ScreenRect monitor;
  CursorPosition cursor;
  friend bool operator==(const CursorMonitor&, const CursorMonitor&) = default;
};

// No text: nothing to show at the moment (lock screen, cursor unknown); the view does not log it.
// With text: the step that failed ("empty rect", "CreateDIBSection", "GetMonitorInfoW").
struct ScreenError {
  std::optional<std::string> text;

  static ScreenError no_screen() { return {}; }
  static ScreenError failed(std::string step) { return {std::move(step)}; }
  friend bool operator==(const ScreenError&, const ScreenError&) = default;
};

// 4 bytes per pixel in the order blue, green, red, alpha (255); rows top-down, no padding.
using Pixels = std::vector<std::uint8_t>;

// The captures write into a picture the caller owns and keeps from frame to frame: `out` becomes
// out_width * out_height * 4 bytes, its storage reused when large enough.
class ScreenSource {
 public:
  virtual ~ScreenSource() = default;

  virtual std::expected<CursorMonitor, ScreenError> cursor_monitor() = 0;
  // One rectangle per monitor, possibly none; never fails.
  virtual std::vector<ScreenRect> list_monitors() = 0;
  // The rectangle at its own size, cursor drawn in.
  virtual std::expected<void, ScreenError> capture_rect(const ScreenRect& rect, Pixels& out) = 0;
  // The rectangle scaled to the output size, cursor drawn in.
  virtual std::expected<void, ScreenError> capture_scaled(const ScreenRect& rect, std::uint32_t out_width,
                                                          std::uint32_t out_height, Pixels& out) = 0;
  // As capture_scaled; with cursor_min the cursor is drawn no smaller than that, grown with zoom.
  virtual std::expected<void, ScreenError> capture_with_cursor(const ScreenRect& rect, std::uint32_t out_width,
                                                               std::uint32_t out_height,
                                                               std::optional<std::uint16_t> cursor_min,
                                                               std::uint8_t zoom, Pixels& out) = 0;
};

// ---- input --------------------------------------------------------------------------------------

// Every operation returns promptly and reports nothing; the session calls them inline.
class InputSink {
 public:
  virtual ~InputSink() = default;

  virtual void move_mouse(std::int32_t dx, std::int32_t dy) = 0;
  virtual void press_mouse_button(proto::PointerButton button, proto::KeyAction action) = 0;
  virtual void scroll_mouse(std::int32_t steps) = 0;
  // usage: HID Keyboard/Keypad page; modifiers: the HID modifier byte.
  virtual void press_key(std::uint16_t usage, std::uint8_t modifiers, proto::KeyAction action) = 0;
  // usage: HID Consumer page.
  virtual void press_media_key(std::uint16_t usage, proto::KeyAction action) = 0;
  virtual void type_text(std::string_view text) = 0;
  // Opens the address in the default browser unless the lock screen is up; does not wait.
  virtual void open_url(std::string_view address) = 0;
  virtual bool can_open_apps() = 0;
};

// ---- Remote Desktop -----------------------------------------------------------------------------

// The probe's answer packs the port and two flags into one value.
namespace rdp_probe_bits {
inline constexpr std::uint32_t port_mask = 0xFFFFu;      // bits 0-15: the TCP port
inline constexpr std::uint32_t supported = 1u << 16;     // this edition can host Remote Desktop
inline constexpr std::uint32_t enabled = 1u << 24;       // Remote Desktop is switched on
}  // namespace rdp_probe_bits

class RdpProbe {
 public:
  virtual ~RdpProbe() = default;

  virtual std::uint32_t probe_rdp_availability() = 0;
};

// ---- network ------------------------------------------------------------------------------------

using MacAddress = std::array<std::uint8_t, 6>;
// First octet first.
using Ipv4Address = std::array<std::uint8_t, 4>;

struct Ipv4Endpoint {
  Ipv4Address address{};
  std::uint16_t port = 0;
  friend bool operator==(const Ipv4Endpoint&, const Ipv4Endpoint&) = default;
};

// One IPv4 address of an up Ethernet or Wi-Fi adapter; an adapter with two addresses gives two.
struct AdapterInfo {
  std::uint8_t is_virtual = 0;  // 1 when the description names a virtual adapter
  MacAddress mac{};
  Ipv4Address ipv4{};
  std::uint8_t prefix_length = 0;
  friend bool operator==(const AdapterInfo&, const AdapterInfo&) = default;
};

class NetworkInfo {
 public:
  virtual ~NetworkInfo() = default;

  // Empty when the adapters cannot be read.
  virtual std::vector<AdapterInfo> list_network_adapters() = 0;
  // One UDP datagram from the local address, broadcast allowed; blocks (run on the blocking pool).
  virtual std::expected<void, std::error_code> send_datagram(const Ipv4Address& local,
                                                             const Ipv4Endpoint& destination,
                                                             std::span<const std::uint8_t> bytes) = 0;
};

// ---- power --------------------------------------------------------------------------------------

enum class PowerAction : std::uint8_t { Lock = 0, Sleep = 1, Restart = 2, Shutdown = 3 };

// "lock", "sleep", "restart" or "shutdown": the word in log lines and access-log actions.
constexpr std::string_view power_action_name(PowerAction action) {
  switch (action) {
    case PowerAction::Lock: return "lock";
    case PowerAction::Sleep: return "sleep";
    case PowerAction::Restart: return "restart";
    case PowerAction::Shutdown: return "shutdown";
  }
  return {};
}

class PowerHandler {
 public:
  virtual ~PowerHandler() = default;

  // Starts the action and returns; restart and shut-down first show a cancellable countdown.
  virtual void handle_power_request(PowerAction action, std::string_view phone_name) = 0;
};

}  // namespace orvane::core
