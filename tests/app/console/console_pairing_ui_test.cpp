// The console's pairing stand-in: prompts on the terminal, y/n answers, and refusals when no
// matching "window" is open or the pairing window closes before the answer.

#include "app/console/console_pairing_ui.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "support/eventually.hpp"

namespace {

namespace asio = boost::asio;
using orvane::app::console::ConsolePairingUi;
using namespace std::chrono_literals;

// A string buffer that the runtime's thread writes and the test reads under one lock.
class LockedBuffer : public std::stringbuf {
 public:
  std::string text() {
    std::lock_guard lock(mutex_);
    return str();
  }
  void clear() {
    std::lock_guard lock(mutex_);
    str("");
  }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    std::lock_guard lock(mutex_);
    return std::stringbuf::xsputn(s, n);
  }
  int_type overflow(int_type c) override {
    std::lock_guard lock(mutex_);
    return std::stringbuf::overflow(c);
  }

 private:
  // xsputn may call overflow on the same thread.
  std::recursive_mutex mutex_;
};

class ConsolePairingUiTest : public ::testing::Test {
 protected:
  ~ConsolePairingUiTest() override {
    guard_.reset();
    runner_.join();
  }

  // Starts a question on the runtime; the answer arrives through the future.
  std::future<bool> ask(asio::awaitable<bool> question) {
    return asio::co_spawn(io_, std::move(question), asio::use_future);
  }

  // Waits until the terminal shows `text` (the question is printed on the runtime's thread).
  bool shows(const std::string& text) {
    return orvane::test::eventually([&] { return buffer_.text().find(text) != std::string::npos; });
  }

  LockedBuffer buffer_;
  std::ostream out_{&buffer_};
  ConsolePairingUi ui_{out_};
  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{io_.get_executor()};
  std::thread runner_{[this] { io_.run(); }};
};

TEST_F(ConsolePairingUiTest, CodeWayShowsTheCodeAndTakesTheTypedAnswer) {
  struct Case {
    const char* typed;
    bool allowed;
  };
  for (const Case c : {Case{"y", true}, Case{"yes\r", true}, Case{" Y ", true}, Case{"n", false}, Case{"", false},
                       Case{"maybe", false}}) {
    ui_.show_pair_code("갤럭시", "042137");
    EXPECT_NE(buffer_.text().find("042137"), std::string::npos);
    EXPECT_NE(buffer_.text().find("갤럭시"), std::string::npos);
    auto decision = ask(ui_.confirm_entered("갤럭시"));
    ASSERT_TRUE(shows("연결할까요? (y/n)"));
    EXPECT_TRUE(ui_.answer(c.typed)) << c.typed;
    ASSERT_EQ(decision.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(decision.get(), c.allowed) << c.typed;
    ui_.close_pair_window();
    buffer_.clear();
  }
  EXPECT_FALSE(ui_.answer("y")) << "no question is pending";
}

TEST_F(ConsolePairingUiTest, RefusesAtOnceWithoutTheMatchingWindow) {
  // No window at all, and each way asked while the other way's window is open.
  EXPECT_FALSE(ask(ui_.confirm_entered("폰")).get());
  EXPECT_FALSE(ask(ui_.confirm_check_code("폰", "1234")).get());
  ui_.show_qr_offer("orvane://pair?v=1");
  EXPECT_FALSE(ask(ui_.confirm_entered("폰")).get());
  ui_.show_pair_code("폰", "111111");
  EXPECT_FALSE(ask(ui_.confirm_check_code("폰", "1234")).get());
  EXPECT_EQ(buffer_.text().find("(y/n)"), std::string::npos) << "nothing was asked";
}

TEST_F(ConsolePairingUiTest, QrWayShowsTheCodeAndTheCheckCode) {
  const std::string link = "orvane://pair?v=1&h=192.168.0.10&p=47811&c=x&k=y&n=PC";
  ui_.show_qr_offer(link);
  EXPECT_NE(buffer_.text().find(link), std::string::npos);
  EXPECT_NE(buffer_.text().find("\u2588"), std::string::npos) << "the QR code is drawn";
  auto decision = ask(ui_.confirm_check_code("아이폰", "0815"));
  ASSERT_TRUE(shows("0815"));
  ui_.answer("y");
  EXPECT_TRUE(decision.get());
}

TEST_F(ConsolePairingUiTest, ClosingTheWindowOrClosedInputRefusesThePendingQuestion) {
  ui_.show_pair_code("폰", "123456");
  auto decision = ask(ui_.confirm_entered("폰"));
  ASSERT_TRUE(shows("(y/n)"));
  ui_.close_pair_window();
  ASSERT_EQ(decision.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(decision.get());

  ui_.show_pair_code("폰", "654321");
  auto second = ask(ui_.confirm_entered("폰"));
  ASSERT_TRUE(shows("654321"));
  ASSERT_TRUE(shows("(y/n)"));
  ui_.input_closed();
  EXPECT_FALSE(second.get());
  // With standard input gone nothing can be answered any more.
  ui_.show_pair_code("폰", "777777");
  EXPECT_FALSE(ask(ui_.confirm_entered("폰")).get());
}

TEST_F(ConsolePairingUiTest, TheQrOfferOutlivesAFailedCodePairingButNotASuccessfulOne) {
  ui_.show_qr_offer("orvane://pair?v=1");
  // A phone tries the code way and is refused: the QR offer is still on screen.
  ui_.show_pair_code("폰", "123456");
  auto refused = ask(ui_.confirm_entered("폰"));
  ASSERT_TRUE(shows("(y/n)"));
  EXPECT_TRUE(ui_.answer("n"));
  EXPECT_FALSE(refused.get());
  ui_.close_pair_window();
  EXPECT_TRUE(shows("페어링 창을 닫았습니다"));
  buffer_.clear();

  auto scanned = ask(ui_.confirm_check_code("아이폰", "4711"));
  ASSERT_TRUE(shows("4711"));
  // A second phone that scanned the same code meanwhile is not asked over the first.
  EXPECT_FALSE(ask(ui_.confirm_check_code("다른 폰", "0000")).get());
  EXPECT_TRUE(ui_.answer("y"));
  ASSERT_EQ(scanned.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(scanned.get());
  ui_.close_pair_window();
  EXPECT_TRUE(shows("[페어링] 연결되었습니다"));
  // The offer went with the pairing made through it.
  EXPECT_FALSE(ask(ui_.confirm_check_code("아이폰", "4711")).get());

  // A successful code pairing ends an open QR offer too.
  ui_.show_qr_offer("orvane://pair?v=1");
  ui_.show_pair_code("폰", "654321");
  buffer_.clear();
  auto allowed = ask(ui_.confirm_entered("폰"));
  ASSERT_TRUE(shows("(y/n)"));
  EXPECT_TRUE(ui_.answer("yes"));
  ASSERT_EQ(allowed.wait_for(5s), std::future_status::ready);
  EXPECT_TRUE(allowed.get());
  ui_.close_pair_window();
  EXPECT_FALSE(ask(ui_.confirm_check_code("아이폰", "4711")).get());
}

}  // namespace
