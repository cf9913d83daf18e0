#pragma once
// The countdown window on screen: shown without taking the focus, on a thread of its own.

#include <windows.h>

#include <functional>
#include <memory>

#include "app/countdown.hpp"

namespace orvane::app::win32 {

inline constexpr const wchar_t* countdown_window_class = L"OrvaneCountdownWindow";

// Starts the window's thread and returns its state. on_done(finished) runs once on that thread
// after the window has gone: true only when the count ran out uncancelled.
std::shared_ptr<CountdownWindow> show_countdown(CountdownRequest request, std::function<void(bool)> on_done);
// show_countdown, returning the callable that closes the window (harmless once it has gone).
std::function<void()> start_countdown(CountdownRequest request, std::function<void(bool)> on_done);
void close_countdown_window(CountdownWindow& window);

}  // namespace orvane::app::win32
