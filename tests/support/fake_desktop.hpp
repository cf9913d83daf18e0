#pragma once
// A desktop for the event handling's tests: records every call in order, answers from a script,
// keeps the threads it is asked to start until the test runs them, and has a clock that only the
// test moves. Safe to call from several threads.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/desktop.hpp"

namespace orvane::test {

class FakeDesktop : public orvane::app::Desktop {
 public:
  // --- the script (set before the calls that read it)
  std::optional<std::string> tray_build_error;
  bool balloons_work = true;
  // Answers of the questions in order; false once used up.
  std::deque<bool> answers;
  // Console states in order; the last one stays.
  std::deque<std::uint8_t> console_states{2};
  std::uint32_t rdp_bits = 3389;
  orvane::app::RestartSignOnState sign_on_state = orvane::app::RestartSignOnState::NotOff;
  std::int32_t utc_offset = 0;
  std::optional<std::string> autostart_error;
  bool keep_awake_works = true;
  std::vector<orvane::proto::Ipv4Address> lan_addresses;
  std::string pc_name = "test-pc";
  std::optional<std::filesystem::path> exe_folder;
  bool threads_start = true;
  std::map<std::string, orvane::app::TrayAction> menu_actions;
  // Called inside drop_tray(), before it is recorded.
  std::function<void()> on_drop_tray;

  // --- what was called
  std::vector<std::string> calls() const;
  // The calls whose record starts with `prefix` (e.g. "balloon:"), prefix removed.
  std::vector<std::string> calls_of(std::string_view prefix) const;
  std::size_t count_of(std::string_view prefix) const { return calls_of(prefix).size(); }
  void clear_calls();
  std::optional<orvane::app::TrayStatus> last_drawn() const;
  // The proxies the firewall hooks were given.
  std::vector<orvane::app::EventProxyPtr> hook_proxies() const;

  // Runs the threads started so far (and those they start), on the calling thread; how many ran.
  std::size_t run_threads();
  std::size_t pending_threads() const;
  // Drops the threads not run: their bodies may hold this desktop.
  void drop_threads();

  void advance(std::chrono::milliseconds d);
  void set_unix_now(std::uint64_t t);

  // --- Desktop
  std::expected<void, std::string> build_tray(int icon_size) override;
  void drop_tray() override;
  void update_tray(const orvane::app::TrayStatus& status) override;
  void update_tray_forced(const orvane::app::TrayStatus& status) override;
  void show_firewall_item(std::optional<orvane::app::FirewallClass> firewall_class) override;
  void show_rdp_port_item(orvane::app::RdpPortExposure exposure) override;
  void show_sign_in_item(std::optional<std::string> text) override;
  orvane::app::TrayAction menu_action(std::string_view item_id) override;
  std::optional<Clock::time_point> next_icon_frame(std::optional<Clock::time_point> deadline,
                                                   Clock::time_point now) override;
  bool show_balloon(std::string_view title, std::string_view text) override;
  void message_box_async(std::string text) override;
  void show_error_box(std::string_view text) override;
  bool ask_yes_no(std::string_view question) override;
  bool ask_with_labels(std::string_view question, std::string_view first, std::string_view second) override;
  std::uint8_t console_session_state() override;
  std::uint32_t probe_rdp_availability() override;
  orvane::app::RestartSignOnState restart_sign_on_state() override;
  std::int32_t local_utc_offset() override;
  std::expected<void, std::string> set_autostart(bool on) override;
  bool apply_keep_awake(bool on) override;
  std::vector<orvane::proto::Ipv4Address> list_lan_addresses() override;
  std::string pc_display_name() override;
  void shell_open(std::string_view target) override;
  std::optional<std::filesystem::path> executable_folder() override;
  bool start_thread(std::function<void()> body) override;
  Clock::time_point now() override;
  std::uint64_t unix_now() override;
  void start_firewall_action(orvane::app::EventProxyPtr proxy,
                             std::optional<orvane::app::FirewallClass> firewall_class) override;
  void start_rdp_port_action(orvane::app::EventProxyPtr proxy, orvane::app::RdpPortExposure exposure) override;
  void start_rdp_exposure_check(orvane::app::EventProxyPtr proxy) override;

 private:
  void record(std::string call);
  bool next_answer();

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
  std::optional<orvane::app::TrayStatus> last_drawn_;
  std::vector<orvane::app::EventProxyPtr> hook_proxies_;
  std::deque<std::function<void()>> threads_;
  Clock::time_point now_{std::chrono::hours(1)};
  std::uint64_t unix_now_ = 1'750'000'000;
};

// The event loop's side of the proxy for tests: keeps what was posted; fails once closed.
class RecordingProxy : public orvane::app::EventProxy {
 public:
  bool post(orvane::app::AppEvent event) override;
  void close();
  // Fails every post after the first `n` from now on.
  void fail_after(std::size_t n);
  std::vector<orvane::app::AppEvent> posted() const;
  std::vector<orvane::app::AppEvent> take();

 private:
  mutable std::mutex mutex_;
  std::vector<orvane::app::AppEvent> posted_;
  std::optional<std::size_t> left_;
};

// "Refresh", "ViewStarted", "RemoteConnected(name)", ... for readable comparisons.
std::string describe_event(const orvane::app::AppEvent& event);
std::vector<std::string> describe_events(const std::vector<orvane::app::AppEvent>& events);

}  // namespace orvane::test
