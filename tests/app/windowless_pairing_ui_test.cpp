#include "app/windowless_pairing_ui.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace orvane::app {
namespace {

TEST(WindowlessPairingUi, AnswersBothQuestionsNoAtOnce) {
  WindowlessPairingUi ui;
  ui.show_pair_code("Test phone", "123456");
  ui.close_pair_window();
  boost::asio::io_context io;
  auto entered = boost::asio::co_spawn(io, ui.confirm_entered("Test phone"), boost::asio::use_future);
  auto checked = boost::asio::co_spawn(io, ui.confirm_check_code("Test phone", "1234"), boost::asio::use_future);
  io.run();
  EXPECT_FALSE(entered.get());
  EXPECT_FALSE(checked.get());
}

}  // namespace
}  // namespace orvane::app
