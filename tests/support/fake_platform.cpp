#include "fake_platform.hpp"

#include <utility>

namespace orvane::test {

// ---- FakeScreenSource ---------------------------------------------------------------------------

void FakeScreenSource::set_cursor_monitor(std::expected<core::CursorMonitor, core::ScreenError> result) {
  std::lock_guard lock{mutex_};
  cursor_ = std::move(result);
}

void FakeScreenSource::set_monitors(std::vector<core::ScreenRect> monitors) {
  std::lock_guard lock{mutex_};
  monitors_ = std::move(monitors);
}

void FakeScreenSource::set_capture_result(std::optional<std::expected<core::Pixels, core::ScreenError>> result) {
  std::lock_guard lock{mutex_};
  capture_result_ = std::move(result);
}

void FakeScreenSource::set_fill(std::uint8_t blue, std::uint8_t green, std::uint8_t red) {
  std::lock_guard lock{mutex_};
  fill_[0] = blue;
  fill_[1] = green;
  fill_[2] = red;
}

std::vector<FakeScreenSource::CaptureCall> FakeScreenSource::captures() const {
  std::lock_guard lock{mutex_};
  return captures_;
}

int FakeScreenSource::cursor_monitor_calls() const {
  std::lock_guard lock{mutex_};
  return cursor_calls_;
}

std::expected<core::CursorMonitor, core::ScreenError> FakeScreenSource::cursor_monitor() {
  std::lock_guard lock{mutex_};
  ++cursor_calls_;
  return cursor_;
}

std::vector<core::ScreenRect> FakeScreenSource::list_monitors() {
  std::lock_guard lock{mutex_};
  return monitors_;
}

std::expected<void, core::ScreenError> FakeScreenSource::capture_rect(const core::ScreenRect& rect, core::Pixels& out) {
  return capture_with_cursor(rect, rect.width, rect.height, std::nullopt, 0, out);
}

std::expected<void, core::ScreenError> FakeScreenSource::capture_scaled(const core::ScreenRect& rect,
                                                                        std::uint32_t out_width,
                                                                        std::uint32_t out_height, core::Pixels& out) {
  return capture_with_cursor(rect, out_width, out_height, std::nullopt, 0, out);
}

std::expected<void, core::ScreenError> FakeScreenSource::capture_with_cursor(const core::ScreenRect& rect,
                                                                             std::uint32_t out_width,
                                                                             std::uint32_t out_height,
                                                                             std::optional<std::uint16_t> cursor_min,
                                                                             std::uint8_t zoom, core::Pixels& out) {
  std::lock_guard lock{mutex_};
  captures_.push_back({rect, out_width, out_height, cursor_min, zoom});
  if (capture_result_) {
    if (!*capture_result_) return std::unexpected(capture_result_->error());
    out = **capture_result_;
    return {};
  }
  if (rect.width == 0 || rect.height == 0 || out_width == 0 || out_height == 0) {
    return std::unexpected(core::ScreenError::failed("empty rect"));
  }
  out.resize(std::size_t{out_width} * out_height * 4);
  for (std::size_t i = 0; i < out.size(); i += 4) {
    out[i] = fill_[0];
    out[i + 1] = fill_[1];
    out[i + 2] = fill_[2];
    out[i + 3] = 255;
  }
  return {};
}

// ---- FakeInputSink ------------------------------------------------------------------------------

std::vector<InputCall> FakeInputSink::calls() const {
  std::lock_guard lock{mutex_};
  return calls_;
}

int FakeInputSink::can_open_apps_calls() const {
  std::lock_guard lock{mutex_};
  return can_open_apps_calls_;
}

void FakeInputSink::record(InputCall call) {
  std::lock_guard lock{mutex_};
  calls_.push_back(std::move(call));
}

void FakeInputSink::move_mouse(std::int32_t dx, std::int32_t dy) { record(MoveMouse{dx, dy}); }
void FakeInputSink::press_mouse_button(proto::PointerButton button, proto::KeyAction action) {
  record(PressMouseButton{button, action});
}
void FakeInputSink::scroll_mouse(std::int32_t steps) { record(ScrollMouse{steps}); }
void FakeInputSink::press_key(std::uint16_t usage, std::uint8_t modifiers, proto::KeyAction action) {
  record(PressKey{usage, modifiers, action});
}
void FakeInputSink::press_media_key(std::uint16_t usage, proto::KeyAction action) {
  record(PressMediaKey{usage, action});
}
void FakeInputSink::type_text(std::string_view text) { record(TypeText{std::string{text}}); }
void FakeInputSink::open_url(std::string_view address) { record(OpenUrl{std::string{address}}); }

bool FakeInputSink::can_open_apps() {
  std::lock_guard lock{mutex_};
  ++can_open_apps_calls_;
  return can_open_apps_;
}

// ---- FakeRdpProbe -------------------------------------------------------------------------------

std::uint32_t FakeRdpProbe::bits(std::uint16_t port, bool supported, bool enabled) {
  return std::uint32_t{port} | (supported ? core::rdp_probe_bits::supported : 0u) |
         (enabled ? core::rdp_probe_bits::enabled : 0u);
}

void FakeRdpProbe::set_value(std::uint32_t value) {
  std::lock_guard lock{mutex_};
  value_ = value;
}

int FakeRdpProbe::calls() const {
  std::lock_guard lock{mutex_};
  return calls_;
}

std::uint32_t FakeRdpProbe::probe_rdp_availability() {
  std::lock_guard lock{mutex_};
  ++calls_;
  return value_;
}

// ---- FakeNetworkInfo ----------------------------------------------------------------------------

void FakeNetworkInfo::set_adapters(std::vector<core::AdapterInfo> adapters) {
  std::lock_guard lock{mutex_};
  adapters_ = std::move(adapters);
}

void FakeNetworkInfo::set_send_result(SendResult result) {
  std::lock_guard lock{mutex_};
  send_result_ = std::move(result);
}

std::vector<FakeNetworkInfo::Datagram> FakeNetworkInfo::datagrams() const {
  std::lock_guard lock{mutex_};
  return datagrams_;
}

int FakeNetworkInfo::list_calls() const {
  std::lock_guard lock{mutex_};
  return list_calls_;
}

std::vector<core::AdapterInfo> FakeNetworkInfo::list_network_adapters() {
  std::lock_guard lock{mutex_};
  ++list_calls_;
  return adapters_;
}

std::expected<void, std::error_code> FakeNetworkInfo::send_datagram(const core::Ipv4Address& local,
                                                                    const core::Ipv4Endpoint& destination,
                                                                    std::span<const std::uint8_t> bytes) {
  Datagram datagram{local, destination, {bytes.begin(), bytes.end()}};
  SendResult result;
  {
    std::lock_guard lock{mutex_};
    datagrams_.push_back(datagram);
    result = send_result_;
  }
  if (result) return result(datagram);
  return {};
}

// ---- FakePowerHandler ---------------------------------------------------------------------------

std::vector<FakePowerHandler::Request> FakePowerHandler::requests() const {
  std::lock_guard lock{mutex_};
  return requests_;
}

void FakePowerHandler::handle_power_request(core::PowerAction action, std::string_view phone_name) {
  std::lock_guard lock{mutex_};
  requests_.push_back({action, std::string{phone_name}});
}

}  // namespace orvane::test
