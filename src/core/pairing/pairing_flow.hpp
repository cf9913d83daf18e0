#pragma once
// The question to the person at the PC that ends every pairing, and the one-shot channel
// through which a pairing window answers it.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>
#include <utility>

#include "core/pairing/pairing_ui.hpp"

namespace orvane::core {

// Asks `ui` for the user's decision on the QR way (phone name and four-digit check code).
// Lazily started: confirm_check_code is called once, when the result is first awaited; an
// awaitable dropped or cancelled before that never reaches the UI. True only when the user
// allowed the phone.
boost::asio::awaitable<bool> await_check_code_approval(std::shared_ptr<PairingUi> ui, std::string phone_name,
                                                       std::string check_code);

// The same for the six-digit-code way, through confirm_entered.
boost::asio::awaitable<bool> await_entered_approval(std::shared_ptr<PairingUi> ui, std::string phone_name);

namespace detail {
struct ApprovalChannel;
}

// The window's end of one approval: the first send counts, later ones are ignored. Dropping it
// unsent (the window went away) answers false. Safe to use from any thread.
class ApprovalSender {
 public:
  ApprovalSender() = default;
  explicit ApprovalSender(std::shared_ptr<detail::ApprovalChannel> channel);
  ApprovalSender(ApprovalSender&&) noexcept = default;
  ApprovalSender& operator=(ApprovalSender&& other) noexcept;
  ~ApprovalSender();

  void send(bool allowed);

 private:
  std::shared_ptr<detail::ApprovalChannel> channel_;
};

// The waiting end: wait() completes with the answer, or false when the channel fails. It may
// be awaited once. Both ends must be dropped before the executor's io_context is destroyed.
class ApprovalAnswer {
 public:
  explicit ApprovalAnswer(std::shared_ptr<detail::ApprovalChannel> channel);

  boost::asio::awaitable<bool> wait();

 private:
  std::shared_ptr<detail::ApprovalChannel> channel_;
};

// A new one-shot approval whose answer is delivered on `executor`.
std::pair<ApprovalSender, ApprovalAnswer> make_approval_channel(const boost::asio::any_io_executor& executor);

}  // namespace orvane::core
