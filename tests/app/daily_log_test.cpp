#include "app/daily_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/details/log_msg.h>

#include "support/temp_folder.hpp"

namespace orvane::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using std::chrono::system_clock;

system_clock::time_point utc(int y, unsigned m, unsigned d, std::chrono::seconds into_day = 0s) {
  return std::chrono::sys_days{std::chrono::year{y} / m / d} + into_day;
}

void log_text(DailyLogSink& sink, std::string_view text, spdlog::level::level_enum level = spdlog::level::info) {
  sink.log(spdlog::details::log_msg("orvane", level, text));
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// The test's clock: only the test moves it.
struct TestClock {
  std::atomic<system_clock::rep> ticks;
  explicit TestClock(system_clock::time_point start) : ticks(start.time_since_epoch().count()) {}
  void set(system_clock::time_point t) { ticks = t.time_since_epoch().count(); }
  std::function<system_clock::time_point()> fn() {
    return [this] { return system_clock::time_point(system_clock::duration(ticks.load())); };
  }
};

TEST(DailyLogName, IsTheUtcDate) {
  struct Case {
    system_clock::time_point time;
    const char* name;
  };
  const Case cases[] = {
      {utc(2025, 3, 7), "orvane-pc.2025-03-07.log"},
      {utc(2025, 3, 7, 24h - 1s), "orvane-pc.2025-03-07.log"},
      {utc(2025, 3, 7, 24h), "orvane-pc.2025-03-08.log"},
      {utc(2024, 12, 31, 23h), "orvane-pc.2024-12-31.log"},
      {utc(1970, 1, 1), "orvane-pc.1970-01-01.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(daily_log_file_name("orvane-pc", "log", c.time), c.name);
}

TEST(DailyLog, StartsANewFileAtTheFirstLineAfterUtcMidnight) {
  test::TempFolder temp;
  TestClock clock(utc(2025, 3, 7, 24h - 1s));
  auto sink = open_daily_log({.folder = temp.path() / "logs", .clock = clock.fn()});
  ASSERT_TRUE(sink.has_value());
  (*sink)->set_pattern("%v");
  log_text(**sink, "before midnight");
  clock.set(utc(2025, 3, 8));
  log_text(**sink, "after midnight");
  (*sink)->drain();
  EXPECT_EQ(test::read_text(temp.path() / "logs" / "orvane-pc.2025-03-07.log"), "before midnight" SPDLOG_EOL);
  EXPECT_EQ(test::read_text(temp.path() / "logs" / "orvane-pc.2025-03-08.log"), "after midnight" SPDLOG_EOL);
}

TEST(DailyLog, AppendsToTodaysFileOfAnEarlierRun) {
  test::TempFolder temp;
  TestClock clock(utc(2025, 3, 7, 10h));
  test::write_text(temp.path() / "orvane-pc.2025-03-07.log", "earlier run" SPDLOG_EOL);
  auto sink = open_daily_log({.folder = temp.path(), .clock = clock.fn()});
  ASSERT_TRUE(sink.has_value());
  (*sink)->set_pattern("%v");
  log_text(**sink, "this run");
  sink->reset();
  EXPECT_EQ(test::read_text(temp.path() / "orvane-pc.2025-03-07.log"), "earlier run" SPDLOG_EOL "this run" SPDLOG_EOL);
}

// Creates the file once the creation stamp moved past `after`: files made within one tick of the
// file system's clock would otherwise be ordered by name alone.
std::int64_t create_after(const fs::path& path, std::optional<std::int64_t> after) {
  for (;;) {
    test::write_text(path, "old" SPDLOG_EOL);
    const auto stamp = file_creation_stamp(path);
    EXPECT_TRUE(stamp.has_value());
    if (!stamp || !after || *stamp > *after) return stamp.value_or(0);
    fs::remove(path);
    std::this_thread::sleep_for(1ms);
  }
}

TEST(DailyLog, KeepsTheSevenNewestByCreationTime) {
  test::TempFolder temp;
  // Creation order differs from name order: the 10th is the oldest file.
  const char* created_in_order[] = {"10", "01", "02", "03", "04", "05", "06", "07"};
  std::optional<std::int64_t> last;
  for (const char* day : created_in_order) {
    last = create_after(temp.path() / (std::string("orvane-pc.2025-03-") + day + ".log"), last);
  }
  const std::vector<std::string> others = {"orvane-pc.log", "other.2025-03-01.log", "orvane-pc.2025-03-01.log.bak",
                                           "orvane-pc.2025-3-01.log"};
  for (const auto& name : others) test::write_text(temp.path() / name, "x");

  TestClock clock(utc(2025, 3, 20));
  {
    auto sink = open_daily_log({.folder = temp.path(), .clock = clock.fn()});
    ASSERT_TRUE(sink.has_value());
  }
  std::set<std::string> expected(others.begin(), others.end());
  for (const char* day : {"02", "03", "04", "05", "06", "07", "20"}) {
    expected.insert(std::string("orvane-pc.2025-03-") + day + ".log");
  }
  EXPECT_EQ(names_in(temp.path()), expected);
}

// Creation order and date order agree here, so the files a tick of the clock can't tell apart are
// still ordered rightly.
TEST(DailyLog, PrunesAgainWhenTheDayTurns) {
  test::TempFolder temp;
  TestClock clock(utc(2025, 3, 1, 12h));
  auto sink = open_daily_log({.folder = temp.path(), .clock = clock.fn()});
  ASSERT_TRUE(sink.has_value());
  for (unsigned day = 1; day <= 9; ++day) {
    clock.set(utc(2025, 3, day, 12h));
    log_text(**sink, "line");
    (*sink)->drain();
  }
  std::set<std::string> expected;
  for (unsigned day = 3; day <= 9; ++day) expected.insert(daily_log_file_name("orvane-pc", "log", utc(2025, 3, day)));
  EXPECT_EQ(names_in(temp.path()), expected);
}

TEST(DailyLog, NoLogWhenTheFolderCannotBeMade) {
  test::TempFolder temp;
  test::write_text(temp.path() / "logs", "a file where the folder should be");
  const auto sink = open_daily_log({.folder = temp.path() / "logs", .clock = {}});
  ASSERT_FALSE(sink.has_value());
  EXPECT_EQ(sink.error(), DailyLogError::folder);
  EXPECT_EQ(names_in(temp.path()), std::set<std::string>{"logs"});
}

TEST(DailyLog, NoLogWhenTheFileCannotBeOpened) {
  test::TempFolder temp;
  TestClock clock(utc(2025, 3, 7));
  // A folder in the file's place.
  fs::create_directories(temp.path() / "orvane-pc.2025-03-07.log");
  const auto sink = open_daily_log({.folder = temp.path(), .clock = clock.fn()});
  ASSERT_FALSE(sink.has_value());
  EXPECT_EQ(sink.error(), DailyLogError::file);
}

// Lines from several threads, then drain: every one is in the file, whole, none twice.
TEST(DailyLog, DrainWritesEveryQueuedLine) {
  test::TempFolder temp;
  auto sink = open_daily_log({.folder = temp.path(), .clock = {}});
  ASSERT_TRUE(sink.has_value());
  (*sink)->set_pattern("%v");
  constexpr int threads = 4;
  constexpr int per_thread = 2000;
  std::vector<std::thread> writers;
  for (int t = 0; t < threads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i) log_text(**sink, std::to_string(t) + ":" + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  (*sink)->drain();
  const auto name = daily_log_file_name("orvane-pc", "log", system_clock::now());
  std::istringstream in(test::read_text(temp.path() / name));
  std::set<std::string> lines;
  int count = 0;
  for (std::string line; std::getline(in, line); ++count) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.insert(line);
  }
  EXPECT_EQ(count, threads * per_thread);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(threads * per_thread));
  EXPECT_TRUE(lines.contains("3:1999"));
}

TEST(DailyLog, WritesNoColourCodes) {
  test::TempFolder temp;
  TestClock clock(utc(2025, 3, 7));
  auto sink = open_daily_log({.folder = temp.path(), .clock = clock.fn()});
  ASSERT_TRUE(sink.has_value());
  (*sink)->set_pattern("%^%l%$ %v");
  log_text(**sink, "설정 폴더", spdlog::level::warn);
  (*sink)->drain();
  EXPECT_EQ(test::read_text(temp.path() / "orvane-pc.2025-03-07.log"), "warning 설정 폴더" SPDLOG_EOL);
}

}  // namespace
}  // namespace orvane::app
