#include "app/pair_window_slot.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

namespace orvane::app {

PairWindowSlot::PairWindowSlot(std::shared_ptr<PairWindowFactory> factory) : factory_(std::move(factory)) {}

void PairWindowSlot::show_pair_code(std::string_view phone_name, std::string_view code) {
  approved_.exchange(false);
  mode_.exchange(mode_code);
  auto window = factory_->open_code_window(std::string(phone_name), code);
  std::lock_guard lock(code_mutex_);
  auto old = std::exchange(code_window_, std::move(window));
  if (old) old->dismiss(false);
}

void PairWindowSlot::close_pair_window() {
  const bool approved = approved_.exchange(false);
  const auto mode = mode_.exchange(mode_none);
  if (mode == mode_code) {
    {
      std::lock_guard lock(code_mutex_);
      auto window = std::exchange(code_window_, nullptr);
      if (window) window->dismiss(approved);
    }
    // The phone is paired: an offer still on screen is of no more use.
    if (approved) close_qr_window();
  } else if (mode == mode_qr) {
    std::lock_guard lock(qr_mutex_);
    auto window = std::exchange(qr_window_, nullptr);
    if (window) window->dismiss(approved);
  }
}

boost::asio::awaitable<bool> PairWindowSlot::confirm_entered(std::string) {
  auto [sender, answer] = core::make_approval_channel(co_await boost::asio::this_coro::executor);
  bool asked = false;
  {
    std::lock_guard lock(code_mutex_);
    if (code_window_) {
      code_window_->request_decision(std::move(sender));
      asked = true;
    }
  }
  if (!asked) {
    approved_.exchange(false);
    co_return false;
  }
  const bool allowed = co_await answer.wait();
  approved_.exchange(allowed);
  co_return allowed;
}

boost::asio::awaitable<bool> PairWindowSlot::confirm_check_code(std::string phone_name, std::string check_code) {
  auto [sender, answer] = core::make_approval_channel(co_await boost::asio::this_coro::executor);
  bool asked = false;
  {
    std::lock_guard lock(qr_mutex_);
    // A second phone scanning a QR window that is already asking leaves the first one's view alone.
    if (qr_window_ && qr_window_->view() == PairView::qr) {
      qr_window_->request_check_code_decision(phone_name, check_code, std::move(sender));
      asked = true;
    }
  }
  if (!asked) {
    approved_.exchange(false);
    co_return false;
  }
  mode_.exchange(mode_qr);
  const bool allowed = co_await answer.wait();
  approved_.exchange(allowed);
  co_return allowed;
}

std::uint8_t PairWindowSlot::code_window_state() const {
  std::lock_guard lock(code_mutex_);
  return code_window_ ? code_window_->open_view() : no_pair_window;
}

std::uint8_t PairWindowSlot::qr_window_state() const {
  std::lock_guard lock(qr_mutex_);
  return qr_window_ ? qr_window_->open_view() : no_pair_window;
}

bool PairWindowSlot::is_pair_window_busy() const {
  if (code_window_state() != no_pair_window) return true;
  const auto qr = qr_window_state();
  return qr != static_cast<std::uint8_t>(PairView::qr) && qr != no_pair_window;
}

void PairWindowSlot::set_qr_window(std::vector<std::uint8_t> modules, int width, std::chrono::milliseconds validity,
                                   std::string pc_name, const std::vector<core::Ipv4Address>& addresses,
                                   PairWindow::CancelHook cancel_hook) {
  auto window =
      factory_->open_qr_window(std::move(modules), width, validity, std::move(pc_name), addresses, std::move(cancel_hook));
  std::lock_guard lock(qr_mutex_);
  auto old = std::exchange(qr_window_, std::move(window));
  if (old) {
    // Before the dismissal, so that the old window does not end the offer the new one shows.
    old->mark_replaced();
    old->dismiss(false);
  }
}

void PairWindowSlot::close_qr_window() {
  std::lock_guard lock(qr_mutex_);
  auto window = std::exchange(qr_window_, nullptr);
  if (window) window->dismiss(false);
}

}  // namespace orvane::app
