#include "app/win_power.hpp"

#include <string>
#include <utility>

#include "app/detached_thread.hpp"
#include "core/log/log.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view log_target = "orvane_pc::power_win";

std::string action_name(core::PowerAction action) { return std::string(core::power_action_name(action)); }

}  // namespace

std::atomic<bool>& sleep_in_progress() {
  static std::atomic<bool> flag{false};
  return flag;
}

WinPower::WinPower(PowerActions actions) : state_(std::make_shared<State>()) { state_->actions = std::move(actions); }

void WinPower::handle_power_request(core::PowerAction action, std::string_view phone_name) {
  core::log::info(log_target, "전원 요청: " + action_name(action) + " (" + std::string(phone_name) + ")");
  auto state = state_;
  switch (action) {
    case core::PowerAction::Lock:
      start_needed_thread([state] { state->actions.lock_workstation(); });
      return;
    case core::PowerAction::Sleep: {
      std::optional<PendingCountdown> taken;
      {
        std::lock_guard lock(state->mutex);
        taken = std::exchange(state->pending, std::nullopt);
      }
      // Its completion then finds no matching request and starts nothing.
      if (taken && taken->cancel && *taken->cancel) (*taken->cancel)();
      if (sleep_in_progress().exchange(true)) return;
      start_needed_thread([state] {
        state->actions.suspend_system();
        sleep_in_progress().store(false);
      });
      return;
    }
    case core::PowerAction::Restart:
    case core::PowerAction::Shutdown: {
      std::uint64_t id = 0;
      {
        std::lock_guard lock(state->mutex);
        if (state->pending) return;  // one countdown at a time; the request is dropped
        id = ++state->last_id;
        state->pending = PendingCountdown{id, std::nullopt};
      }
      auto cancel = state->actions.start_countdown(
          countdown_request(action, std::string(phone_name)),
          [state, id, action](bool finished) { on_countdown_done(state, id, action, finished); });
      bool stored = false;
      {
        std::lock_guard lock(state->mutex);
        if (state->pending && state->pending->id == id) {
          state->pending->cancel = std::move(cancel);
          stored = true;
        }
      }
      // The countdown already ended, or a sleep request took it: make sure its window is gone.
      if (!stored && cancel) cancel();
      return;
    }
  }
}

void WinPower::on_countdown_done(const std::shared_ptr<State>& state, std::uint64_t id, core::PowerAction action,
                                 bool finished) {
  std::optional<PendingCountdown> taken;
  {
    std::lock_guard lock(state->mutex);
    if (state->pending && state->pending->id == id) {
      taken = std::exchange(state->pending, std::nullopt);
    } else {
      finished = false;  // an older countdown, or one a sleep request cancelled
    }
  }
  // The cancel callable is dropped here, outside the lock, without being called.
  taken.reset();
  if (finished) run_shutdown(*state, action);
}

void WinPower::run_shutdown(const State& state, core::PowerAction action) {
  core::log::info(log_target, "전원 실행: " + action_name(action));
  auto started = state.actions.spawn_shutdown_exe(action);
  if (started) return;
  core::log::warn(log_target, "PC를 다시 시작하거나 끄지 못했습니다: " + started.error());
  if (state.actions.show_failure) {
    state.actions.show_failure("폰이 요청한 다시 시작 또는 종료를 실행하지 못했습니다.\n\n" + started.error());
  }
}

}  // namespace orvane::app
