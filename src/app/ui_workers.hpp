#pragma once
// Short-lived and periodic threads of the desktop application that block (boxes, shell calls,
// sleeps). They never touch the application state: they report only by posting AppEvents.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/app_event.hpp"
#include "app/desktop.hpp"
#include "app/texts.hpp"

namespace orvane::app {

inline constexpr std::chrono::seconds ui_tick_interval{3};

using Sleeper = std::function<void(std::chrono::steady_clock::duration)>;

// Posts Tick every 3 s until a post fails. `sleep` is the thread's own sleep (replaced by tests).
void ui_tick_loop(const EventProxyPtr& proxy, const Sleeper& sleep);
void ui_tick_loop(const EventProxyPtr& proxy);

// Set while the status box is open, so that a second one is not opened; cleared by its worker.
using StatusBoxFlag = std::shared_ptr<std::atomic<bool>>;

// The status box with its new-phone button; posts Action NewPhone when that was chosen.
void status_summary_worker(Desktop& desktop, const EventProxyPtr& proxy, const std::string& text,
                           const StatusBoxFlag& status_box_open);

// The explanation of the restart sign-on state; for a setting of the user's own, with the button
// that opens the sign-in options.
void sign_in_options_worker(Desktop& desktop, RestartSignOnState state);

// Page 0 the privacy policy, 1 the usage guide, 2 the open-source notices beside the executable.
void open_info_page(Desktop& desktop, std::uint8_t page);

// Opens an address a phone asked for; run on a thread of its own.
void shell_open_worker(Desktop& desktop, const std::string& address);

// Asks `question` with its own buttons, or as a Yes/No question.
bool ask(Desktop& desktop, const Question& question);

}  // namespace orvane::app
