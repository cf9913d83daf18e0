#pragma once
// The console host's input "injection": every operation is written to the log instead of
// reaching the keyboard or the mouse, so a phone's input can be followed on the terminal. Mouse
// moves also move the cursor of the console's made-up screen, when there is one.

#include <memory>

#include "app/console/console_screen.hpp"
#include "core/platform.hpp"

namespace orvane::app::console {

class ConsoleInputSink : public core::InputSink {
 public:
  explicit ConsoleInputSink(std::shared_ptr<ConsoleScreenSource> screen = nullptr) : screen_(std::move(screen)) {}

  void move_mouse(std::int32_t dx, std::int32_t dy) override;
  void press_mouse_button(proto::PointerButton button, proto::KeyAction action) override;
  void scroll_mouse(std::int32_t steps) override;
  void press_key(std::uint16_t usage, std::uint8_t modifiers, proto::KeyAction action) override;
  void press_media_key(std::uint16_t usage, proto::KeyAction action) override;
  void type_text(std::string_view text) override;
  void open_url(std::string_view address) override;
  bool can_open_apps() override;

 private:
  std::shared_ptr<ConsoleScreenSource> screen_;
};

}  // namespace orvane::app::console
