#include "app/record_input_sink.hpp"

#include <string>

#include "app/detached_thread.hpp"
#include "core/log/log.hpp"

namespace orvane::app {

bool is_default_desktop_name(std::u16string_view units) {
  units = units.substr(0, units.find(u'\0'));
  constexpr std::u16string_view name = u"Default";
  if (units.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char16_t c = units[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    char16_t want = name[i];
    if (want >= u'A' && want <= u'Z') want = static_cast<char16_t>(want - u'A' + u'a');
    if (c != want) return false;
  }
  return true;
}

void RecordInputSink::send_inputs(std::span<const InputRecord> records) {
  if (records.empty()) return;
  const std::size_t inserted = inject(records);
  if (inserted != records.size()) {
    core::log::debug(input_log_target, "SendInput: " + std::to_string(inserted) + "/" + std::to_string(records.size()) + " 들어감");
  }
}

void RecordInputSink::move_mouse(std::int32_t dx, std::int32_t dy) { send_inputs(mouse_move_records(dx, dy)); }

void RecordInputSink::press_mouse_button(proto::PointerButton button, proto::KeyAction action) {
  send_inputs(mouse_button_records(button, action));
}

void RecordInputSink::scroll_mouse(std::int32_t steps) { send_inputs(scroll_records(steps)); }

void RecordInputSink::press_key(std::uint16_t usage, std::uint8_t modifiers, proto::KeyAction action) {
  send_inputs(press_key_records(usage, modifiers, action));
}

void RecordInputSink::press_media_key(std::uint16_t usage, proto::KeyAction action) {
  send_inputs(media_key_records(usage, action));
}

void RecordInputSink::type_text(std::string_view text) {
  for (const auto& batch : text_batches(text)) send_inputs(batch);
}

void RecordInputSink::open_url(std::string_view address) {
  const auto name = desktop_name_ ? desktop_name_() : std::nullopt;
  if (!name || !is_default_desktop_name(*name)) {
    core::log::info(input_log_target, "잠금 화면이라 열지 않음: " + std::string(address));
    return;
  }
  if (!opener_) return;
  const bool started = start_detached_thread([opener = opener_, address = std::string(address)]() mutable {
    // Nothing may leave a detached thread: an escaping exception would end the process.
    try {
      opener(std::move(address));
    } catch (...) {
    }
  });
  // No thread to spare: the page stays closed, the phone's session goes on.
  if (!started) core::log::warn(input_log_target, "failed to spawn thread");
}

}  // namespace orvane::app
