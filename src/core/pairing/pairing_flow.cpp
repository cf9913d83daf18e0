#include "core/pairing/pairing_flow.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace orvane::core {

namespace detail {
// Room for the one answer, so the window never waits for the session.
struct ApprovalChannel {
  explicit ApprovalChannel(const boost::asio::any_io_executor& executor) : channel(executor, 1) {}
  boost::asio::experimental::concurrent_channel<void(boost::system::error_code, bool)> channel;
};
}  // namespace detail

namespace {

bool is_cancelled(const boost::asio::cancellation_state& state) {
  return state.cancelled() != boost::asio::cancellation_type::none;
}

// Owns its channel reference, so the answer object need not outlive the wait.
boost::asio::awaitable<bool> receive_answer(std::shared_ptr<detail::ApprovalChannel> channel) {
  if (!channel) co_return false;
  auto [error, allowed] = co_await channel->channel.async_receive(boost::asio::as_tuple(boost::asio::use_awaitable));
  co_return !error && allowed;
}

}  // namespace

boost::asio::awaitable<bool> await_check_code_approval(std::shared_ptr<PairingUi> ui, std::string phone_name,
                                                       std::string check_code) {
  // A task cancelled before it first awaited the approval never reaches the window.
  if (!ui || is_cancelled(co_await boost::asio::this_coro::cancellation_state)) co_return false;
  auto decision = ui->confirm_check_code(std::move(phone_name), std::move(check_code));
  // `ui` stays held until the answer came: the UI's coroutine may still use its object.
  co_return co_await std::move(decision);
}

boost::asio::awaitable<bool> await_entered_approval(std::shared_ptr<PairingUi> ui, std::string phone_name) {
  // A task cancelled before it first awaited the approval never reaches the window.
  if (!ui || is_cancelled(co_await boost::asio::this_coro::cancellation_state)) co_return false;
  auto decision = ui->confirm_entered(std::move(phone_name));
  // `ui` stays held until the answer came: the UI's coroutine may still use its object.
  co_return co_await std::move(decision);
}

ApprovalSender::ApprovalSender(std::shared_ptr<detail::ApprovalChannel> channel) : channel_(std::move(channel)) {}

ApprovalSender& ApprovalSender::operator=(ApprovalSender&& other) noexcept {
  if (this != &other) {
    send(false);
    channel_ = std::move(other.channel_);
  }
  return *this;
}

ApprovalSender::~ApprovalSender() { send(false); }

void ApprovalSender::send(bool allowed) {
  if (!channel_) return;
  // The buffer of one is free: this end sends once and then lets go.
  channel_->channel.try_send(boost::system::error_code{}, allowed);
  channel_.reset();
}

ApprovalAnswer::ApprovalAnswer(std::shared_ptr<detail::ApprovalChannel> channel) : channel_(std::move(channel)) {}

boost::asio::awaitable<bool> ApprovalAnswer::wait() { return receive_answer(channel_); }

std::pair<ApprovalSender, ApprovalAnswer> make_approval_channel(const boost::asio::any_io_executor& executor) {
  auto channel = std::make_shared<detail::ApprovalChannel>(executor);
  return {ApprovalSender(channel), ApprovalAnswer(channel)};
}

}  // namespace orvane::core
