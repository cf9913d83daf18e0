#include "app/daily_log.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>

namespace orvane::app {
namespace {

namespace fs = std::filesystem;

// Lines beyond this wait in no queue: a writer that can't keep up loses the newest ones rather
// than letting the program's memory grow without end.
constexpr std::size_t max_queued_lines = 65536;

LogDay day_of(std::chrono::system_clock::time_point time) {
  return std::chrono::floor<std::chrono::days>(time);
}

std::FILE* open_append(const fs::path& path) {
#ifdef _WIN32
  return ::_wfopen(path.c_str(), L"ab");
#else
  return std::fopen(path.c_str(), "ab");
#endif
}

// "{prefix}.NNNN-NN-NN.{suffix}"
bool is_log_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  constexpr std::string_view date_shape = "0000-00-00";
  if (name.size() != prefix.size() + 1 + date_shape.size() + 1 + suffix.size()) return false;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  if (name[prefix.size()] != '.' || name[prefix.size() + 1 + date_shape.size()] != '.') return false;
  const auto date = name.substr(prefix.size() + 1, date_shape.size());
  for (std::size_t i = 0; i < date.size(); ++i) {
    const bool digit = std::isdigit(static_cast<unsigned char>(date[i])) != 0;
    if (date_shape[i] == '0' ? !digit : date[i] != '-') return false;
  }
  return true;
}

std::chrono::system_clock::time_point now_of(const DailyLogOptions& options) {
  return options.clock ? options.clock() : std::chrono::system_clock::now();
}

}  // namespace

std::string daily_log_file_name(std::string_view prefix, std::string_view suffix,
                                std::chrono::system_clock::time_point time) {
  const std::chrono::year_month_day date{day_of(time)};
  return fmt::format("{}.{:04}-{:02}-{:02}.{}", prefix, static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), suffix);
}

void prune_daily_logs(const fs::path& folder, std::string_view prefix, std::string_view suffix, std::size_t keep) {
  struct Found {
    std::int64_t created;
    std::string name;
  };
  std::vector<Found> found;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const auto name = it->path().filename().string();
    if (!is_log_name(name, prefix, suffix)) continue;
    const auto created = file_creation_stamp(it->path());
    if (!created) continue;
    found.push_back({*created, name});
  }
  if (found.size() <= keep) return;
  // Oldest first; the date in the name settles files created in the same tick.
  std::ranges::sort(found, [](const Found& a, const Found& b) {
    return std::tie(a.created, a.name) < std::tie(b.created, b.name);
  });
  for (std::size_t i = 0; i + keep < found.size(); ++i) fs::remove(folder / found[i].name, ec);
}

DailyLogSink::DailyLogSink(DailyLogOptions options, std::FILE* first_file, LogDay first_day)
    : options_(std::move(options)),
      formatter_(std::make_unique<spdlog::pattern_formatter>()),
      file_(first_file),
      file_day_(first_day) {
  writer_ = std::thread([this] { run(); });
}

DailyLogSink::~DailyLogSink() {
  {
    std::lock_guard lock(queue_mutex_);
    stopping_ = true;
  }
  queue_changed_.notify_all();
  if (writer_.joinable()) writer_.join();
  if (file_ != nullptr) std::fclose(file_);
}

void DailyLogSink::log(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  {
    std::lock_guard lock(format_mutex_);
    formatter_->format(msg, formatted);
  }
  Line line{day_of(now_of(options_)), std::string(formatted.data(), formatted.size())};
  {
    std::lock_guard lock(queue_mutex_);
    if (stopping_) return;
    if (queue_.size() >= max_queued_lines) {
      ++dropped_;
      return;
    }
    queue_.push_back(std::move(line));
    ++queued_count_;
  }
  queue_changed_.notify_all();
}

void DailyLogSink::flush() {
  {
    std::lock_guard lock(queue_mutex_);
    flush_requested_ = true;
  }
  queue_changed_.notify_all();
}

void DailyLogSink::drain() {
  std::unique_lock lock(queue_mutex_);
  const auto target = queued_count_;
  flush_requested_ = true;
  queue_changed_.notify_all();
  queue_changed_.wait(lock, [&] { return done_count_ >= target && !flush_requested_; });
}

void DailyLogSink::set_pattern(const std::string& pattern) {
  set_formatter(std::make_unique<spdlog::pattern_formatter>(pattern));
}

void DailyLogSink::set_formatter(std::unique_ptr<spdlog::formatter> sink_formatter) {
  std::lock_guard lock(format_mutex_);
  formatter_ = std::move(sink_formatter);
}

void DailyLogSink::run() {
  std::unique_lock lock(queue_mutex_);
  for (;;) {
    queue_changed_.wait(lock, [&] { return stopping_ || flush_requested_ || !queue_.empty(); });
    std::deque<Line> batch;
    batch.swap(queue_);
    const bool flush_after = flush_requested_;
    const bool stop = stopping_;
    lock.unlock();
    write_batch(batch);
    // Every batch is flushed: a line waits in memory no longer than the writer is behind.
    if (file_ != nullptr) std::fflush(file_);
    lock.lock();
    done_count_ += batch.size();
    if (flush_after) flush_requested_ = false;
    queue_changed_.notify_all();
    // The destructor's lines still queued are written before the writer ends.
    if (stop && queue_.empty()) return;
  }
}

void DailyLogSink::write_batch(std::deque<Line>& batch) {
  for (const auto& line : batch) {
    if (file_ == nullptr || line.day != file_day_) start_file(line.day);
    if (file_ == nullptr) continue;  // the line is lost; the next one tries again
    std::fwrite(line.text.data(), 1, line.text.size(), file_);
  }
}

void DailyLogSink::start_file(LogDay day) {
  if (file_ != nullptr) {
    std::fclose(file_);
    file_ = nullptr;
  }
  std::error_code ec;
  fs::create_directories(options_.folder, ec);
  const auto path =
      options_.folder / daily_log_file_name(options_.prefix, options_.suffix, std::chrono::sys_days{day});
  file_ = open_append(path);
  file_day_ = day;
  if (file_ != nullptr) prune_daily_logs(options_.folder, options_.prefix, options_.suffix, options_.max_files);
}

std::expected<std::shared_ptr<DailyLogSink>, DailyLogError> open_daily_log(DailyLogOptions options) {
  std::error_code ec;
  fs::create_directories(options.folder, ec);
  if (ec || !fs::is_directory(options.folder, ec)) return std::unexpected(DailyLogError::folder);
  const auto day = day_of(now_of(options));
  const auto path =
      options.folder / daily_log_file_name(options.prefix, options.suffix, std::chrono::sys_days{day});
  std::FILE* file = open_append(path);
  if (file == nullptr) return std::unexpected(DailyLogError::file);
  prune_daily_logs(options.folder, options.prefix, options.suffix, options.max_files);
  try {
    return std::make_shared<DailyLogSink>(std::move(options), file, day);
  } catch (const std::system_error&) {
    std::fclose(file);
    return std::unexpected(DailyLogError::thread);
  }
}

}  // namespace orvane::app
