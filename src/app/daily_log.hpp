#pragma once
// The desktop application's log file: one file per UTC day in the settings folder's "logs"
// folder ("orvane-pc.2025-03-07.log"), at most the newest 7 kept. spdlog's own daily sink turns
// the day over by local time, hence this small sink.
//
// Lines are formatted on the caller's thread and written by a writer thread of the sink's own, so
// logging never waits for the disk. drain() waits until every line queued so far is on disk; the
// program calls it at quit, after the service stopped, so its last lines are not lost.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <spdlog/formatter.h>
#include <spdlog/sinks/sink.h>

namespace orvane::app {

struct DailyLogOptions {
  std::filesystem::path folder;
  std::string prefix = "orvane-pc";
  std::string suffix = "log";
  // Files of this name pattern kept when a new one starts, the new one included.
  std::size_t max_files = 7;
  // The time whose UTC day names the file a line goes to; the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock;
};

// "{prefix}.YYYY-MM-DD.{suffix}" for the UTC day of `time`.
std::string daily_log_file_name(std::string_view prefix, std::string_view suffix,
                                std::chrono::system_clock::time_point time);

// Days since 1970-01-01 in UTC.
using LogDay = std::chrono::sys_days;

class DailyLogSink final : public spdlog::sinks::sink {
 public:
  // Use open_daily_log.
  DailyLogSink(DailyLogOptions options, std::FILE* first_file, LogDay first_day);
  ~DailyLogSink() override;
  DailyLogSink(const DailyLogSink&) = delete;
  DailyLogSink& operator=(const DailyLogSink&) = delete;

  void log(const spdlog::details::log_msg& msg) override;
  // Asks the writer to flush once the lines queued so far are written; never waits.
  void flush() override;
  void set_pattern(const std::string& pattern) override;
  void set_formatter(std::unique_ptr<spdlog::formatter> sink_formatter) override;

  // Blocks until every line queued before the call is written and flushed.
  void drain();

 private:
  struct Line {
    LogDay day;
    std::string text;
  };

  void run();
  // Writer thread only.
  void write_batch(std::deque<Line>& batch);
  void start_file(LogDay day);

  DailyLogOptions options_;
  std::mutex format_mutex_;
  std::unique_ptr<spdlog::formatter> formatter_;

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Line> queue_;
  std::size_t dropped_ = 0;
  // Lines handed to the writer so far and lines it has written (or dropped) so far.
  std::uint64_t queued_count_ = 0;
  std::uint64_t done_count_ = 0;
  bool flush_requested_ = false;
  bool stopping_ = false;

  // Writer thread only.
  std::FILE* file_ = nullptr;
  LogDay file_day_;

  std::thread writer_;
};

enum class DailyLogError { folder, file, thread };

// Creates the folder, opens today's file, removes the oldest beyond max_files and starts the
// writer. An error when any of that fails; the program then runs without a log.
std::expected<std::shared_ptr<DailyLogSink>, DailyLogError> open_daily_log(DailyLogOptions options);

// Removes the oldest files of the pattern (by creation time, then name) so that at most `keep`
// remain.
void prune_daily_logs(const std::filesystem::path& folder, std::string_view prefix, std::string_view suffix,
                      std::size_t keep);

// When the file was created, in the system's own ticks (only the order counts); its last change
// where the file system keeps no creation time; none when the file can't be read.
std::optional<std::int64_t> file_creation_stamp(const std::filesystem::path& path);

}  // namespace orvane::app
