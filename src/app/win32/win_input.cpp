#include "app/win32/win_input.hpp"

#include <windows.h>

#include <vector>

#include "app/win32/win_screen.hpp"

namespace orvane::app {
namespace {

INPUT to_input(const InputRecord& record) {
  INPUT in{};
  if (const auto* key = std::get_if<KeyRecord>(&record)) {
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = key->virtual_key;
    in.ki.wScan = key->scan;
    in.ki.dwFlags = key->flags;
  } else {
    const auto& mouse = std::get<MouseRecord>(record);
    in.type = INPUT_MOUSE;
    in.mi.dx = mouse.dx;
    in.mi.dy = mouse.dy;
    // A negative wheel amount travels in the DWORD as its two's complement.
    in.mi.mouseData = static_cast<DWORD>(mouse.mouse_data);
    in.mi.dwFlags = mouse.flags;
  }
  return in;
}

}  // namespace

std::size_t send_input_records(std::span<const InputRecord> records) {
  if (records.empty()) return 0;
  std::vector<INPUT> inputs;
  inputs.reserve(records.size());
  for (const auto& r : records) inputs.push_back(to_input(r));
  return ::SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
}

WinInput::WinInput(UrlOpener opener, DesktopNameReader desktop_name)
    : RecordInputSink(std::move(opener), desktop_name ? std::move(desktop_name) : DesktopNameReader(read_input_desktop_name)) {}

}  // namespace orvane::app
