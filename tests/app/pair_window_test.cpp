// The pairing window's state machine, driven as its thread and procedure would drive it.

#include "app/pair_window.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "pair_test_support.hpp"

namespace orvane::app {
namespace {

using namespace std::chrono_literals;
using test::ask;
using test::ready;
using test::settles;
using Post = PairWindowPost;

void* const fake_hwnd = reinterpret_cast<void*>(0x1234);

class PairWindowTest : public ::testing::Test {
 protected:
  std::shared_ptr<PairWindow> code_window() { return PairWindow::code_window("거실 폰", "123456", posts.poster(), clock.now_fn()); }
  std::shared_ptr<PairWindow> qr_window(std::chrono::milliseconds validity = 120s) {
    return PairWindow::qr_window(std::vector<std::uint8_t>(25 * 25, 1), 25, validity, "MY-PC",
                                 {{192, 168, 0, 5}, {10, 0, 0, 7}}, [this] { ++hook_calls; }, posts.poster(),
                                 clock.now_fn());
  }
  // The window thread's first steps: it gets as far as WM_NCCREATE.
  static void open(PairWindow& w) {
    ASSERT_TRUE(w.thread_may_create());
    EXPECT_EQ(w.attach(fake_hwnd), std::nullopt);
  }
  PairWindow::ClickAreas areas() const {
    const PixelRect client{0, 0, 664, 431};
    return {close_button_rect(client, 1.0f), confirm_button_rects(client, 1.0f)};
  }
  static PixelPoint inside(const PixelRect& r) { return {(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

  test::RunningIo io{1};
  test::PostLog posts;
  test::TestClock clock;
  int hook_calls = 0;
};

TEST_F(PairWindowTest, StartsInItsOwnViewWithItsTexts) {
  auto code = code_window();
  auto snap = code->snapshot();
  EXPECT_EQ(snap.view, PairView::code);
  EXPECT_EQ(snap.code_text, "123 456");
  EXPECT_EQ(snap.phone_name, "거실 폰");
  EXPECT_FALSE(snap.has_qr);

  auto qr = qr_window();
  snap = qr->snapshot();
  EXPECT_EQ(snap.view, PairView::qr);
  EXPECT_TRUE(snap.has_qr);
  EXPECT_EQ(snap.code_text, "");
  std::string addresses;
  qr->with_qr([&](const QrInfo& info, PairWindow::Instant now) {
    addresses = info.addresses;
    EXPECT_EQ(info.deadline - now, 120s);
  });
  EXPECT_EQ(addresses, "192.168.0.5, 10.0.0.7");
}

TEST_F(PairWindowTest, DismissalBeforeTheThreadRunsCreatesNoWindow) {
  for (bool success : {false, true}) {
    auto w = code_window();
    auto decision = ask(io, *w);
    w->dismiss(success);
    EXPECT_FALSE(w->thread_may_create());
    EXPECT_TRUE(w->closed());
    EXPECT_EQ(w->open_view(), no_pair_window);
    ASSERT_TRUE(settles(decision));
    EXPECT_FALSE(decision.get());
    EXPECT_TRUE(posts.taken().empty());  // there was never a window to post to
  }
}

TEST_F(PairWindowTest, DismissalDuringCreationIsPostedAgainAtCreation) {
  auto ok = code_window();
  ASSERT_TRUE(ok->thread_may_create());
  ok->dismiss(true);
  EXPECT_EQ(ok->attach(fake_hwnd), Post::success);
  EXPECT_EQ(ok->view(), PairView::done);

  auto closed = code_window();
  ASSERT_TRUE(closed->thread_may_create());
  closed->dismiss(false);
  EXPECT_EQ(closed->attach(fake_hwnd), Post::close);
  EXPECT_TRUE(posts.taken().empty());
}

TEST_F(PairWindowTest, ASecondDecisionAnswersTheFirstFalseAndWaitsForTheUser) {
  auto w = code_window();
  open(*w);
  auto first = ask(io, *w);
  clock.advance(5s);
  auto second = ask(io, *w);
  ASSERT_TRUE(settles(first));
  EXPECT_FALSE(first.get());
  EXPECT_FALSE(ready(second));
  EXPECT_EQ(posts.taken(), (std::vector{Post::view_changed, Post::view_changed}));

  // The one-second delay started again with the second request.
  const auto allow = inside(areas().confirm.allow);
  clock.advance(999ms);
  EXPECT_EQ(w->click(allow.x, allow.y, areas()), PairWindow::Click::none);
  EXPECT_FALSE(w->snapshot().allow_ready);
  clock.advance(1ms);
  EXPECT_TRUE(w->snapshot().allow_ready);
  EXPECT_EQ(w->click(allow.x, allow.y, areas()), PairWindow::Click::allowed);
  ASSERT_TRUE(settles(second));
  EXPECT_TRUE(second.get());
  EXPECT_EQ(w->view(), PairView::confirm);  // it stays until dismissed
}

TEST_F(PairWindowTest, ClicksByViewAndPlace) {
  const auto a = areas();
  const auto allow = inside(a.confirm.allow);
  const auto reject = inside(a.confirm.reject);
  const auto close = inside(a.close);
  using C = PairWindow::Click;

  auto qr = qr_window();
  open(*qr);
  EXPECT_EQ(qr->click(allow.x, allow.y, a), C::none);
  EXPECT_EQ(qr->click(close.x, close.y, a), C::close);
  // Half-open: the right and bottom edges are outside.
  EXPECT_EQ(qr->click(a.close.right, close.y, a), C::none);
  EXPECT_EQ(qr->click(close.x, a.close.bottom, a), C::none);
  EXPECT_EQ(qr->click(a.close.left, a.close.top, a), C::close);

  auto code = code_window();
  open(*code);
  EXPECT_EQ(code->click(close.x, close.y, a), C::none);
  EXPECT_EQ(code->click(reject.x, reject.y, a), C::none);

  auto decision = ask(io, *code);
  EXPECT_EQ(code->click(close.x, close.y, a), C::none);
  EXPECT_EQ(code->click(a.confirm.allow.left - 1, allow.y, a), C::none);  // the gap between the buttons
  EXPECT_EQ(code->click(reject.x, reject.y, a), C::rejected);  // rejecting needs no delay
  ASSERT_TRUE(settles(decision));
  EXPECT_FALSE(decision.get());

  code->dismiss(true);
  clock.advance(5s);
  EXPECT_EQ(code->click(allow.x, allow.y, a), C::none);
}

TEST_F(PairWindowTest, EscapeOrTheCloseBoxInTheConfirmViewRejects) {
  auto w = code_window();
  open(*w);
  auto decision = ask(io, *w);
  w->close_requested();  // WM_CLOSE
  ASSERT_TRUE(settles(decision));
  EXPECT_FALSE(decision.get());
  w->destroyed();
  EXPECT_TRUE(w->closed());
  EXPECT_EQ(w->handle(), nullptr);
  auto late = ask(io, *w);
  ASSERT_TRUE(settles(late));
  EXPECT_FALSE(late.get());
}

TEST_F(PairWindowTest, ExpiryClosesOnlyTheQrView) {
  auto w = qr_window(2s);
  open(*w);
  EXPECT_EQ(w->poll_qr_expiry(), 0);
  clock.advance(1999ms);
  EXPECT_EQ(w->poll_qr_expiry(), 0);
  clock.advance(1ms);
  EXPECT_EQ(w->poll_qr_expiry(), 1);

  auto scanned = qr_window(2s);
  open(*scanned);
  auto [sender, answer] = core::make_approval_channel(io.executor());
  EXPECT_TRUE(scanned->request_check_code_decision("안방 폰", "0427", std::move(sender)));
  EXPECT_EQ(scanned->snapshot().code_text, "0 4 2 7");
  EXPECT_EQ(scanned->snapshot().phone_name, "안방 폰");
  clock.advance(10s);
  EXPECT_EQ(scanned->poll_qr_expiry(), 2);
  EXPECT_EQ(code_window()->poll_qr_expiry(), 2);
}

TEST_F(PairWindowTest, CancelHookRunsOnceAtDestructionUnlessReplaced) {
  struct Case {
    const char* name;
    bool replaced;
    bool success;
    int hook_calls;
  };
  const Case cases[] = {
      {"closed by the user", false, false, 1},
      {"closed after success", false, true, 1},
      {"replaced", true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hook_calls = 0;
    auto w = qr_window();
    open(*w);
    if (c.replaced) w->mark_replaced();
    w->dismiss(c.success);
    EXPECT_EQ(posts.taken(), std::vector{c.success ? Post::success : Post::close});
    EXPECT_EQ(hook_calls, 0);  // only the window's destruction calls it
    w->destroyed();
    w->window_gone();  // the thread's end
    w->dismiss(false);  // later dismissals find it closed
    EXPECT_EQ(hook_calls, c.hook_calls);
    EXPECT_TRUE(posts.taken().empty());
  }
}

TEST_F(PairWindowTest, FailedCreationClosesAndAnswersFalse) {
  auto w = qr_window();
  auto decision = ask(io, *w);
  ASSERT_TRUE(w->thread_may_create());
  w->window_gone();
  EXPECT_TRUE(w->closed());
  ASSERT_TRUE(settles(decision));
  EXPECT_FALSE(decision.get());
  EXPECT_EQ(hook_calls, 0);  // no window, no WM_DESTROY
}

}  // namespace
}  // namespace orvane::app
