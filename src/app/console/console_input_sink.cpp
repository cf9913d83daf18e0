#include "app/console/console_input_sink.hpp"

#include <string>

#include "core/log/log.hpp"
#include "proto/enums.hpp"

namespace orvane::app::console {
namespace {

std::string_view button_name(proto::PointerButton button) { return proto::to_wire(button); }

std::string_view action_name(proto::KeyAction action) { return proto::to_wire(action); }

void note(const std::string& text) { core::log::info(core::log::target::console, "입력: " + text); }

}  // namespace

void ConsoleInputSink::move_mouse(std::int32_t dx, std::int32_t dy) {
  note("move_mouse " + std::to_string(dx) + " " + std::to_string(dy));
  if (screen_) screen_->move_cursor(dx, dy);
}

void ConsoleInputSink::press_mouse_button(proto::PointerButton button, proto::KeyAction action) {
  note("press_mouse_button " + std::string(button_name(button)) + " " + std::string(action_name(action)));
}

void ConsoleInputSink::scroll_mouse(std::int32_t steps) { note("scroll_mouse " + std::to_string(steps)); }

void ConsoleInputSink::press_key(std::uint16_t usage, std::uint8_t modifiers, proto::KeyAction action) {
  note("press_key " + std::to_string(usage) + " " + std::to_string(modifiers) + " " +
       std::string(action_name(action)));
}

void ConsoleInputSink::press_media_key(std::uint16_t usage, proto::KeyAction action) {
  note("press_media_key " + std::to_string(usage) + " " + std::string(action_name(action)));
}

// Typed text is logged by length only: it may be a password typed from the phone.
void ConsoleInputSink::type_text(std::string_view text) {
  note("type_text (" + std::to_string(text.size()) + " bytes)");
}

void ConsoleInputSink::open_url(std::string_view address) { note("open_url " + std::string(address)); }

bool ConsoleInputSink::can_open_apps() { return true; }

}  // namespace orvane::app::console
