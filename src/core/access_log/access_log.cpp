#include "core/access_log/access_log.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <utility>

#include <boost/asio/post.hpp>

#include "core/log/log.hpp"
#include "core/storage/protected_storage.hpp"
#include "proto/utf8.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view log_target = log::target::access_log;
constexpr std::uint64_t merge_span_seconds = 3'600;
constexpr std::uint64_t save_throttle_seconds = 10;
constexpr std::size_t max_actions = 20;

}  // namespace

std::uint64_t unix_time(std::chrono::system_clock::time_point instant) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// ---- AccessLog::Writer ----------------------------------------------------------------------------

// Writes the snapshots of one log in the order they were taken. Shared with the jobs on the pool,
// so it outlives a log that is released while one of its writes is queued.
class AccessLog::Writer {
 public:
  explicit Writer(std::filesystem::path path) : path_(std::move(path)) {}

  // Called with the log's lock held, so snapshots arrive in the order of the changes.
  void take(std::string snapshot) {
    std::lock_guard lock{snapshot_mutex_};
    latest_ = std::move(snapshot);
    ++latest_number_;
  }

  // Writes the newest snapshot unless it is in the file already (or its write failed).
  void write_latest() {
    std::lock_guard writing{write_mutex_};
    std::string snapshot;
    {
      std::lock_guard lock{snapshot_mutex_};
      if (latest_number_ == written_number_) return;
      written_number_ = latest_number_;
      snapshot = std::move(latest_);
    }
    const auto written = write_text_atomic(path_, snapshot);
    if (!written) log::warn(log_target, "원격 화면 접속 기록을 파일에 쓰지 못했습니다: " + written.error().message);
  }

  void set_pool(boost::asio::thread_pool* pool) {
    std::lock_guard lock{pool_mutex_};
    pool_ = pool;
  }

  // write_latest on the pool, or here when there is none.
  static void write_soon(const std::shared_ptr<Writer>& writer) {
    {
      // Posting under the lock: once set_pool(nullptr) returns, nothing more reaches the pool.
      std::lock_guard lock{writer->pool_mutex_};
      if (writer->pool_ != nullptr) {
        boost::asio::post(*writer->pool_, [writer] { writer->write_latest(); });
        return;
      }
    }
    writer->write_latest();
  }

 private:
  const std::filesystem::path path_;
  std::mutex pool_mutex_;
  boost::asio::thread_pool* pool_ = nullptr;
  // Held for a whole write, so writes never overlap.
  std::mutex write_mutex_;
  std::mutex snapshot_mutex_;
  std::string latest_;
  std::uint64_t latest_number_ = 0;
  std::uint64_t written_number_ = 0;  // the snapshot last handed to the file
};

// ---- AccessLog ------------------------------------------------------------------------------------

AccessLog::AccessLog(std::filesystem::path path, std::vector<RdpAccess> entries, std::size_t max_entries)
    : path_(std::move(path)),
      writer_(std::make_shared<Writer>(path_)),
      entries_(std::move(entries)),
      max_entries_(std::max<std::size_t>(max_entries, 1)) {
  std::uint64_t largest = 0;
  for (auto& entry : entries_) {
    largest = std::max(largest, entry.id);
    if (!entry.ended) entry.cut = true;
  }
  next_id_ = entries_.empty() ? 1
             : largest == std::numeric_limits<std::uint64_t>::max() ? largest
                                                                    : largest + 1;
  trim();
}

AccessLog::~AccessLog() {
  // The last change must reach the file before the log is gone, pool or not.
  write_inline();
  {
    std::lock_guard lock{mutex_};
    if (!dirty_) return;
    save_locked();
  }
  writer_->write_latest();
}

std::uint64_t AccessLog::take_id() {
  const std::uint64_t id = next_id_;
  if (next_id_ != std::numeric_limits<std::uint64_t>::max()) ++next_id_;
  return id;
}

void AccessLog::trim() {
  if (entries_.size() > max_entries_) {
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - max_entries_));
  }
}

RdpAccess* AccessLog::find_open(std::uint64_t id) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [id](const RdpAccess& e) { return e.id == id && e.is_open(); });
  return found == entries_.end() ? nullptr : &*found;
}

void AccessLog::save_locked() {
  dirty_ = false;
  writer_->take(format_log_file(LogFile{entries_}));
}

void AccessLog::write_saved() { Writer::write_soon(writer_); }

void AccessLog::write_on(boost::asio::thread_pool& pool) { writer_->set_pool(&pool); }

void AccessLog::write_inline() {
  writer_->set_pool(nullptr);
  writer_->write_latest();
}

std::uint64_t AccessLog::start_entry(std::string_view device_name, bool remote, std::uint64_t now) {
  std::uint64_t id;
  {
    std::lock_guard lock{mutex_};
    RdpAccess entry;
    entry.id = take_id();
    entry.device_name = std::string{device_name};
    entry.started = now;
    entry.remote = remote;
    entries_.push_back(std::move(entry));
    id = entries_.back().id;
    trim();
    save_locked();
  }
  write_saved();
  return id;
}

void AccessLog::record_event(std::string_view device_name, const std::optional<std::string>& device_id,
                             const std::optional<std::string>& refused, const std::optional<std::string>& event,
                             std::uint64_t now) {
  if (record_event_change(device_name, device_id, refused, event, now)) write_saved();
}

