// Linux console host: stands in for the Windows tray application during development. It starts
// the phone service with the user's settings folder, prints status changes and service events,
// shows pairing prompts on the terminal and stops cleanly on Ctrl-C, on SIGTERM and when the
// terminal closes (SIGHUP).
#include <chrono>
#include <csignal>
#include <cstdlib>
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
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_future.hpp>

#include "app/console/console_host.hpp"
#include "app/console/console_input_sink.hpp"
#include "app/console/console_pairing_ui.hpp"
#include "core/async/task.hpp"
#include "core/discovery/discovery.hpp"
#include "core/log/log.hpp"
#include "core/pairing/pairing_state.hpp"
#include "core/service/service.hpp"

namespace {

namespace asio = boost::asio;
namespace console = orvane::app::console;
namespace core = orvane::core;

// How long the QR offer shown at start stays valid, as when the desktop opens it by itself.
constexpr std::chrono::seconds first_offer_lifetime{600};
// The printer ends by itself once the service is gone; this only bounds a wait that should not be.
constexpr std::chrono::seconds printer_end_wait{5};

std::mutex output_mutex;

// One write per line, so that a line is never split by another thread's output.
void print_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << (line + "\n") << std::flush;
}

// With no phone paired yet, offers QR pairing once the server listens (as the desktop does on
// its first start).
void offer_first_pairing(core::IdentityStore& identity, core::PairingState& pairing, console::ConsolePairingUi& ui,
                         std::uint16_t port) {
  core::CertFingerprint fingerprint{};
  {
    auto lock = identity.lock();
    if (!identity.devices.empty()) return;
    const auto fp = core::certificate_fingerprint(identity);
    std::copy(fp.begin(), fp.end(), fingerprint.begin());
  }
  const auto addresses = console::console_lan_ipv4();
  if (addresses.empty()) {
    print_line("[페어링] 이 PC에 LAN 주소가 없어 QR 코드를 보여 줄 수 없습니다");
    return;
  }
  ui.show_qr_offer(
      core::make_pairing_offer(pairing, first_offer_lifetime, addresses, port, fingerprint, core::pc_display_name()));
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
  const auto settings_dir = console::console_settings_dir(
      *options,
      [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (value == nullptr) return std::nullopt;
        return std::string(value);
      },
      console::user_database_home);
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

  auto config = core::default_service_config(settings);
  config.input_sink = std::make_shared<console::ConsoleInputSink>();
  if (options->bind) config.bind_address = *options->bind;
  if (options->rdp_port) config.rdp_probe = std::make_shared<console::ConsoleRdpProbe>(*options->rdp_port);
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

  // Subscribed before the runtime runs, so the first status value is printed too. The printer
  // keeps only the stores it needs, so the service's channels close once the stop released it.
  auto identity = handle.shared->identity;
  auto pairing = handle.shared->pairing_state;
  auto printer = core::async::spawn(
      io.get_executor(),
      console::print_service_lines(handle.shared->status.subscribe(), handle.shared->events.subscribe(), print_line,
                                   [identity, pairing, ui](std::uint16_t port) {
                                     offer_first_pairing(*identity, *pairing, *ui, port);
                                   }));

  std::vector<std::thread> workers;
  for (int i = 0; i < 2; ++i) workers.emplace_back([&io] { io.run(); });

  // Standard input answers the pairing questions; the reader is left blocked at exit.
  std::thread([ui] {
    std::string line;
    while (std::getline(std::cin, line)) ui->answer(line);
    ui->input_closed();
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

  work.reset();
  io.stop();
  for (auto& t : workers) t.join();
  return 0;
}
