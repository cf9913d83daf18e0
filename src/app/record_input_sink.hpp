#pragma once
// The input interface built on input records: every operation makes its list of records
// (input_records.hpp) and hands the whole list to `inject` at once, so a chord cannot be split by
// another session's input; typed text goes in lists of at most 200 records, each key's down and up
// in the same list. The Windows host injects with SendInput (win32/win_input); tests record.
//
// open_url opens nothing while the input desktop is not the normal one (lock screen, sign-in,
// an elevation prompt): a page must not open behind them. Otherwise the opener runs on a detached
// thread of its own, since starting a browser can take long. Stateless apart from the two
// callables; safe to call from any number of threads.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/input_records.hpp"
#include "core/platform.hpp"

namespace orvane::app {

inline constexpr std::string_view input_log_target = "orvane_pc::input_win";

// Opens a web address with the system's handler, on the calling thread.
using UrlOpener = std::function<void(std::string address)>;
// The name of the desktop that receives user input as UTF-16 units; none when it cannot be read.
using DesktopNameReader = std::function<std::optional<std::u16string>()>;

// "Default", ignoring the case of ASCII letters, up to the first zero unit.
bool is_default_desktop_name(std::u16string_view units);

class RecordInputSink : public core::InputSink {
 public:
  RecordInputSink(UrlOpener opener, DesktopNameReader desktop_name)
      : opener_(std::move(opener)), desktop_name_(std::move(desktop_name)) {}

  void move_mouse(std::int32_t dx, std::int32_t dy) override;
  void press_mouse_button(proto::PointerButton button, proto::KeyAction action) override;
  void scroll_mouse(std::int32_t steps) override;
  void press_key(std::uint16_t usage, std::uint8_t modifiers, proto::KeyAction action) override;
  void press_media_key(std::uint16_t usage, proto::KeyAction action) override;
  void type_text(std::string_view text) override;
  void open_url(std::string_view address) override;
  // Without an opener there is nothing to open pages with.
  bool can_open_apps() override { return static_cast<bool>(opener_); }

 protected:
  // Puts the records into the input stream in one go; returns how many went in.
  virtual std::size_t inject(std::span<const InputRecord> records) = 0;

 private:
  // Nothing for an empty list; a DEBUG line when fewer went in than were given.
  void send_inputs(std::span<const InputRecord> records);

  UrlOpener opener_;
  DesktopNameReader desktop_name_;
};

}  // namespace orvane::app
