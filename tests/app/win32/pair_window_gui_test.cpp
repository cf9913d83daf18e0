// The pairing windows on screen: placement, clicks at the computed rectangles, the done view, the
// colours and the QR code's expiry.

#include "app/win32/pair_window_win32.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "app/pair_window_slot.hpp"
#include "app/win32/gdi_draw.hpp"
#include "app/win32/window_support.hpp"
#include "gui_support.hpp"
#include "../pair_test_support.hpp"

namespace orvane::app::win32 {
namespace {

using namespace std::chrono_literals;
using test::eventually;
using test::pixel_at;
using test::shows;
using Clock = std::chrono::steady_clock;

HWND window_of(const PairWindow& w) {
  HWND hwnd = nullptr;
  EXPECT_TRUE(eventually([&] { return (hwnd = static_cast<HWND>(w.handle())) != nullptr && IsWindowVisible(hwnd); }));
  return hwnd;
}

bool gone(HWND hwnd, const PairWindow& w) {
  return eventually([&] { return !IsWindow(hwnd) && w.closed(); });
}

void click(HWND hwnd, const PixelRect& r) {
  // Sent, not posted: it has been handled when this returns.
  SendMessageW(hwnd, WM_LBUTTONUP, 0, test::client_point(r.left + 20, (r.top + r.bottom) / 2));
}

class PairWindowGuiTest : public ::testing::Test {
 protected:
  test::RunningIo io{1};
};

TEST_F(PairWindowGuiTest, CodeWindowPlacementAndItsDecisions) {
  auto w = spawn_code_window("A&B", "123456");
  HWND hwnd = window_of(*w);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(test::class_of(hwnd), L"OrvanePairWindow");
  EXPECT_EQ(test::title_of(hwnd), widen("Orvane PC 짝 맺기"));
  EXPECT_NE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  RECT r{};
  GetWindowRect(hwnd, &r);
  const float s = window_scale(hwnd);
  EXPECT_EQ(r.right - r.left, dip(680, s));
  EXPECT_EQ(r.bottom - r.top, dip(470, s));
  const PixelRect work = work_area_near_cursor();
  EXPECT_EQ((PixelPoint{r.left, r.top}), centred_origin(work, r.right - r.left, r.bottom - r.top));

  const PixelRect client = client_rect(hwnd);
  // The band and the background.
  EXPECT_TRUE(shows(hwnd, client.right / 2, dip(4, s), colour::accent));
  EXPECT_TRUE(shows(hwnd, dip(6, s), dip(14, s), colour::background));

  // In the first second a click on [연결 허용] does nothing: the reject that follows decides.
  const auto buttons = confirm_button_rects(client, s);
  const auto asked_at = Clock::now();
  auto first = test::ask(io, *w);
  click(hwnd, buttons.allow);
  const bool early = Clock::now() - asked_at < 900ms;
  click(hwnd, buttons.reject);
  ASSERT_TRUE(test::settles(first));
  const bool allowed = first.get();
  if (early) {
    EXPECT_FALSE(allowed);  // a loaded machine may have let the second pass
  }

  // After the 1020 ms repaint the button is solid and a click allows.
  auto second = test::ask(io, *w);
  ASSERT_TRUE(shows(hwnd, buttons.allow.left + 20, buttons.allow.top + 10, colour::accent));
  click(hwnd, buttons.allow);
  ASSERT_TRUE(test::settles(second));
  EXPECT_TRUE(second.get());

  // The done view stays 1500 ms.
  const auto done_at = Clock::now();
  w->dismiss(true);
  ASSERT_TRUE(gone(hwnd, *w));
  EXPECT_GE(Clock::now() - done_at, 1400ms);
}

TEST_F(PairWindowGuiTest, EscapeRejectsAndCloses) {
  auto w = spawn_code_window("거실 폰", "654321");
  HWND hwnd = window_of(*w);
  auto decision = test::ask(io, *w);
  ASSERT_TRUE(eventually([&] { return w->view() == PairView::confirm; }));
  PostMessageW(hwnd, WM_KEYDOWN, VK_RETURN, 0);  // no default button
  PostMessageW(hwnd, WM_KEYDOWN, VK_ESCAPE, 0);
  ASSERT_TRUE(test::settles(decision));
  EXPECT_FALSE(decision.get());
  EXPECT_TRUE(gone(hwnd, *w));
}

TEST_F(PairWindowGuiTest, QrWindowDrawsItsModulesAndClosesAtItsDeadline) {
  // 21 modules: the top-left one dark, the one right of it light.
  std::vector<std::uint8_t> modules(21 * 21, 0);
  modules[0] = 1;
  std::atomic<int> hook_calls{0};
  const auto opened_at = Clock::now();
  auto w = spawn_pair_window(modules, 21, 5s, "MY-PC", {{192, 168, 0, 5}}, [&] { ++hook_calls; });
  HWND hwnd = window_of(*w);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(test::title_of(hwnd), widen("Orvane PC 새 폰 연결"));
  const float s = window_scale(hwnd);
  const PixelRect square = qr_square_rect(client_rect(hwnd), s);
  const QrLayout layout = qr_layout(21, qr_square_size(s));
  const int x0 = square.left + layout.o + 4 * layout.m + layout.m / 2;
  const int y0 = square.top + layout.o + 4 * layout.m + layout.m / 2;
  // An unpainted window reads black: the light modules first.
  EXPECT_TRUE(shows(hwnd, square.left + layout.o + layout.m, y0, colour::white));  // quiet zone
  EXPECT_TRUE(shows(hwnd, x0 + layout.m, y0, colour::white));
  EXPECT_EQ(pixel_at(hwnd, x0, y0), colour::black);
  EXPECT_EQ(pixel_at(hwnd, x0 + layout.m / 2 - 1, y0), colour::black);  // the module's last column
  const PixelRect close = close_button_rect(client_rect(hwnd), s);
  EXPECT_EQ(pixel_at(hwnd, close.left + 20, close.top + 10), colour::background);

  ASSERT_TRUE(gone(hwnd, *w));
  EXPECT_GE(Clock::now() - opened_at, 4900ms);
  EXPECT_TRUE(eventually([&] { return hook_calls == 1; }));
}

TEST_F(PairWindowGuiTest, TheSlotsQrWindowEndsItsOfferWhenClosedButNotWhenReplaced) {
  auto slot = std::make_shared<PairWindowSlot>(std::make_shared<PairWindows>());
  std::atomic<int> first_hook{0}, second_hook{0};
  slot->set_qr_window(std::vector<std::uint8_t>(21 * 21, 0), 21, 600s, "MY-PC", {}, [&] { ++first_hook; });
  ASSERT_TRUE(eventually([&] { return FindWindowW(L"OrvanePairWindow", nullptr) != nullptr; }));
  HWND first = FindWindowW(L"OrvanePairWindow", nullptr);
  slot->set_qr_window(std::vector<std::uint8_t>(21 * 21, 0), 21, 600s, "MY-PC", {}, [&] { ++second_hook; });
  ASSERT_TRUE(eventually([&] { return !IsWindow(first); }));
  EXPECT_EQ(slot->qr_window_state(), static_cast<std::uint8_t>(PairView::qr));
  EXPECT_FALSE(slot->is_pair_window_busy());
  slot->close_qr_window();
  ASSERT_TRUE(eventually([&] { return second_hook == 1; }));
  EXPECT_EQ(first_hook, 0);
  EXPECT_TRUE(eventually([&] { return FindWindowW(L"OrvanePairWindow", nullptr) == nullptr; }));
}

TEST_F(PairWindowGuiTest, ADismissalBeforeTheThreadRunsShowsNothing) {
  auto w = spawn_code_window("거실 폰", "111222");
  w->dismiss(false);
  ASSERT_TRUE(eventually([&] { return w->closed(); }));
  EXPECT_EQ(w->handle(), nullptr);
  EXPECT_TRUE(eventually([&] { return FindWindowW(L"OrvanePairWindow", nullptr) == nullptr; }));
}

}  // namespace
}  // namespace orvane::app::win32
