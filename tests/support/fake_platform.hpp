#pragma once
// Recording fakes of the platform interfaces. Each records the calls it receives, in order, and
// answers with values the test sets; all are safe to call from several threads.

#include <cstdint>
#include <expected>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "core/platform.hpp"

namespace orvane::test {

// ---- screen -------------------------------------------------------------------------------------

class FakeScreenSource : public core::ScreenSource {
 public:
  struct CaptureCall {
    core::ScreenRect rect;
    std::uint32_t out_width = 0;
    std::uint32_t out_height = 0;
    std::optional<std::uint16_t> cursor_min;
    std::uint8_t zoom = 0;
    friend bool operator==(const CaptureCall&, const CaptureCall&) = default;
  };

  // What the next calls answer. Without a set capture result the captures return a picture of
  // the output size filled with `fill` (alpha 255).
  void set_cursor_monitor(std::expected<core::CursorMonitor, core::ScreenError> result);
  void set_monitors(std::vector<core::ScreenRect> monitors);
  void set_capture_result(std::optional<std::expected<core::Pixels, core::ScreenError>> result);
  void set_fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red);

  std::vector<CaptureCall> captures() const;
  int cursor_monitor_calls() const;

  std::expected<core::CursorMonitor, core::ScreenError> cursor_monitor() override;
  std::vector<core::ScreenRect> list_monitors() override;
  std::expected<void, core::ScreenError> capture_rect(const core::ScreenRect& rect, core::Pixels& out) override;
  std::expected<void, core::ScreenError> capture_scaled(const core::ScreenRect& rect, std::uint32_t out_width,
                                                        std::uint32_t out_height, core::Pixels& out) override;
  std::expected<void, core::ScreenError> capture_with_cursor(const core::ScreenRect& rect, std::uint32_t out_width,
                                                             std::uint32_t out_height,
                                                             std::optional<std::uint16_t> cursor_min,
                                                             std::uint8_t zoom, core::Pixels& out) override;

 private:
  mutable std::mutex mutex_;
  std::expected<core::CursorMonitor, core::ScreenError> cursor_{core::CursorMonitor{{0, 0, 1920, 1080}, {960, 540}}};
  std::vector<core::ScreenRect> monitors_{{0, 0, 1920, 1080}};
  std::optional<std::expected<core::Pixels, core::ScreenError>> capture_result_;
  std::uint8_t fill_[3] = {0, 0, 0};
  std::vector<CaptureCall> captures_;
  int cursor_calls_ = 0;
};

// ---- input --------------------------------------------------------------------------------------

struct MoveMouse {
  std::int32_t dx, dy;
  friend bool operator==(const MoveMouse&, const MoveMouse&) = default;
};
struct PressMouseButton {
  proto::PointerButton button;
  proto::KeyAction action;
  friend bool operator==(const PressMouseButton&, const PressMouseButton&) = default;
};
struct ScrollMouse {
  std::int32_t steps;
  friend bool operator==(const ScrollMouse&, const ScrollMouse&) = default;
};
struct PressKey {
  std::uint16_t usage;
  std::uint8_t modifiers;
  proto::KeyAction action;
  friend bool operator==(const PressKey&, const PressKey&) = default;
};
struct PressMediaKey {
  std::uint16_t usage;
  proto::KeyAction action;
  friend bool operator==(const PressMediaKey&, const PressMediaKey&) = default;
};
struct TypeText {
  std::string text;
  friend bool operator==(const TypeText&, const TypeText&) = default;
};
struct OpenUrl {
  std::string address;
  friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
};
using InputCall = std::variant<MoveMouse, PressMouseButton, ScrollMouse, PressKey, PressMediaKey, TypeText, OpenUrl>;

class FakeInputSink : public core::InputSink {
 public:
  explicit FakeInputSink(bool can_open_apps = true) : can_open_apps_(can_open_apps) {}

  std::vector<InputCall> calls() const;
  int can_open_apps_calls() const;

  void move_mouse(std::int32_t dx, std::int32_t dy) override;
  void press_mouse_button(proto::PointerButton button, proto::KeyAction action) override;
  void scroll_mouse(std::int32_t steps) override;
  void press_key(std::uint16_t usage, std::uint8_t modifiers, proto::KeyAction action) override;
  void press_media_key(std::uint16_t usage, proto::KeyAction action) override;
  void type_text(std::string_view text) override;
  void open_url(std::string_view address) override;
  bool can_open_apps() override;

 private:
  void record(InputCall call);

  mutable std::mutex mutex_;
  std::vector<InputCall> calls_;
  bool can_open_apps_;
  int can_open_apps_calls_ = 0;
};

// ---- Remote Desktop -----------------------------------------------------------------------------

class FakeRdpProbe : public core::RdpProbe {
 public:
  explicit FakeRdpProbe(std::uint32_t value = 0) : value_(value) {}
  // The answer for a port and the two flags.
  static std::uint32_t bits(std::uint16_t port, bool supported, bool enabled);

  void set_value(std::uint32_t value);
  int calls() const;

  std::uint32_t probe_rdp_availability() override;

 private:
  mutable std::mutex mutex_;
  std::uint32_t value_;
  int calls_ = 0;
};

// ---- network ------------------------------------------------------------------------------------

class FakeNetworkInfo : public core::NetworkInfo {
 public:
  struct Datagram {
    core::Ipv4Address local;
    core::Ipv4Endpoint destination;
    std::vector<std::uint8_t> bytes;
    friend bool operator==(const Datagram&, const Datagram&) = default;
  };
  // Decides the result of one send (after it has been recorded); without one every send succeeds.
  using SendResult = std::function<std::expected<void, std::error_code>(const Datagram&)>;

  explicit FakeNetworkInfo(std::vector<core::AdapterInfo> adapters = {}) : adapters_(std::move(adapters)) {}

  void set_adapters(std::vector<core::AdapterInfo> adapters);
  void set_send_result(SendResult result);
  // Every datagram asked for, failed ones included.
  std::vector<Datagram> datagrams() const;
  int list_calls() const;

  std::vector<core::AdapterInfo> list_network_adapters() override;
  std::expected<void, std::error_code> send_datagram(const core::Ipv4Address& local,
                                                     const core::Ipv4Endpoint& destination,
                                                     std::span<const std::uint8_t> bytes) override;

 private:
  mutable std::mutex mutex_;
  std::vector<core::AdapterInfo> adapters_;
  SendResult send_result_;
  std::vector<Datagram> datagrams_;
  int list_calls_ = 0;
};

// ---- power --------------------------------------------------------------------------------------

class FakePowerHandler : public core::PowerHandler {
 public:
  struct Request {
    core::PowerAction action;
    std::string phone_name;
    friend bool operator==(const Request&, const Request&) = default;
  };

  std::vector<Request> requests() const;

  void handle_power_request(core::PowerAction action, std::string_view phone_name) override;

 private:
  mutable std::mutex mutex_;
  std::vector<Request> requests_;
};

}  // namespace orvane::test
