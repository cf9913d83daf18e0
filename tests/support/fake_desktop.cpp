#include "support/fake_desktop.hpp"

#include <type_traits>
#include <utility>
#include <variant>

namespace orvane::test {

namespace app = orvane::app;

namespace {

std::string firewall_name(std::optional<app::FirewallClass> c) {
  return c ? std::to_string(static_cast<int>(*c)) : std::string("none");
}

}  // namespace

std::vector<std::string> FakeDesktop::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeDesktop::calls_of(std::string_view prefix) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& c : calls_) {
    if (std::string_view(c).starts_with(prefix)) out.push_back(c.substr(prefix.size()));
  }
  return out;
}

void FakeDesktop::clear_calls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::optional<app::TrayStatus> FakeDesktop::last_drawn() const {
  std::lock_guard lock(mutex_);
  return last_drawn_;
}

std::vector<app::EventProxyPtr> FakeDesktop::hook_proxies() const {
  std::lock_guard lock(mutex_);
  return hook_proxies_;
}

std::size_t FakeDesktop::run_threads() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> body;
    {
      std::lock_guard lock(mutex_);
      if (threads_.empty()) return ran;
      body = std::move(threads_.front());
      threads_.pop_front();
    }
    body();
    ++ran;
  }
}

std::size_t FakeDesktop::pending_threads() const {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void FakeDesktop::drop_threads() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(mutex_);
  dropped.swap(threads_);
}

void FakeDesktop::advance(std::chrono::milliseconds d) {
  std::lock_guard lock(mutex_);
  now_ += d;
}

void FakeDesktop::set_unix_now(std::uint64_t t) {
  std::lock_guard lock(mutex_);
  unix_now_ = t;
}

void FakeDesktop::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

bool FakeDesktop::next_answer() {
  std::lock_guard lock(mutex_);
  if (answers.empty()) return false;
  bool a = answers.front();
  answers.pop_front();
  return a;
}

std::expected<void, std::string> FakeDesktop::build_tray(int icon_size) {
  record("build_tray:" + std::to_string(icon_size));
  if (tray_build_error) return std::unexpected(*tray_build_error);
  return {};
}

void FakeDesktop::drop_tray() {
  if (on_drop_tray) on_drop_tray();
  record("drop_tray");
}

void FakeDesktop::update_tray(const app::TrayStatus& status) {
  {
    std::lock_guard lock(mutex_);
    last_drawn_ = status;
  }
  record("update_tray");
}

void FakeDesktop::update_tray_forced(const app::TrayStatus& status) {
  {
    std::lock_guard lock(mutex_);
    last_drawn_ = status;
  }
  record("update_tray_forced");
}

void FakeDesktop::show_firewall_item(std::optional<app::FirewallClass> c) { record("firewall_item:" + firewall_name(c)); }

void FakeDesktop::show_rdp_port_item(app::RdpPortExposure e) {
  record("rdp_port_item:" + std::to_string(static_cast<int>(e)));
}

void FakeDesktop::show_sign_in_item(std::optional<std::string> text) {
  record("sign_in_item:" + (text ? *text : std::string("none")));
}

app::TrayAction FakeDesktop::menu_action(std::string_view item_id) {
  record("menu_action:" + std::string(item_id));
  std::lock_guard lock(mutex_);
  auto found = menu_actions.find(std::string(item_id));
  return found != menu_actions.end() ? found->second : app::TrayAction(app::tray_action::Nothing{});
}

std::optional<FakeDesktop::Clock::time_point> FakeDesktop::next_icon_frame(std::optional<Clock::time_point> deadline,
                                                                           Clock::time_point) {
  return deadline;
}

bool FakeDesktop::show_balloon(std::string_view title, std::string_view text) {
  record("balloon:" + std::string(text));
  (void)title;
  return balloons_work;
}

void FakeDesktop::message_box_async(std::string text) { record("box:" + text); }

void FakeDesktop::show_error_box(std::string_view text) { record("error:" + std::string(text)); }

bool FakeDesktop::ask_yes_no(std::string_view question) {
  record("ask:" + std::string(question));
  return next_answer();
}

bool FakeDesktop::ask_with_labels(std::string_view question, std::string_view first, std::string_view second) {
  record("ask:" + std::string(question));
  record("buttons:" + std::string(first) + "|" + std::string(second));
  return next_answer();
}

std::uint8_t FakeDesktop::console_session_state() {
  std::lock_guard lock(mutex_);
  std::uint8_t s = console_states.front();
  if (console_states.size() > 1) console_states.pop_front();
  return s;
}

