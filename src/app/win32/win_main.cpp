// Windows entry point of the tray application. Per-monitor DPI awareness and the asInvoker
// execution level come from the application manifest (orvane-pc.rc), before any window exists.
//
// The start: one instance per session (a second start asks the first to show its status box and
// ends), the settings folder, the daily log, the runtime, the service, the settings sync, the
// event loop with the tray, the show listener, the forwarder and the UI tick. Quit stops the
// service, then the log writes out what is still queued and the program ends with 0. A start that
// fails ends with 1 after its box or its ERROR line.
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "app/app_handler.hpp"
#include "app/firewall_workers.hpp"
#include "app/first_pairing.hpp"
#include "app/pair_window_slot.hpp"
#include "app/relay_override.hpp"
#include "app/event_forwarder.hpp"
#include "app/startup.hpp"
#include "app/system_probes.hpp"
#include "app/texts.hpp"
#include "app/ui_workers.hpp"
#include "app/win32/elevated_switches.hpp"
#include "app/win32/event_loop.hpp"
#include "app/win32/message_boxes.hpp"
#include "app/win32/pair_window_win32.hpp"
#include "app/win32/power_win32.hpp"
#include "app/win32/shell_open.hpp"
#include "app/win32/single_instance.hpp"
#include "app/win32/win_desktop.hpp"
#include "app/win32/win_input.hpp"
#include "app/win32/win_network_info.hpp"
#include "app/win32/win_probes.hpp"
#include "app/win32/win_screen.hpp"
#include "app/win32/win_tray.hpp"
#include "core/async/task.hpp"
#include "core/log/log.hpp"
#include "core/service/service.hpp"

namespace {

namespace asio = boost::asio;
namespace app = orvane::app;
namespace core = orvane::core;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int second_start_tries = 15;
constexpr auto second_start_pause = 200ms;

std::optional<fs::path> roaming_app_data() {
  PWSTR path = nullptr;
  const HRESULT got = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path);
  std::optional<fs::path> folder;
  if (SUCCEEDED(got) && path != nullptr) folder = fs::path(path);
  CoTaskMemFree(path);
  return folder;
}

fs::path temp_folder() {
  std::error_code ec;
  auto folder = fs::temp_directory_path(ec);
  return ec ? fs::path(L".") : folder;
}

void log_error(const std::string& text) { core::log::error(app::log_target, text); }

// The runtime: an io_context run by two threads until stopped.
class Runtime {
 public:
  // False when a thread could not be started (the ones that did are stopped again).
  bool start() {
    try {
      for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    } catch (const std::system_error& e) {
      log_error(std::string("작업 스레드를 시작하지 못했습니다: ") + e.what());
      stop();
      return false;
    }
    return true;
  }

  void stop() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) {
      if (t.joinable()) t.join();
    }
    threads_.clear();
  }

  ~Runtime() { stop(); }

  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::vector<std::thread> threads_;
};

