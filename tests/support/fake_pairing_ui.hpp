#pragma once
// A scripted PairingUi for tests. Every call is recorded. Each question (confirm_entered,
// confirm_check_code) takes the next scripted answer, or the default answer once the script is
// used up:
//   Allow / Reject    the user decides at once;
//   NoWindow          no matching window is open: false at once;
//   CloseWindow       the window goes away without a decision: its answer end is dropped;
//   Hold              the question waits until the test calls decide() or close_window(), or
//                     until the service calls close_pair_window().
// Thread-safe: sessions may ask from the runtime's threads while the test decides.

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/pairing/pairing_flow.hpp"
#include "core/pairing/pairing_ui.hpp"

namespace orvane::test {

class FakePairingUi : public core::PairingUi {
 public:
  enum class Answer { Allow, Reject, NoWindow, CloseWindow, Hold };

  enum class Op { ShowPairCode, ClosePairWindow, ConfirmEntered, ConfirmCheckCode };
  struct Call {
    Op op;
    std::string phone_name;  // empty for ClosePairWindow
    std::string code;        // the six-digit code, the check code, or empty
    friend bool operator==(const Call&, const Call&) = default;
  };

  explicit FakePairingUi(Answer default_answer = Answer::NoWindow);

  // Appends answers for the next questions, in order.
  void script(std::initializer_list<Answer> answers);
  void set_default_answer(Answer answer);

  std::vector<Call> calls() const;
  std::size_t question_count() const;  // confirm_* calls so far
  std::size_t held_count() const;      // questions waiting for decide() / close_window()

  // Answers the oldest held question; false when none is held.
  bool decide(bool allowed);
  // The window of the oldest held question goes away; false when none is held.
  bool close_window();

  void show_pair_code(std::string_view phone_name, std::string_view code) override;
  void close_pair_window() override;
  boost::asio::awaitable<bool> confirm_entered(std::string phone_name) override;
  boost::asio::awaitable<bool> confirm_check_code(std::string phone_name, std::string check_code) override;

 private:
  boost::asio::awaitable<bool> ask(Op op, std::string phone_name, std::string code);
  Answer next_answer();  // with the lock held

  mutable std::mutex mutex_;
  Answer default_answer_;
  std::deque<Answer> script_;
  std::vector<Call> calls_;
  std::deque<core::ApprovalSender> held_;
};

}  // namespace orvane::test
