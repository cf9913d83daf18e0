#include "core/pairing/pairing_flow.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <optional>
#include <thread>

#include "support/fake_pairing_ui.hpp"

namespace orvane::core {
namespace {

using test::FakePairingUi;
using Answer = FakePairingUi::Answer;
using Op = FakePairingUi::Op;

// Runs approval awaitables on an io_context owned by the test and keeps their outcome.
class PairingFlowTest : public ::testing::Test {
 protected:
  struct Outcome {
    bool value = false;
    bool threw = false;
  };

  void spawn(boost::asio::awaitable<bool> approval) {
    boost::asio::co_spawn(context, std::move(approval), [this](std::exception_ptr error, bool value) {
      outcome = Outcome{value, error != nullptr};
    });
  }

  void spawn(boost::asio::awaitable<bool> approval, boost::asio::cancellation_signal& signal) {
    boost::asio::co_spawn(context, std::move(approval),
                          boost::asio::bind_cancellation_slot(signal.slot(), [this](std::exception_ptr error, bool value) {
                            outcome = Outcome{value, error != nullptr};
                          }));
  }

  // Runs whatever is ready without waiting for more.
  void poll() {
    context.restart();
    context.poll();
  }

  boost::asio::io_context context;
  std::shared_ptr<FakePairingUi> ui = std::make_shared<FakePairingUi>();
  std::optional<Outcome> outcome;
};

struct Way {
  const char* name;
  Op op;
  std::string code;  // expected in the recorded call
  boost::asio::awaitable<bool> (*start)(std::shared_ptr<PairingUi>);
};

const Way ways[] = {
    {"CheckCode", Op::ConfirmCheckCode, "4821",
     [](std::shared_ptr<PairingUi> ui) { return await_check_code_approval(std::move(ui), "Pixel 8", "4821"); }},
    {"Entered", Op::ConfirmEntered, "",
     [](std::shared_ptr<PairingUi> ui) { return await_entered_approval(std::move(ui), "Pixel 8"); }},
};

void PrintTo(const Way& way, std::ostream* out) { *out << way.name; }

class PairingFlowWay : public PairingFlowTest, public ::testing::WithParamInterface<Way> {};

TEST_P(PairingFlowWay, CompletesWithTheUsersDecision) {
  const struct {
    Answer answer;
    bool expected;
  } cases[] = {
      {Answer::Allow, true},
      {Answer::Reject, false},
      {Answer::NoWindow, false},
      {Answer::CloseWindow, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.answer));
    ui = std::make_shared<FakePairingUi>();
    ui->script({c.answer});
    outcome.reset();
    spawn(GetParam().start(ui));
    poll();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->threw);
    EXPECT_EQ(outcome->value, c.expected);
    EXPECT_EQ(ui->calls(), (std::vector<FakePairingUi::Call>{{GetParam().op, "Pixel 8", GetParam().code}}));
    EXPECT_EQ(ui.use_count(), 1) << "the UI is released once the answer came";
  }
}

