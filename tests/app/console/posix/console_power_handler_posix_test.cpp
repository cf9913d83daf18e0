// The console's power stand-in never acts on the development machine: no process is started.

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cerrno>

#include "app/console/console_power_handler.hpp"

namespace {

TEST(ConsolePowerHandler, StartsNoProcessForAnyAction) {
  ASSERT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "this test needs a process without children";
  orvane::app::console::ConsolePowerHandler handler;
  for (auto action : {orvane::core::PowerAction::Lock, orvane::core::PowerAction::Sleep,
                      orvane::core::PowerAction::Restart, orvane::core::PowerAction::Shutdown}) {
    handler.handle_power_request(action, "Test phone");
  }
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD) << "a child process was started";
}

}  // namespace