std::uint32_t FakeDesktop::probe_rdp_availability() { return rdp_bits; }
app::RestartSignOnState FakeDesktop::restart_sign_on_state() { return sign_on_state; }
std::int32_t FakeDesktop::local_utc_offset() { return utc_offset; }

std::expected<void, std::string> FakeDesktop::set_autostart(bool on) {
  record(std::string("autostart:") + (on ? "on" : "off"));
  if (autostart_error) return std::unexpected(*autostart_error);
  return {};
}

bool FakeDesktop::apply_keep_awake(bool on) {
  record(std::string("keep_awake:") + (on ? "on" : "off"));
  return keep_awake_works;
}

std::vector<orvane::proto::Ipv4Address> FakeDesktop::list_lan_addresses() { return lan_addresses; }
std::string FakeDesktop::pc_display_name() { return pc_name; }
void FakeDesktop::shell_open(std::string_view target) { record("shell_open:" + std::string(target)); }
std::optional<std::filesystem::path> FakeDesktop::executable_folder() { return exe_folder; }

bool FakeDesktop::start_thread(std::function<void()> body) {
  record("start_thread");
  if (!threads_start) return false;
  std::lock_guard lock(mutex_);
  threads_.push_back(std::move(body));
  return true;
}

FakeDesktop::Clock::time_point FakeDesktop::now() {
  std::lock_guard lock(mutex_);
  return now_;
}

std::uint64_t FakeDesktop::unix_now() {
  std::lock_guard lock(mutex_);
  return unix_now_;
}

void FakeDesktop::start_firewall_action(app::EventProxyPtr proxy, std::optional<app::FirewallClass> c) {
  {
    std::lock_guard lock(mutex_);
    hook_proxies_.push_back(std::move(proxy));
  }
  record("firewall_action:" + firewall_name(c));
}

void FakeDesktop::start_rdp_port_action(app::EventProxyPtr proxy, app::RdpPortExposure e) {
  {
    std::lock_guard lock(mutex_);
    hook_proxies_.push_back(std::move(proxy));
  }
  record("rdp_port_action:" + std::to_string(static_cast<int>(e)));
}

void FakeDesktop::start_rdp_exposure_check(app::EventProxyPtr proxy) {
  {
    std::lock_guard lock(mutex_);
    hook_proxies_.push_back(std::move(proxy));
  }
  record("rdp_exposure_check");
}

bool RecordingProxy::post(app::AppEvent event) {
  std::lock_guard lock(mutex_);
  if (left_) {
    if (*left_ == 0) return false;
    --*left_;
  }
  posted_.push_back(std::move(event));
  return true;
}

void RecordingProxy::close() { fail_after(0); }

void RecordingProxy::fail_after(std::size_t n) {
  std::lock_guard lock(mutex_);
  left_ = n;
}

std::vector<app::AppEvent> RecordingProxy::posted() const {
  std::lock_guard lock(mutex_);
  return posted_;
}

std::vector<app::AppEvent> RecordingProxy::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(posted_, {});
}

std::string describe_event(const app::AppEvent& event) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        namespace ev = app::app_event;
        if constexpr (std::is_same_v<E, ev::Menu>) return "Menu(" + e.item_id + ")";
        if constexpr (std::is_same_v<E, ev::Action>) return "Action(" + std::to_string(e.action.index()) + ")";
        if constexpr (std::is_same_v<E, ev::Refresh>) return "Refresh";
        if constexpr (std::is_same_v<E, ev::ViewStarted>) return "ViewStarted";
        if constexpr (std::is_same_v<E, ev::RemoteConnected>) return "RemoteConnected(" + e.phone_name + ")";
        if constexpr (std::is_same_v<E, ev::Firewall>) {
          return std::string("Firewall(") + (e.notify_user ? "notify," : "quiet,") + firewall_name(e.firewall_class) +
                 ")";
        }
        if constexpr (std::is_same_v<E, ev::RdpExposure>) {
          return "RdpExposure(" + std::to_string(static_cast<int>(e.exposure)) + ")";
        }
        if constexpr (std::is_same_v<E, ev::RelayConflict>) return "RelayConflict";
        if constexpr (std::is_same_v<E, ev::Tick>) return "Tick";
        if constexpr (std::is_same_v<E, ev::RdpAccessNotice>) {
          return "RdpAccessNotice(" + e.phone_name + (e.outside ? ",outside)" : ",home)");
        }
        return "?";
      },
      event);
}

std::vector<std::string> describe_events(const std::vector<app::AppEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(describe_event(e));
  return out;
}

}  // namespace orvane::test