TEST_P(PairingFlowWay, WaitsUntilTheWindowAnswers) {
  struct Case {
    const char* name;
    void (*answer)(FakePairingUi&);
    bool expected;
  };
  const Case cases[] = {
      {"allowed", [](FakePairingUi& fake) { ASSERT_TRUE(fake.decide(true)); }, true},
      {"rejected", [](FakePairingUi& fake) { ASSERT_TRUE(fake.decide(false)); }, false},
      {"window went away", [](FakePairingUi& fake) { ASSERT_TRUE(fake.close_window()); }, false},
      {"service closed the window", [](FakePairingUi& fake) { fake.close_pair_window(); }, false},
      {"answered from another thread", [](FakePairingUi& fake) { std::thread([&] { fake.decide(true); }).join(); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui = std::make_shared<FakePairingUi>(Answer::Hold);
    outcome.reset();
    spawn(GetParam().start(ui));
    poll();
    ASSERT_FALSE(outcome.has_value()) << "pending while the window is open";
    ASSERT_EQ(ui->held_count(), 1u);
    c.answer(*ui);
    context.restart();
    context.run();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->threw);
    EXPECT_EQ(outcome->value, c.expected);
    EXPECT_EQ(ui->question_count(), 1u);
  }
}

TEST_P(PairingFlowWay, ReleasedBeforeFirstUseNeverAsks) {
  {
    auto approval = GetParam().start(ui);
  }
  {
    // Spawned, but its runtime goes away before running it.
    boost::asio::io_context other;
    boost::asio::co_spawn(other, GetParam().start(ui), [](std::exception_ptr, bool) {});
  }
  {
    // Created by a task that is cancelled before it first awaits the approval.
    boost::asio::cancellation_signal signal;
    spawn(
        [](std::shared_ptr<PairingUi> ui, const Way& way) -> boost::asio::awaitable<bool> {
          auto approval = way.start(std::move(ui));
          co_await boost::asio::this_coro::throw_if_cancelled(false);
          boost::asio::steady_timer never(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
          co_await never.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
          co_return co_await std::move(approval);
        }(ui, GetParam()),
        signal);
    poll();
    ASSERT_FALSE(outcome.has_value());
    signal.emit(boost::asio::cancellation_type::terminal);
    poll();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_FALSE(outcome->value);
  }
  EXPECT_TRUE(ui->calls().empty());
  EXPECT_EQ(ui.use_count(), 1);
}

TEST_P(PairingFlowWay, CancelledWhileWaitingGivesNoApproval) {
  ui->set_default_answer(Answer::Hold);
  boost::asio::cancellation_signal signal;
  spawn(GetParam().start(ui), signal);
  poll();
  ASSERT_EQ(ui->held_count(), 1u);
  signal.emit(boost::asio::cancellation_type::terminal);
  poll();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(!outcome->threw && outcome->value);
  // The window may still answer later; nobody listens any more.
  EXPECT_TRUE(ui->decide(true));
  poll();
  EXPECT_EQ(ui->question_count(), 1u);
}

TEST_P(PairingFlowWay, WithoutAUiTheAnswerIsNo) {
  spawn(GetParam().start(nullptr));
  poll();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->value);
}

INSTANTIATE_TEST_SUITE_P(Ways, PairingFlowWay, ::testing::ValuesIn(ways),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairingFlowTest, TheFirstSendCounts) {
  struct Case {
    const char* name;
    void (*act)(ApprovalSender&);
    bool expected;
  };
  const Case cases[] = {
      {"allow then reject", [](ApprovalSender& s) { s.send(true), s.send(false); }, true},
      {"reject then allow", [](ApprovalSender& s) { s.send(false), s.send(true); }, false},
      {"dropped", [](ApprovalSender& s) { s = ApprovalSender(); }, false},
      {"moved away and dropped", [](ApprovalSender& s) { ApprovalSender(std::move(s)); }, false},
      {"moved away, then allowed", [](ApprovalSender& s) { ApprovalSender moved(std::move(s)); s.send(false); moved.send(true); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, answer] = make_approval_channel(context.get_executor());
    c.act(sender);  // answered before anyone waits
    outcome.reset();
    spawn(answer.wait());
    poll();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->value, c.expected);
  }
}

TEST_F(PairingFlowTest, MoveAssignmentAnswersTheReplacedApprovalWithNo) {
  auto [first, first_answer] = make_approval_channel(context.get_executor());
  auto [second, second_answer] = make_approval_channel(context.get_executor());
  spawn(first_answer.wait());
  poll();
  EXPECT_FALSE(outcome.has_value());
  first = std::move(second);
  poll();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->value);

  first.send(true);
  outcome.reset();
  spawn(second_answer.wait());
  poll();
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(outcome->value);
}

}  // namespace
}  // namespace orvane::core
