// The Windows power actions that a test may run: "shutdown.exe" replaced by a recorder of ours
// through "SystemRoot", and Wine's LockWorkStation, which locks nothing.

#include "app/win32/power_win32.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/log/log.hpp"
#include "support/eventually.hpp"
#include "support/under_wine.hpp"

namespace orvane::app::win32 {
namespace {

namespace fs = std::filesystem;
using core::PowerAction;

// Sets an environment variable for the test's duration and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const wchar_t* name, const wchar_t* value) : name_(name) {
    wchar_t buffer[32768];
    const DWORD n = GetEnvironmentVariableW(name, buffer, 32768);
    if (n > 0 && n < 32768) old_ = std::wstring(buffer, n);
    SetEnvironmentVariableW(name, value);
  }
  ~ScopedEnv() { SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::optional<std::wstring> old_;
};

class ShutdownExeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // A folder of each test's own: a recorder of an earlier test may still be running from its
    // folder, which keeps its program file from being replaced or removed.
    static int next_folder = 0;
    root = fs::path(temp) /
           ("orvane-power-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(next_folder++));
    fs::create_directories(root / "System32");
    fs::copy_file(fs::path(ORVANE_SHUTDOWN_RECORDER), root / "System32" / "shutdown.exe",
                  fs::copy_options::overwrite_existing);
    out = root / "record.txt";
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  // The recorder's lines once it has written them. The file can exist before it can be opened:
  // until the recorder's move lets go of its handle, an open without delete sharing is refused.
  std::vector<std::string> record() {
    std::vector<std::string> lines;
    EXPECT_TRUE(test::eventually([&] {
      lines.clear();
      std::ifstream in(out, std::ios::binary);
      if (!in) return false;
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return !lines.empty() && lines.back().ends_with("console window");
    }));
    return lines;
  }

  fs::path root;
  fs::path out;
};

TEST_F(ShutdownExeTest, StartsTheProgramOfTheWindowsFolderWithItsArguments) {
  ScopedEnv system_root(L"SystemRoot", root.wstring().c_str());
  ScopedEnv record_to(L"ORVANE_RECORDER_OUT", out.wstring().c_str());
  struct Case {
    PowerAction action;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {{PowerAction::Restart, {"/g", "/t", "0"}}, {PowerAction::Shutdown, {"/sg", "/t", "0"}}};
  const std::string program = (root / "System32" / "shutdown.exe").string();
  for (const auto& c : cases) {
    fs::remove(out);
    ASSERT_TRUE(spawn_shutdown_exe(c.action).has_value());
    auto lines = record();
    ASSERT_GE(lines.size(), 4u);
    // The full path, quoted, starts the command line.
    EXPECT_EQ(lines[0].rfind("\"" + program + "\" ", 0), 0u) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.begin() + 4), c.arguments);
    if (!test::under_wine()) {
      EXPECT_EQ(lines[4], "no console window");  // CREATE_NO_WINDOW
    }
  }
}

TEST_F(ShutdownExeTest, AMissingProgramIsAnErrorWithItsTextAndLockAndSleepTryNone) {
  ScopedEnv system_root(L"SystemRoot", (root / "nothing-here").wstring().c_str());
  auto started = spawn_shutdown_exe(PowerAction::Restart);
  ASSERT_FALSE(started.has_value());
  EXPECT_NE(started.error().find("(os error "), std::string::npos) << started.error();
  // They would fail the same way had they tried to start it.
  EXPECT_TRUE(spawn_shutdown_exe(PowerAction::Lock).has_value());
  EXPECT_TRUE(spawn_shutdown_exe(PowerAction::Sleep).has_value());
}

TEST(ShutdownProgramPath, FromSystemRootOrTheDefaultFolder) {
  {
    ScopedEnv system_root(L"SystemRoot", L"D:\\Win");
    EXPECT_EQ(shutdown_program_path(), L"D:\\Win\\System32\\shutdown.exe");
  }
  {
    ScopedEnv system_root(L"SystemRoot", L"D:\\Win\\");
    EXPECT_EQ(shutdown_program_path(), L"D:\\Win\\System32\\shutdown.exe");
  }
  ScopedEnv system_root(L"SystemRoot", nullptr);
  EXPECT_EQ(shutdown_program_path(), L"C:\\Windows\\System32\\shutdown.exe");
}

TEST(LockWorkstation, WinesStubFailsWithAWarning) {
  // On Windows this would lock the screen of whoever runs the tests.
  if (!test::under_wine()) GTEST_SKIP() << "only Wine's LockWorkStation is safe to call";
  core::log::Capture capture;
  lock_workstation();
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, core::log::Level::warn);
  EXPECT_EQ(events[0].target, "orvane_pc::power_win");
  EXPECT_EQ(events[0].text.rfind("화면을 잠그지 못했습니다: ", 0), 0u) << events[0].text;
  EXPECT_NE(events[0].text.find("(os error "), std::string::npos);
}

}  // namespace
}  // namespace orvane::app::win32
