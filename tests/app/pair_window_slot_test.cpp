// The desktop's PairingUi over windows that a fake factory opens without a screen.

#include "app/pair_window_slot.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include <functional>
#include <future>
#include <string>
#include <vector>

#include "pair_test_support.hpp"
#include "support/eventually.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using test::ready;
using test::settles;

using FakeWindows = test::FakePairWindows;

class PairWindowSlotTest : public ::testing::Test {
 public:  // the busy table's set-ups use it
  std::future<bool> entered() {
    return boost::asio::co_spawn(io.executor(), slot->confirm_entered("거실 폰"), boost::asio::use_future);
  }
  std::future<bool> check_code(std::string name = "거실 폰") {
    return boost::asio::co_spawn(io.executor(), slot->confirm_check_code(std::move(name), "0427"),
                                 boost::asio::use_future);
  }
  void open_qr(std::function<void()> hook = [] {}) {
    slot->set_qr_window(std::vector<std::uint8_t>(21 * 21, 0), 21, 120s, "MY-PC", {{192, 168, 0, 5}}, std::move(hook));
  }
  static bool waits_in_confirm(const std::shared_ptr<PairWindow>& w) {
    return test::eventually([&] { return w->view() == PairView::confirm; });
  }

  test::RunningIo io{1};
  std::vector<std::future<bool>> pending;
  std::shared_ptr<FakeWindows> windows = std::make_shared<FakeWindows>();
  std::shared_ptr<PairWindowSlot> slot = std::make_shared<PairWindowSlot>(windows);
};

TEST_F(PairWindowSlotTest, CodePairingAllowedShowsTheDoneViewAndClosesTheQrWindow) {
  int hook_calls = 0;
  open_qr([&] { ++hook_calls; });
  auto qr = windows->last();
  slot->show_pair_code("거실 폰", "123456");
  auto code = windows->last();
  EXPECT_EQ(code->snapshot().code_text, "123 456");

  auto decision = entered();
  ASSERT_TRUE(waits_in_confirm(code));
  code->answer_decision(true);
  ASSERT_TRUE(settles(decision));
  EXPECT_TRUE(decision.get());

  slot->close_pair_window();
  EXPECT_EQ(code->view(), PairView::done);
  EXPECT_EQ(slot->code_window_state(), no_pair_window);  // taken out of its slot
  EXPECT_EQ(slot->qr_window_state(), no_pair_window);
  FakeWindows::destroy(*qr);
  EXPECT_EQ(hook_calls, 1);  // the offer ends with the QR window

  // A second close finds nothing to do.
  windows->posts.taken();
  slot->close_pair_window();
  EXPECT_TRUE(windows->posts.taken().empty());
}

TEST_F(PairWindowSlotTest, ClosingAfterARejectionOrWithoutADecisionShowsNoDoneView) {
  slot->show_pair_code("거실 폰", "123456");
  auto rejected = windows->last();
  auto decision = entered();
  ASSERT_TRUE(waits_in_confirm(rejected));
  rejected->answer_decision(false);
  ASSERT_TRUE(settles(decision));
  EXPECT_FALSE(decision.get());
  slot->close_pair_window();
  EXPECT_EQ(rejected->view(), PairView::confirm);
  EXPECT_EQ(windows->posts.taken().back(), PairWindowPost::close);

  slot->show_pair_code("거실 폰", "654321");
  auto undecided = windows->last();
  slot->close_pair_window();
  EXPECT_EQ(undecided->view(), PairView::code);
  EXPECT_EQ(windows->posts.taken(), std::vector{PairWindowPost::close});
}

TEST_F(PairWindowSlotTest, ConfirmEnteredWithoutACodeWindowIsFalseAtOnce) {
  auto decision = entered();
  ASSERT_TRUE(settles(decision));
  EXPECT_FALSE(decision.get());
}

TEST_F(PairWindowSlotTest, ANewCodeReplacesTheOldWindowAndRefusesItsQuestion) {
  slot->show_pair_code("거실 폰", "123456");
  auto old = windows->last();
  auto decision = entered();
  ASSERT_TRUE(waits_in_confirm(old));
  slot->show_pair_code("안방 폰", "654321");
  ASSERT_TRUE(settles(decision));
  EXPECT_FALSE(decision.get());
  FakeWindows::destroy(*old);
  EXPECT_EQ(windows->last()->snapshot().code_text, "654 321");
  EXPECT_EQ(slot->code_window_state(), static_cast<std::uint8_t>(PairView::code));
}