bool AccessLog::record_event_change(std::string_view device_name, const std::optional<std::string>& device_id,
                                    const std::optional<std::string>& refused,
                                    const std::optional<std::string>& event, std::uint64_t now) {
  std::lock_guard lock{mutex_};
  if (!entries_.empty()) {
    RdpAccess& last = entries_.back();
    const std::uint64_t latest = last.ended.value_or(last.started);
    const std::uint64_t since = now > latest ? now - latest : 0;
    if (last.refused == refused && last.event == event && last.device_id == device_id &&
        since <= merge_span_seconds) {
      if (last.attempts != std::numeric_limits<std::uint32_t>::max()) ++last.attempts;
      last.ended = std::max(last.ended.value_or(now), now);
      if (now < last_save_ || now - last_save_ < save_throttle_seconds) {
        dirty_ = true;
        return false;
      }
      last_save_ = now;
      save_locked();
      return true;
    }
  }
  RdpAccess entry;
  entry.id = take_id();
  entry.device_name = std::string{device_name};
  entry.started = now;
  entry.ended = now;
  entry.remote = true;
  entry.refused = refused;
  entry.attempts = 1;
  entry.device_id = device_id;
  entry.event = event;
  entries_.push_back(std::move(entry));
  trim();
  last_save_ = now;
  save_locked();
  return true;
}

void AccessLog::update_entry(std::uint64_t id, std::string_view action) {
  {
    std::lock_guard lock{mutex_};
    RdpAccess* entry = find_open(id);
    if (entry == nullptr) return;
    if (entry->actions.size() >= max_actions || (!entry->actions.empty() && entry->actions.back() == action)) return;
    entry->actions.emplace_back(action);
    save_locked();
  }
  write_saved();
}

bool AccessLog::close_entry(std::uint64_t id, std::uint64_t now) {
  {
    std::lock_guard lock{mutex_};
    RdpAccess* entry = find_open(id);
    if (entry == nullptr) return false;
    entry->ended = now;
    save_locked();
  }
  write_saved();
  return true;
}

bool AccessLog::close_entry(std::uint64_t id, std::uint64_t now, std::uint64_t to_phone, std::uint64_t to_pc) {
  {
    std::lock_guard lock{mutex_};
    RdpAccess* entry = find_open(id);
    if (entry == nullptr) return false;
    entry->ended = now;
    entry->to_phone = to_phone;
    entry->to_pc = to_pc;
    save_locked();
  }
  write_saved();
  return true;
}

std::vector<RdpAccess> AccessLog::entries_newest_first() const {
  std::lock_guard lock{mutex_};
  return {entries_.rbegin(), entries_.rend()};
}

std::vector<RdpAccess> AccessLog::unnotified_newest_first() const {
  std::lock_guard lock{mutex_};
  std::vector<RdpAccess> result;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!it->notified) result.push_back(*it);
  }
  return result;
}

void AccessLog::mark_all_notified() {
  {
    std::lock_guard lock{mutex_};
    if (std::all_of(entries_.begin(), entries_.end(), [](const RdpAccess& e) { return e.notified; })) return;
    for (auto& entry : entries_) entry.notified = true;
    save_locked();
  }
  write_saved();
}

void AccessLog::save_access_log() {
  {
    std::lock_guard lock{mutex_};
    save_locked();
  }
  write_saved();
}

void AccessLog::save_if_dirty() {
  {
    std::lock_guard lock{mutex_};
    if (!dirty_) return;
    save_locked();
  }
  write_saved();
}

void AccessLog::flush() {
  {
    std::lock_guard lock{mutex_};
    if (dirty_) save_locked();
  }
  writer_->write_latest();
}

std::vector<RdpAccess> AccessLog::entries() const {
  std::lock_guard lock{mutex_};
  return entries_;
}

std::uint64_t AccessLog::next_id() const {
  std::lock_guard lock{mutex_};
  return next_id_;
}

std::size_t AccessLog::max_entries() const {
  std::lock_guard lock{mutex_};
  return max_entries_;
}

bool AccessLog::dirty() const {
  std::lock_guard lock{mutex_};
  return dirty_;
}

std::shared_ptr<AccessLog> open_access_log(const std::filesystem::path& settings_dir, std::string_view file_name,
                                           std::size_t max_entries) {
  auto path = settings_dir / std::filesystem::path{std::string{file_name}};
  std::vector<RdpAccess> entries;
  // A file that is missing, cannot be read or is not UTF-8 starts an empty history silently.
  const auto text = read_text_file(path);
  if (text && *text && proto::is_valid_utf8(**text)) {
    if (auto parsed = parse_log_file(**text)) {
      entries = std::move(parsed->entries);
    } else {
      log::warn(log_target, "원격 화면 접속 기록을 읽을 수 없어 새로 시작합니다: " + parsed.error());
    }
  }
  return std::make_shared<AccessLog>(std::move(path), std::move(entries), max_entries);
}

std::shared_ptr<AccessLog> open_rdp_access_log(const std::filesystem::path& settings_dir) {
  return open_access_log(settings_dir, rdp_access_file_name, rdp_access_max_entries);
}

}  // namespace orvane::core
