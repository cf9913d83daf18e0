// Linux console host: stands in for the Windows tray application during development. It starts
// the phone service with the user's settings folder, prints status changes and service events,
// shows pairing prompts on the terminal and stops cleanly on Ctrl-C, on SIGTERM and when the
// terminal closes (SIGHUP).
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "app/console/console_host.hpp"
#include "app/console/console_pairing_ui.hpp"
#include "app/relay_override.hpp"
#include "app/console/console_screen.hpp"
#include "core/async/task.hpp"
#include "core/discovery/discovery.hpp"
#include "core/log/log.hpp"
#include "core/pairing/pairing_state.hpp"
#include "core/service/service.hpp"

namespace {

namespace asio = boost::asio;
namespace app = orvane::app;
namespace console = orvane::app::console;
namespace core = orvane::core;

// How long the QR offer shown at start stays valid, as when the desktop opens it by itself, and
// how long one asked for by the user does.
constexpr std::chrono::seconds first_offer_lifetime{600};
constexpr std::chrono::seconds asked_offer_lifetime{120};
// The printer ends by itself once the service is gone; this only bounds a wait that should not be.
constexpr std::chrono::seconds printer_end_wait{5};

// What the user types (then Enter) to pair a new phone.
constexpr std::string_view new_phone_command = "p";

std::mutex output_mutex;

// One write per line, so that a line is never split by another thread's output.
void print_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << (line + "\n") << std::flush;
}

// What pairing needs of the service. Only the stores, never the service's shared state, so the
// service's channels still close once the stop released it.
struct PairingHost {
  std::shared_ptr<core::IdentityStore> identity;
  std::shared_ptr<core::PairingState> pairing;
  std::shared_ptr<console::ConsolePairingUi> ui;
  // The port the server listens on; 0 until then.
  std::atomic<std::uint16_t> port{0};
};

// Shows a new QR offer (which also opens the six-digit-code way for as long); false when none can
// be shown: no LAN address, or the server does not listen yet.
bool open_pairing_qr(PairingHost& host, std::chrono::seconds lifetime) {
  const auto addresses = console::console_lan_ipv4();
  const std::uint16_t port = host.port.load();
  if (addresses.empty() || port == 0) return false;
  core::CertFingerprint fingerprint{};
  {
    auto lock = host.identity->lock();
    const auto fp = core::certificate_fingerprint(*host.identity);
    std::copy(fp.begin(), fp.end(), fingerprint.begin());
  }
  host.ui->show_qr_offer(
      core::make_pairing_offer(*host.pairing, lifetime, addresses, port, fingerprint, core::pc_display_name()));
  return true;
}

// With no phone paired yet, offers QR pairing once the server listens (as the desktop does on
// its first start); the first phone can pair by the six-digit code at any time anyway.
void offer_first_pairing(PairingHost& host) {
  {
    auto lock = host.identity->lock();
    if (!host.identity->devices.empty()) return;
  }
  if (!open_pairing_qr(host, first_offer_lifetime)) {
    print_line("[페어링] 이 PC에 LAN 주소가 없어 QR 코드를 보여 줄 수 없습니다. 첫 폰은 6자리 코드로 연결하세요");
  }
}

// The user asked to pair a new phone: a QR offer for two minutes, or, without one, two minutes
// in which a phone can pair by the six-digit code, with the addresses to type.
void pair_new_phone(PairingHost& host) {
  if (host.pairing->is_registering()) {
    print_line("[페어링] 다른 폰의 등록이 진행 중입니다. 끝난 뒤에(길어도 2분) 다시 입력해 주세요.");
    return;
  }
  if (open_pairing_qr(host, asked_offer_lifetime)) return;
  host.pairing->open_pairing_window(asked_offer_lifetime);
  std::vector<std::string> addresses;
  for (const auto& a : console::console_lan_ipv4()) addresses.push_back(asio::ip::address_v4(a).to_string());
  print_line("[페어링] " + console::pc_address_help_text(core::pc_display_name(), addresses));
}

}  // namespace

