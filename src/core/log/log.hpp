#pragma once
// Structured log events: a level, the module path as target ("orvane_core::identity") and a text.
// The desktop application adds the daily file; tests capture events with log::Capture.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core::log {

enum class Level { debug, info, warn, error };

// The targets: the module path of the part that writes the event.
namespace target {
inline constexpr std::string_view identity = "orvane_core::identity";
inline constexpr std::string_view service = "orvane_core::service";
inline constexpr std::string_view server = "orvane_core::server";
inline constexpr std::string_view session = "orvane_core::session";
inline constexpr std::string_view view = "orvane_core::view";
inline constexpr std::string_view discovery = "orvane_core::discovery";
inline constexpr std::string_view net = "orvane_core::net";
inline constexpr std::string_view relay = "orvane_core::relay";
inline constexpr std::string_view access_log = "orvane_core::access_log";
inline constexpr std::string_view console = "orvane_app::console";
}  // namespace target

struct Event {
  Level level;
  std::string target;
  std::string text;
  friend bool operator==(const Event&, const Event&) = default;
};

void write(Level level, std::string_view target, std::string_view text);

inline void debug(std::string_view target, std::string_view text) { write(Level::debug, target, text); }
inline void info(std::string_view target, std::string_view text) { write(Level::info, target, text); }
inline void warn(std::string_view target, std::string_view text) { write(Level::warn, target, text); }
inline void error(std::string_view target, std::string_view text) { write(Level::error, target, text); }

// Also prints INFO and above on standard error (console host).
void enable_console();

// Once the console is enabled, also prints the DEBUG events of `target` there (the console host
// shows the relay's); nothing else changes level.
void show_debug_on_console(std::string_view target);

// Records every event (DEBUG included) written while it lives; for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::vector<Event> events() const;
  // Whether an event with this level, target and text was written.
  bool contains(Level level, std::string_view target, std::string_view text) const;
  void clear();

  void record(Event event);

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace orvane::core::log
