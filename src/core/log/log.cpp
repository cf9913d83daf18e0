#include "core/log/log.hpp"

#include <algorithm>
#include <memory>
#include <set>

#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace orvane::core::log {
namespace {

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::debug: return spdlog::level::debug;
    case Level::info: return spdlog::level::info;
    case Level::warn: return spdlog::level::warn;
    case Level::error: return spdlog::level::err;
  }
  return spdlog::level::err;
}

// Set on each sink as it is added: a logger's own pattern reaches only the sinks it had then.
constexpr const char* line_pattern = "%Y-%m-%dT%H:%M:%S.%e %^%l%$ %v";

struct Registry {
  std::mutex mutex;
  std::vector<Capture*> captures;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::shared_ptr<spdlog::logger> logger = std::make_shared<spdlog::logger>("orvane", sinks);
  // The console's own logger for the DEBUG events of chosen targets; none until enable_console.
  std::shared_ptr<spdlog::logger> console_debug;
  std::set<std::string, std::less<>> console_debug_targets;

  Registry() {
    // The level is fixed at INFO: DEBUG events reach captures only.
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::warn);
  }
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Every output goes through here, so each gets the line pattern.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  sink->set_pattern(line_pattern);
  registry().sinks->add_sink(std::move(sink));
}

}  // namespace

void write(Level level, std::string_view target, std::string_view text) {
  auto& reg = registry();
  std::shared_ptr<spdlog::logger> debug_console;
  {
    std::lock_guard lock(reg.mutex);
    for (Capture* capture : reg.captures) capture->record(Event{level, std::string(target), std::string(text)});
    if (level == Level::debug && reg.console_debug_targets.contains(target)) debug_console = reg.console_debug;
  }
  if (level != Level::debug) {
    reg.logger->log(to_spdlog(level), "{}: {}", target, text);
  } else if (debug_console) {
    debug_console->log(spdlog::level::debug, "{}: {}", target, text);
  }
}

void enable_console() {
  auto& reg = registry();
  auto console = std::make_shared<spdlog::sinks::stderr_sink_mt>();
  add_sink(console);
  auto debug_console = std::make_shared<spdlog::logger>("orvane-console", std::move(console));
  debug_console->set_level(spdlog::level::debug);
  std::lock_guard lock(reg.mutex);
  reg.console_debug = std::move(debug_console);
}

void show_debug_on_console(std::string_view target) {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.console_debug_targets.emplace(target);
}

Capture::Capture() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  reg.captures.push_back(this);
}

Capture::~Capture() {
  auto& reg = registry();
  std::lock_guard lock(reg.mutex);
  std::erase(reg.captures, this);
}

std::vector<Event> Capture::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

bool Capture::contains(Level level, std::string_view target, std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::ranges::any_of(events_, [&](const Event& e) {
    return e.level == level && e.target == target && e.text == text;
  });
}

void Capture::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

void Capture::record(Event event) {
  std::lock_guard lock(mutex_);
  events_.push_back(std::move(event));
}

}  // namespace orvane::core::log