// `log` stays with the caller, which writes out what it still has queued once everything here
// (the service, the runtime) has ended.
int run_program(std::shared_ptr<app::DailyLogSink>& log) {
  // Held until the process ends.
  auto instance = app::win32::acquire_single_instance(app::win32::instance_mutex_name);
  if (!instance.acquired) {
    app::signal_running_instance_with_retries(
        [] { return app::win32::signal_running_instance(app::win32::show_event_name); }, second_start_tries,
        second_start_pause, [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); });
    return 0;
  }

  const fs::path settings = app::settings_folder_from(roaming_app_data(), temp_folder());
  log = app::install_daily_log(settings);
  core::log::info(app::log_target, app::start_line(settings));

  Runtime runtime;
  if (!runtime.start()) return 1;

  auto config = core::default_service_config(settings);
  config.screen_source = std::make_shared<app::WinScreen>();
  config.input_sink = std::make_shared<app::WinInput>([](std::string address) { app::shell_open_site(address); });
  config.rdp_probe = std::make_shared<app::WinRdpProbe>();
  config.network_info = std::make_shared<app::WinNetworkInfo>();
  config.power_handler = app::win32::make_win_power([](std::string text) { app::message_box_async(text); });
  app::apply_relay_url_override(config, app::environment_text(app::relay_url_variable));
  config.bt_address = app::read_bluetooth_address();
  core::log::info(app::log_target, app::bt_address_line(config.bt_address));
  const std::string relay_host = config.relay ? app::relay_host(config.relay->url) : std::string();

  auto pairing_ui = std::make_shared<app::PairWindowSlot>(std::make_shared<app::win32::PairWindows>());
  auto started = core::service_start_body(runtime.io().get_executor(), config, pairing_ui);
  if (!started) {
    app::show_error_box("설정 폴더를 열 수 없어 시작하지 못했습니다.\n\n" + app::path_text(settings) + "\n" +
                        started.error().message);
    return 1;
  }
  app::AppState state;
  state.service.emplace(std::move(*started));
  // Stops the service on every way out that did not go through Quit.
  struct ServiceStopper {
    app::AppState& state;
    ~ServiceStopper() {
      if (auto service = std::exchange(state.service, std::nullopt)) core::service_stop_block(std::move(*service));
    }
  } stopper{state};

  app::sync_settings(*state.service->shared->identity,
                     {.autostart_enabled = [] { return app::autostart_enabled(); },
                      .set_autostart = [](bool on) -> std::expected<void, std::string> {
                        if (auto set = app::set_autostart(on); !set) return std::unexpected(set.error().message);
                        return {};
                      },
                      .apply_keep_awake = [](bool on) { return app::apply_keep_awake(on); }});

  auto loop = app::win32::EventLoop::create();
  if (!loop) {
    log_error("이벤트 창을 만들지 못했습니다: " + loop.error());
    return 1;
  }
  auto desktop = std::make_shared<app::win32::WinDesktop>((*loop)->proxy());

  auto show_listener = app::win32::start_show_listener(app::win32::show_event_name, (*loop)->proxy());
  if (!show_listener) {
    core::log::warn(app::log_target, "다시 실행했을 때 창을 띄우는 신호를 들을 수 없습니다");
  }

  auto forwarder = core::async::spawn(
      runtime.io().get_executor(),
      app::forward_service_events(state.service->subscribe_status(), state.service->subscribe_events(),
                                  state.viewing_flag, (*loop)->proxy()));

  // Each with its own proxy; the desktop outlives them (the process ends with the loop).
  app::FirewallAccess& firewall = desktop->firewall();
  const std::pair<const char*, std::function<void()>> workers[] = {
      {"report_firewall_class",
       [&firewall, proxy = (*loop)->proxy()] { app::report_firewall_class(firewall, proxy, true); }},
      {"report_rdp_exposure",
       [&desktop = *desktop, &firewall, proxy = (*loop)->proxy()] { app::report_rdp_exposure(desktop, firewall, proxy); }},
      {"firewall_recheck_loop", [&firewall, proxy = (*loop)->proxy()] { app::firewall_recheck_loop(firewall, proxy); }},
      {"ui_tick_loop", [proxy = (*loop)->proxy()] { app::ui_tick_loop(proxy); }},
  };
  for (const auto& [name, body] : workers) {
    if (!desktop->start_thread(body)) {
      log_error(std::string("작업 스레드를 시작하지 못했습니다: ") + name);
      return 1;
    }
  }

  state.packaged = app::is_packaged_build();
  core::log::info(app::log_target, std::string("Store 판(포장된 상태): ") + (state.packaged ? "true" : "false"));
  state.sign_on_state = app::restart_sign_on_state();
  core::log::info(app::log_target,
                  "다시 시작 뒤 자동 로그인: " + std::string(app::restart_sign_on_name(state.sign_on_state)));
  state.icon_size = app::win32::small_icon_size();

  state.desktop = desktop;
  state.proxy = (*loop)->proxy();
  state.pairing_ui = pairing_ui;
  state.relay_host = relay_host;
  state.first_qr_pending = app::should_show_first_qr(*state.service->shared->identity);

  const int code = (*loop)->run([&state](app::LoopEvent event) { return app::handle_app_event(state, std::move(event)); });
  return code;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  // The elevated copy started for a firewall change does that change and nothing else.
  if (auto code = app::run_elevated_switch_from_command_line()) return *code;
  std::shared_ptr<app::DailyLogSink> log;
  const int code = run_program(log);
  // Last: the lines of the service's stop are queued by now.
  if (log) log->drain();
  return code;
}
