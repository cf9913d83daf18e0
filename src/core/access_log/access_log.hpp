#pragma once
// The two short access histories of the settings folder: "rdp-access.json" (one entry per Remote
// Desktop tunnel, at most 20) and "remote-access.json" (sessions through the relay, refused
// outside attempts and outside wake requests, at most 50). Each AccessLog holds its entries in
// memory and rewrites its whole file after changes.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "core/access_log/log_file.hpp"

namespace orvane::core {

inline constexpr std::string_view rdp_access_file_name = "rdp-access.json";
inline constexpr std::size_t rdp_access_max_entries = 20;
inline constexpr std::string_view remote_access_file_name = "remote-access.json";
inline constexpr std::size_t remote_access_max_entries = 50;

// Unix seconds of a system-clock instant; 0 before 1970.
std::uint64_t unix_time(std::chrono::system_clock::time_point instant);

// A bounded list of access entries stored in one file. Every operation takes the log's own mutex
// around its change and the snapshot of the whole list that a save writes; the file write itself
// runs after the lock is released, on the blocking pool once one is given (write_on), so that a
// network thread never waits for the disk. Writes of one log never overlap and never put an
// earlier snapshot over a later one; a snapshot overtaken before its turn is skipped. Changes held
// back by the save throttle of record_event are written by flush() and when the log is destroyed.
class AccessLog {
 public:
  // Applies the opening rules: entries without an end become cut, only the newest `max_entries`
  // are kept, ids continue after the largest one. The file is not written here.
  AccessLog(std::filesystem::path path, std::vector<RdpAccess> entries, std::size_t max_entries);
  ~AccessLog();
  AccessLog(const AccessLog&) = delete;
  AccessLog& operator=(const AccessLog&) = delete;

  // Appends an open entry with the next id, drops the oldest beyond the maximum, saves; the id.
  std::uint64_t start_entry(std::string_view device_name, bool remote, std::uint64_t now);

  // Records a refused attempt or an event. A repeat of the last entry's refused/event/deviceId
  // within 3,600 s of its latest attempt raises its count instead of adding an entry; such merges
  // are written at most every 10 s.
  void record_event(std::string_view device_name, const std::optional<std::string>& device_id,
                    const std::optional<std::string>& refused, const std::optional<std::string>& event,
                    std::uint64_t now);

  // Appends an action to the open entry with this id (at most 20, no repeat of the last); saves.
  void update_entry(std::uint64_t id, std::string_view action);

  // Stamps the end on the open entry with this id and saves; false when there is none.
  bool close_entry(std::uint64_t id, std::uint64_t now);
  // The same for a tunnel entry, with its byte counts.
  bool close_entry(std::uint64_t id, std::uint64_t now, std::uint64_t to_phone, std::uint64_t to_pc);

  // Copies for the desktop application, newest first.
  std::vector<RdpAccess> entries_newest_first() const;
  std::vector<RdpAccess> unnotified_newest_first() const;
  // Marks every entry notified and saves, unless all already were.
  void mark_all_notified();

  // Writes the whole list; a failure is logged and the entries stay in memory.
  void save_access_log();
  // Writes only when a change is not yet in the file.
  void save_if_dirty();
  // What a service stop calls: save_if_dirty, then waits until every snapshot taken so far is in
  // the file (or its write failed).
  void flush();

  // Runs later file writes on `pool`, which must outlive the log or be let go of by write_inline.
  void write_on(boost::asio::thread_pool& pool);
  // Writes on the caller's thread again, after every snapshot taken so far is in the file; what
  // the pool's owner calls before the pool goes away.
  void write_inline();

  std::vector<RdpAccess> entries() const;  // oldest first
  std::uint64_t next_id() const;
  std::size_t max_entries() const;
  bool dirty() const;
  const std::filesystem::path& path() const { return path_; }

 private:
  class Writer;

  std::uint64_t take_id();
  void trim();
  // record_event without the write; true when it took a snapshot to write.
  bool record_event_change(std::string_view device_name, const std::optional<std::string>& device_id,
                           const std::optional<std::string>& refused, const std::optional<std::string>& event,
                           std::uint64_t now);
  // With the lock held: clears `dirty` and hands a snapshot of the entries to the writer.
  void save_locked();
  // Without the lock: has the newest snapshot written, on the pool or right here.
  void write_saved();
  RdpAccess* find_open(std::uint64_t id);

  const std::filesystem::path path_;
  const std::shared_ptr<Writer> writer_;
  mutable std::mutex mutex_;
  std::vector<RdpAccess> entries_;
  std::uint64_t next_id_ = 1;
  std::size_t max_entries_ = 1;
  std::uint64_t last_save_ = 0;
  bool dirty_ = false;
};

// Loads the log from settings_dir / file_name; never fails. An unreadable file gives an empty log
// silently, one that does not parse gives an empty log after a WARN. max_entries 0 counts as 1.
std::shared_ptr<AccessLog> open_access_log(const std::filesystem::path& settings_dir, std::string_view file_name,
                                           std::size_t max_entries);

// open_access_log with "rdp-access.json" and 20 entries.
std::shared_ptr<AccessLog> open_rdp_access_log(const std::filesystem::path& settings_dir);

}  // namespace orvane::core
