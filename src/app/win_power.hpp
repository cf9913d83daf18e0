#pragma once
// The desktop's PowerHandler. Lock and sleep run at once on worker threads; restart and shut-down
// first show a ten-second countdown that the user can cancel, and only a countdown that ran out
// starts "shutdown.exe". At most one such countdown exists at a time. The system calls come in
// through PowerActions (win32/power_win32.hpp has the real ones), so the rules run without them.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/countdown.hpp"
#include "core/platform.hpp"

namespace orvane::app {

struct PowerActions {
  using Cancel = std::function<void()>;
  // Shows the countdown and returns its cancel callable; on_done(finished) is called once, after
  // the window has gone, true only when the count ran out uncancelled.
  std::function<Cancel(CountdownRequest, std::function<void(bool)> on_done)> start_countdown;
  // The bodies of the worker threads; each logs its own failure.
  std::function<void()> lock_workstation;
  std::function<void()> suspend_system;
  // Starts "shutdown.exe" for a restart or shut-down; the error's text on failure.
  std::function<std::expected<void, std::string>(core::PowerAction)> spawn_shutdown_exe;
  // Tells the user that the restart or shut-down failed; must not block.
  std::function<void(std::string text)> show_failure;
};

// Set while a suspend call is under way, so that a second sleep request starts none.
std::atomic<bool>& sleep_in_progress();

class WinPower : public core::PowerHandler {
 public:
  explicit WinPower(PowerActions actions);

  void handle_power_request(core::PowerAction action, std::string_view phone_name) override;

 private:
  struct PendingCountdown {
    std::uint64_t id = 0;
    std::optional<PowerActions::Cancel> cancel;
  };
  struct State {
    PowerActions actions;
    std::mutex mutex;
    std::optional<PendingCountdown> pending;
    std::uint64_t last_id = 0;
  };

  static void on_countdown_done(const std::shared_ptr<State>& state, std::uint64_t id, core::PowerAction action,
                                bool finished);
  static void run_shutdown(const State& state, core::PowerAction action);

  std::shared_ptr<State> state_;
};

}  // namespace orvane::app