int main(int argc, char** argv) {
  // A closed standard output (`orvane-pc | head`) makes writes fail instead of ending the program.
  std::signal(SIGPIPE, SIG_IGN);

  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = console::parse_console_args(args);
  if (!options) {
    std::cerr << options.error() << "\n" << console::console_usage;
    return 2;
  }
  if (options->help) {
    std::cout << console::console_usage;
    return 0;
  }

  core::log::enable_console();
  // The relay's DEBUG lines say why outside access does not come up; the console shows them.
  core::log::show_debug_on_console(core::log::target::relay);
  const console::EnvReader env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  const auto settings_dir = console::console_settings_dir(*options, env, console::user_database_home);
  if (!settings_dir) {
    std::cerr << settings_dir.error() << "\n";
    return 1;
  }
  const auto& settings = *settings_dir;
  if (auto prepared = console::prepare_settings_folder(settings); !prepared) {
    std::cerr << prepared.error() << "\n";
    return 1;
  }
  // Before anything is loaded: two hosts on one folder would race on its files.
  auto settings_lock = console::lock_settings_folder(settings);
  if (!settings_lock) {
    std::cerr << settings_lock.error().message << "\n";
    return 1;
  }

  auto config = console::console_service_config(settings, *options);
  app::apply_relay_url_override(config, env(app::relay_url_variable));
  const auto screen = std::dynamic_pointer_cast<console::ConsoleScreenSource>(config.screen_source);
  auto ui = std::make_shared<console::ConsolePairingUi>(std::cout);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  // Set up before the start, so a signal that comes early is not lost.
  std::promise<void> stop_requested;
  asio::signal_set signals(io, SIGINT, SIGTERM, SIGHUP);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) stop_requested.set_value();
  });

  auto started = core::service_start_body(io.get_executor(), config, ui);
  if (!started) {
    std::cerr << "Orvane PC를 시작하지 못했습니다: " << started.error().message << "\n"
              << "설정 폴더: " << settings.string() << "\n";
    return 1;
  }
  auto handle = std::move(*started);
  print_line("Orvane PC (콘솔) 설정 폴더: " + settings.string());
  if (config.relay) print_line("중계 주소: " + config.relay->url);

  // Subscribed before the runtime runs, so the first status value is printed too. The printer
  // keeps only the stores it needs, so the service's channels close once the stop released it.
  auto host = std::make_shared<PairingHost>();
  host->identity = handle.shared->identity;
  host->pairing = handle.shared->pairing_state;
  host->ui = ui;
  auto printer = core::async::spawn(
      io.get_executor(),
      console::print_service_lines(handle.shared->status.subscribe(), handle.shared->events.subscribe(), print_line,
                                   [host](std::uint16_t port) {
                                     host->port = port;
                                     offer_first_pairing(*host);
                                     print_line("[페어링] 새 폰을 연결하려면 " + std::string(new_phone_command) +
                                                "를 입력하고 Enter를 누르세요");
                                   },
                                   [identity = handle.shared->identity] {
                                     auto lock = identity->lock();
                                     return identity->settings.allow_remote;
                                   }));

  // SIGUSR1 stands for locking and unlocking the PC: the view then has nothing to show.
  asio::signal_set lock_signal(io, SIGUSR1);
  std::function<void()> await_lock = [&] {
    lock_signal.async_wait([&](const boost::system::error_code& ec, int) {
      if (ec) return;
      print_line(screen->toggle_lock() ? "[화면] 잠금 화면을 켰습니다" : "[화면] 잠금 화면을 껐습니다");
      await_lock();
    });
  };
  await_lock();

  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });

  // Standard input answers the pairing questions and, when none is asked, takes the command for a
  // new phone; the reader is left blocked at exit.
  std::thread([host] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (host->ui->answer(line)) continue;
      if (console::trimmed(line) == new_phone_command) pair_new_phone(*host);
    }
    host->ui->input_closed();
  }).detach();

  stop_requested.get_future().wait();
  print_line("멈추는 중...");
  core::service_stop_block(std::move(handle));
  auto printed = printer.async_join(asio::use_future);
  if (printed.wait_for(printer_end_wait) != std::future_status::ready) {
    printer.abort();
    printed.wait();
  }
  print_line("Orvane PC를 마쳤습니다");

  lock_signal.cancel();
  work.reset();
  io.stop();
  for (auto& t : workers) t.join();
  return 0;
}
