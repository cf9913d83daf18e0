#include "app/pair_window.hpp"

#include <utility>

namespace orvane::app {

PairWindow::PairWindow(PostFn post, NowFn now) : post_(std::move(post)), now_(std::move(now)) {}

std::shared_ptr<PairWindow> PairWindow::qr_window(std::vector<std::uint8_t> modules, int width,
                                                  std::chrono::milliseconds validity, std::string pc_name,
                                                  const std::vector<core::Ipv4Address>& addresses,
                                                  CancelHook cancel_hook, PostFn post, NowFn now) {
  auto window = std::make_shared<PairWindow>(std::move(post), std::move(now));
  window->cancel_hook_ = std::move(cancel_hook);
  window->view_ = PairView::qr;
  window->qr_ = QrInfo{std::move(modules), width, std::move(pc_name), join_addresses(addresses),
                       window->now_() + validity};
  return window;
}

std::shared_ptr<PairWindow> PairWindow::code_window(std::string phone_name, std::string_view code, PostFn post,
                                                    NowFn now) {
  auto window = std::make_shared<PairWindow>(std::move(post), std::move(now));
  window->view_ = PairView::code;
  window->phone_name_ = std::move(phone_name);
  window->code_text_ = code_window_text(code);
  return window;
}

void PairWindow::post(PairWindowPost message) {
  Handle handle = nullptr;
  {
    std::lock_guard lock(mutex_);
    handle = hwnd_;
  }
  if (handle != nullptr && post_) post_(handle, message);
}

bool PairWindow::request_decision(core::ApprovalSender sender) {
  std::optional<core::ApprovalSender> displaced;
  {
    std::lock_guard lock(mutex_);
    if (closed_ || closing_) return false;  // `sender` goes out of scope unsent: false
    view_ = PairView::confirm;
    confirm_shown_at_ = now_();
    displaced = std::exchange(reply_, std::move(sender));
  }
  // Answered false by its destructor, outside the lock.
  displaced.reset();
  post(PairWindowPost::view_changed);
  return true;
}

bool PairWindow::request_check_code_decision(std::string_view phone_name, std::string_view check_code,
                                             core::ApprovalSender sender) {
  {
    std::lock_guard lock(mutex_);
    phone_name_ = std::string(phone_name);
    code_text_ = spaced_check_code(check_code);
  }
  return request_decision(std::move(sender));
}

void PairWindow::answer_decision(bool allowed) {
  std::optional<core::ApprovalSender> reply;
  {
    std::lock_guard lock(mutex_);
    reply.swap(reply_);
  }
  if (reply) reply->send(allowed);
}

void PairWindow::dismiss(bool success) {
  answer_decision(false);
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closing_ = true;
    if (success) view_ = PairView::done;
  }
  post(success ? PairWindowPost::success : PairWindowPost::close);
}

void PairWindow::mark_replaced() {
  std::lock_guard lock(mutex_);
  replaced_ = true;
}

PairView PairWindow::view() const {
  std::lock_guard lock(mutex_);
  return view_;
}

bool PairWindow::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

std::uint8_t PairWindow::open_view() const {
  std::lock_guard lock(mutex_);
  return closed_ ? no_pair_window : static_cast<std::uint8_t>(view_);
}

int PairWindow::poll_qr_expiry() const {
  std::lock_guard lock(mutex_);
  if (view_ != PairView::qr) return 2;
  if (qr_ && now_() >= qr_->deadline) return 1;
  return 0;
}

bool PairWindow::thread_may_create() {
  {
    std::lock_guard lock(mutex_);
    if (!closing_) return true;
  }
  window_gone();
  return false;
}

void PairWindow::window_gone() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    hwnd_ = nullptr;
  }
  answer_decision(false);
}

std::optional<PairWindowPost> PairWindow::attach(Handle handle) {
  std::lock_guard lock(mutex_);
  hwnd_ = handle;
  if (!closing_) return std::nullopt;
  return view_ == PairView::done ? PairWindowPost::success : PairWindowPost::close;
}

void PairWindow::close_requested() { answer_decision(false); }

void PairWindow::destroyed() {
  bool replaced = false;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    hwnd_ = nullptr;
    replaced = replaced_;
  }
  answer_decision(false);
  if (!replaced && cancel_hook_) cancel_hook_();
}

bool PairWindow::allow_ready_locked() const {
  return confirm_shown_at_ && now_() - *confirm_shown_at_ >= std::chrono::seconds(1);
}

PairWindow::Click PairWindow::click(int x, int y, const ClickAreas& areas) {
  PairView view;
  bool allow_ready;
  {
    std::lock_guard lock(mutex_);
    view = view_;
    allow_ready = allow_ready_locked();
  }
  switch (view) {
    case PairView::qr:
      return contains(areas.close, x, y) ? Click::close : Click::none;
    case PairView::confirm:
      if (contains(areas.confirm.allow, x, y)) {
        // Too early: a click that was meant for something else must not allow a phone.
        if (!allow_ready) return Click::none;
        answer_decision(true);
        return Click::allowed;
      }
      if (contains(areas.confirm.reject, x, y)) {
        answer_decision(false);
        return Click::rejected;
      }
      return Click::none;
    case PairView::code:
    case PairView::done:
      return Click::none;
  }
  return Click::none;
}

PairWindow::Snapshot PairWindow::snapshot() const {
  std::lock_guard lock(mutex_);
  return {view_, phone_name_, code_text_, qr_.has_value(), allow_ready_locked()};
}

PairWindow::Handle PairWindow::handle() const {
  std::lock_guard lock(mutex_);
  return hwnd_;
}

}  // namespace orvane::app
