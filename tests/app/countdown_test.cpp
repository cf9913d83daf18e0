// The countdown's texts and its tick, without a window.

#include "app/countdown.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace orvane::app {
namespace {

using core::PowerAction;

TEST(Countdown, Texts) {
  struct Case {
    PowerAction action;
    const char* phone;
    const char* text;
    const char* button;
  };
  const Case cases[] = {
      {PowerAction::Restart, "거실 폰", "거실 폰에서 다시 시작을 요청했습니다.\n10초 뒤에 다시 시작합니다.", "다시 시작 취소"},
      {PowerAction::Restart, "", "폰에서 다시 시작을 요청했습니다.\n10초 뒤에 다시 시작합니다.", "다시 시작 취소"},
      {PowerAction::Shutdown, "A&B", "A&B에서 종료를 요청했습니다.\n10초 뒤에 종료합니다.", "종료 취소"},
  };
  for (const auto& c : cases) {
    const auto request = countdown_request(c.action, c.phone);
    EXPECT_EQ(request.remaining, 10u);
    EXPECT_EQ(countdown_text(request), c.text);
    EXPECT_EQ(countdown_button_label(c.action), c.button);
  }
}

struct Recorder {
  std::vector<CountdownWindow::Handle> posted;
  CountdownWindow::PostCloseFn fn() {
    return [this](CountdownWindow::Handle h) { posted.push_back(h); };
  }
};

void* const fake_hwnd = reinterpret_cast<void*>(0x77);

TEST(Countdown, TicksTenToOneThenFinishes) {
  Recorder posts;
  CountdownWindow w(countdown_request(PowerAction::Shutdown, "폰"), posts.fn());
  ASSERT_TRUE(w.thread_may_create());
  EXPECT_FALSE(w.attach(fake_hwnd));
  EXPECT_EQ(w.snapshot().display, 0u);
  std::vector<std::uint32_t> shown;
  std::string first_text, last_text;
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(w.tick(), CountdownWindow::Tick::repaint);
    shown.push_back(w.snapshot().display);
    if (i == 0) first_text = w.snapshot().text;
    last_text = w.snapshot().text;
    EXPECT_FALSE(w.finished());
  }
  EXPECT_EQ(shown, (std::vector<std::uint32_t>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(first_text, "폰에서 종료를 요청했습니다.\n10초 뒤에 종료합니다.");
  EXPECT_EQ(last_text, "폰에서 종료를 요청했습니다.\n1초 뒤에 종료합니다.");
  EXPECT_EQ(w.tick(), CountdownWindow::Tick::destroy);
  EXPECT_TRUE(w.finished());
  EXPECT_TRUE(posts.posted.empty());
}

TEST(Countdown, ClosesNeverFinish) {
  // A close at the moment of the last tick wins.
  Recorder posts;
  CountdownWindow last(countdown_request(PowerAction::Restart, ""), posts.fn());
  last.attach(fake_hwnd);
  for (int i = 0; i < 10; ++i) last.tick();
  last.close();
  EXPECT_EQ(posts.posted, std::vector{fake_hwnd});
  EXPECT_EQ(last.tick(), CountdownWindow::Tick::destroy);
  EXPECT_FALSE(last.finished());

  // Before the thread: no window at all.
  CountdownWindow early(countdown_request(PowerAction::Restart, ""), posts.fn());
  early.close();
  EXPECT_FALSE(early.thread_may_create());

  // During creation: WM_NCCREATE posts it again.
  CountdownWindow creating(countdown_request(PowerAction::Restart, ""), posts.fn());
  ASSERT_TRUE(creating.thread_may_create());
  creating.close();
  EXPECT_TRUE(creating.attach(fake_hwnd));

  // After the window has gone: nothing is posted.
  posts.posted.clear();
  CountdownWindow gone(countdown_request(PowerAction::Restart, ""), posts.fn());
  gone.attach(fake_hwnd);
  gone.detach();
  gone.close();
  EXPECT_TRUE(posts.posted.empty());
}

}  // namespace
}  // namespace orvane::app
