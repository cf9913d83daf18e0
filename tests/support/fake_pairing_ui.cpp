#include "fake_pairing_ui.hpp"

#include <boost/asio/this_coro.hpp>
#include <utility>

namespace orvane::test {

FakePairingUi::FakePairingUi(Answer default_answer) : default_answer_(default_answer) {}

void FakePairingUi::script(std::initializer_list<Answer> answers) {
  std::lock_guard lock(mutex_);
  script_.insert(script_.end(), answers.begin(), answers.end());
}

void FakePairingUi::set_default_answer(Answer answer) {
  std::lock_guard lock(mutex_);
  default_answer_ = answer;
}

std::vector<FakePairingUi::Call> FakePairingUi::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakePairingUi::question_count() const {
  std::lock_guard lock(mutex_);
  std::size_t count = 0;
  for (const Call& call : calls_) count += call.op == Op::ConfirmEntered || call.op == Op::ConfirmCheckCode;
  return count;
}

std::size_t FakePairingUi::held_count() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

bool FakePairingUi::decide(bool allowed) {
  core::ApprovalSender sender;
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    sender = std::move(held_.front());
    held_.pop_front();
  }
  sender.send(allowed);
  return true;
}

bool FakePairingUi::close_window() {
  core::ApprovalSender sender;
  {
    std::lock_guard lock(mutex_);
    if (held_.empty()) return false;
    sender = std::move(held_.front());
    held_.pop_front();
  }
  return true;  // `sender` is dropped unsent
}

void FakePairingUi::show_pair_code(std::string_view phone_name, std::string_view code) {
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::ShowPairCode, std::string(phone_name), std::string(code)});
}

void FakePairingUi::close_pair_window() {
  std::deque<core::ApprovalSender> dropped;  // the closed window's questions end with false
  std::lock_guard lock(mutex_);
  calls_.push_back({Op::ClosePairWindow, {}, {}});
  dropped.swap(held_);
}

boost::asio::awaitable<bool> FakePairingUi::confirm_entered(std::string phone_name) {
  return ask(Op::ConfirmEntered, std::move(phone_name), {});
}

boost::asio::awaitable<bool> FakePairingUi::confirm_check_code(std::string phone_name, std::string check_code) {
  return ask(Op::ConfirmCheckCode, std::move(phone_name), std::move(check_code));
}

FakePairingUi::Answer FakePairingUi::next_answer() {
  if (script_.empty()) return default_answer_;
  const Answer answer = script_.front();
  script_.pop_front();
  return answer;
}

boost::asio::awaitable<bool> FakePairingUi::ask(Op op, std::string phone_name, std::string code) {
  auto [sender, answer] = core::make_approval_channel(co_await boost::asio::this_coro::executor);
  {
    std::lock_guard lock(mutex_);
    calls_.push_back({op, std::move(phone_name), std::move(code)});
    switch (next_answer()) {
      case Answer::Allow: sender.send(true); break;
      case Answer::Reject: sender.send(false); break;
      case Answer::NoWindow: co_return false;
      case Answer::CloseWindow: sender = core::ApprovalSender(); break;
      case Answer::Hold: held_.push_back(std::move(sender)); break;
    }
  }
  co_return co_await answer.wait();
}

}  // namespace orvane::test
