// Linux console host: stands in for the Windows tray application during development. It starts
// the phone service with the user's settings folder, prints status changes and service events,
// shows pairing prompts on the terminal and stops cleanly on Ctrl-C.
#include <csignal>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/console/console_host.hpp"
#include "app/console/console_input_sink.hpp"
#include "app/console/console_pairing_ui.hpp"
#include "app/relay_override.hpp"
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

// How long the QR offer shown at start stays valid, as when the desktop opens it by itself.
constexpr std::chrono::seconds first_offer_lifetime{600};

std::mutex output_mutex;

void print_line(const std::string& line) {
  std::lock_guard lock(output_mutex);
  std::cout << line << std::endl;
}

// With no phone paired yet, offers QR pairing once the server listens (as the desktop does on
// its first start).
void offer_first_pairing(core::ServiceShared& shared, console::ConsolePairingUi& ui, std::uint16_t port) {
  core::CertFingerprint fingerprint{};
  {
    auto lock = shared.identity->lock();
    if (!shared.identity->devices.empty()) return;
    const auto fp = core::certificate_fingerprint(*shared.identity);
    std::copy(fp.begin(), fp.end(), fingerprint.begin());
  }
  const auto addresses = console::console_lan_ipv4();
  if (addresses.empty()) {
    print_line("[페어링] 이 PC에 LAN 주소가 없어 QR 코드를 보여 줄 수 없습니다");
    return;
  }
  ui.show_qr_offer(core::make_pairing_offer(*shared.pairing_state, first_offer_lifetime, addresses, port, fingerprint,
                                            core::pc_display_name()));
}

asio::awaitable<void> print_status(core::async::WatchReceiver<core::ServiceStatus> status,
                                   std::shared_ptr<core::ServiceShared> shared,
                                   std::shared_ptr<console::ConsolePairingUi> ui) {
  bool offered = false;
  auto value = status.borrow_and_update();
  for (;;) {
    print_line(console::describe_status(value));
    if (auto* listening = std::get_if<core::service_status::Listening>(&value); listening && !offered) {
      offered = true;
      offer_first_pairing(*shared, *ui, listening->port);
    }
    if (!co_await status.changed()) co_return;
    value = status.borrow_and_update();
  }
}

bool outside_access_allowed(core::ServiceShared& shared) {
  auto lock = shared.identity->lock();
  return shared.identity->settings.allow_remote;
}

asio::awaitable<void> print_events(core::async::BroadcastReceiver<core::ServiceEvent> events,
                                   std::shared_ptr<core::ServiceShared> shared) {
  for (;;) {
    auto received = co_await events.receive();
    if (auto* event = std::get_if<0>(&received)) {
      print_line(console::describe_event(*event, outside_access_allowed(*shared)));
    }
    if (std::holds_alternative<core::async::Closed>(received)) co_return;
  }
}

}  // namespace

int main(int argc, char** argv) {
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
  core::log::show_debug_on_console("orvane_core::relay");
  const console::EnvReader env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  };
  const auto settings = console::console_settings_dir(*options, env);

  auto config = core::default_service_config(settings);
  app::apply_relay_url_override(config, env(app::relay_url_variable));
  config.input_sink = std::make_shared<console::ConsoleInputSink>();
  if (options->bind) config.bind_address = *options->bind;
  auto ui = std::make_shared<console::ConsolePairingUi>(std::cout);

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  auto started = core::service_start_body(io.get_executor(), config, ui);
  if (!started) {
    std::cerr << "설정 폴더를 열 수 없어 시작하지 못했습니다.\n\n" << settings.string() << "\n"
              << started.error().message << "\n";
    return 1;
  }
  auto handle = std::move(*started);
  print_line("Orvane PC (콘솔) 설정 폴더: " + settings.string());
  if (config.relay) print_line("중계 주소: " + config.relay->url);

  // Subscribed before the runtime runs, so the first status values are printed too.
  auto status_printer =
      core::async::spawn(io.get_executor(), print_status(handle.shared->status.subscribe(), handle.shared, ui));
  auto event_printer = core::async::spawn(io.get_executor(), print_events(handle.shared->events.subscribe(), handle.shared));

  std::promise<void> stop_requested;
  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int) {
    if (!ec) stop_requested.set_value();
  });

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
  // The printers wait on the service's channels for ever; end them so nothing is left behind.
  status_printer.abort();
  event_printer.abort();
  status_printer.async_join(asio::use_future).wait();
  event_printer.async_join(asio::use_future).wait();
  print_line("Orvane PC를 마쳤습니다");

  work.reset();
  io.stop();
  for (auto& t : workers) t.join();
  return 0;
}
