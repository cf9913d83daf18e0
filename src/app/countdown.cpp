#include "app/countdown.hpp"

#include <utility>

namespace orvane::app {

CountdownRequest countdown_request(core::PowerAction action, std::string phone_name) {
  return {std::move(phone_name), 10, 10, action};
}

std::string countdown_text(const CountdownRequest& request) {
  const bool restart = request.action == core::PowerAction::Restart;
  const std::string who = request.phone_name.empty() ? "폰에서" : request.phone_name + "에서";
  return who + " " + (restart ? "다시 시작을" : "종료를") + " 요청했습니다.\n" + std::to_string(request.shown_secs) +
         "초 뒤에 " + (restart ? "다시 시작합니다" : "종료합니다") + ".";
}

std::string countdown_button_label(core::PowerAction action) {
  return action == core::PowerAction::Restart ? "다시 시작 취소" : "종료 취소";
}

CountdownWindow::CountdownWindow(CountdownRequest request, PostCloseFn post_close)
    : post_close_(std::move(post_close)), request_(std::move(request)) {}

void CountdownWindow::close() {
  Handle handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    handle = hwnd_;
  }
  if (handle != nullptr && post_close_) post_close_(handle);
}

bool CountdownWindow::thread_may_create() const {
  std::lock_guard lock(mutex_);
  return !closing_;
}

bool CountdownWindow::attach(Handle handle) {
  std::lock_guard lock(mutex_);
  hwnd_ = handle;
  return closing_;
}

void CountdownWindow::detach() {
  std::lock_guard lock(mutex_);
  hwnd_ = nullptr;
}

CountdownWindow::Tick CountdownWindow::tick() {
  std::lock_guard lock(mutex_);
  if (request_.remaining == 0) {
    // A close asked for at the same moment wins: nothing is started.
    if (!closing_) finished_ = true;
    return Tick::destroy;
  }
  request_.shown_secs = request_.remaining;
  display_ = request_.remaining;
  request_.remaining -= 1;
  return Tick::repaint;
}

bool CountdownWindow::finished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

CountdownWindow::Snapshot CountdownWindow::snapshot() const {
  std::lock_guard lock(mutex_);
  return {countdown_text(request_), display_, request_.action};
}

}  // namespace orvane::app