TEST_F(PairWindowSlotTest, QrPairingAllowedShowsTheDoneView) {
  int hook_calls = 0;
  open_qr([&] { ++hook_calls; });
  auto qr = windows->last();
  auto decision = check_code();
  ASSERT_TRUE(waits_in_confirm(qr));
  EXPECT_EQ(qr->snapshot().code_text, "0 4 2 7");
  qr->answer_decision(true);
  ASSERT_TRUE(settles(decision));
  EXPECT_TRUE(decision.get());
  slot->close_pair_window();
  EXPECT_EQ(qr->view(), PairView::done);
  EXPECT_EQ(windows->posts.taken().back(), PairWindowPost::success);
  FakeWindows::destroy(*qr);
  EXPECT_EQ(hook_calls, 1);
}

TEST_F(PairWindowSlotTest, ASecondScanLeavesTheFirstPhonesViewAlone) {
  open_qr();
  auto qr = windows->last();
  auto first = check_code("거실 폰");
  ASSERT_TRUE(waits_in_confirm(qr));
  auto second = check_code("낯선 폰");
  ASSERT_TRUE(settles(second));
  EXPECT_FALSE(second.get());
  EXPECT_EQ(qr->snapshot().phone_name, "거실 폰");
  EXPECT_FALSE(ready(first));
  qr->answer_decision(true);
  ASSERT_TRUE(settles(first));
  EXPECT_TRUE(first.get());
}

TEST_F(PairWindowSlotTest, AQrWindowTheUserClosedRefusesAtOnce) {
  open_qr();
  auto qr = windows->last();
  qr->close_requested();
  FakeWindows::destroy(*qr);
  EXPECT_FALSE(slot->is_pair_window_busy());
  auto decision = check_code();
  ASSERT_TRUE(settles(decision));
  EXPECT_FALSE(decision.get());
  auto none = boost::asio::co_spawn(io.executor(), slot->confirm_check_code("x", "1111"), boost::asio::use_future);
  slot->close_qr_window();
  ASSERT_TRUE(settles(none));
  EXPECT_FALSE(none.get());
}

TEST_F(PairWindowSlotTest, AReplacedQrWindowClosesWithoutItsHook) {
  int old_hook = 0, new_hook = 0;
  open_qr([&] { ++old_hook; });
  auto old = windows->last();
  open_qr([&] { ++new_hook; });
  EXPECT_EQ(old->open_view(), static_cast<std::uint8_t>(PairView::qr));  // closing, not yet destroyed
  FakeWindows::destroy(*old);
  EXPECT_EQ(old_hook, 0);
  EXPECT_EQ(slot->qr_window_state(), static_cast<std::uint8_t>(PairView::qr));
  slot->close_qr_window();
  FakeWindows::destroy(*windows->last());
  EXPECT_EQ(new_hook, 1);
}

TEST_F(PairWindowSlotTest, BusyTable) {
  struct Case {
    const char* name;
    std::function<void(PairWindowSlotTest&)> setup;
    bool busy;
  };
  const Case cases[] = {
      {"no windows", [](PairWindowSlotTest&) {}, false},
      {"QR window showing its code", [](PairWindowSlotTest& t) { t.open_qr(); }, false},
      {"QR window scanned",
       [](PairWindowSlotTest& t) {
         t.open_qr();
         auto w = t.windows->last();
         t.pending.push_back(t.check_code());
         ASSERT_TRUE(waits_in_confirm(w));
       },
       true},
      {"QR window in its done view",
       [](PairWindowSlotTest& t) {
         t.open_qr();
         t.windows->last()->dismiss(true);
       },
       true},
      {"QR window scanned, then closed by the user",
       [](PairWindowSlotTest& t) {
         t.open_qr();
         auto w = t.windows->last();
         t.pending.push_back(t.check_code());
         ASSERT_TRUE(waits_in_confirm(w));
         FakeWindows::destroy(*w);
       },
       false},
      {"code window", [](PairWindowSlotTest& t) { t.slot->show_pair_code("a", "123456"); }, true},
      {"code window asking",
       [](PairWindowSlotTest& t) {
         t.slot->show_pair_code("a", "123456");
         t.pending.push_back(t.entered());
         ASSERT_TRUE(waits_in_confirm(t.windows->last()));
       },
       true},
      {"code window closed by the user",
       [](PairWindowSlotTest& t) {
         t.slot->show_pair_code("a", "123456");
         FakeWindows::destroy(*t.windows->last());
       },
       false},
      {"code window closed by the service",
       [](PairWindowSlotTest& t) {
         t.slot->show_pair_code("a", "123456");
         t.slot->close_pair_window();
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    windows = std::make_shared<FakeWindows>();
    slot = std::make_shared<PairWindowSlot>(windows);
    c.setup(*this);
    EXPECT_EQ(slot->is_pair_window_busy(), c.busy);
    // The questions end before their slot goes.
    slot->close_pair_window();
    slot->close_qr_window();
    for (auto& f : pending) EXPECT_TRUE(settles(f));
    pending.clear();
  }
}

}  // namespace
}  // namespace orvane::app
