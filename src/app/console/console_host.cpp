#include "app/console/console_host.hpp"

#include "app/status_text.hpp"

#include <charconv>
#include <memory>
#include <string>
#include <variant>

#include <boost/asio/deferred.hpp>

#include "app/console/console_input_sink.hpp"
#include "app/console/console_power_handler.hpp"
#include "core/async/select.hpp"

namespace orvane::app::console {
namespace asio = boost::asio;
namespace fs = std::filesystem;

std::expected<ConsoleOptions, std::string> parse_console_args(std::span<const std::string_view> args) {
  ConsoleOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--settings" || arg == "--bind" || arg == "--rdp-port") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        return std::unexpected(std::string(arg) + " 뒤에 값이 없습니다");
      }
      const std::string_view value = args[++i];
      if (arg == "--settings") {
        options.settings = fs::path(std::string(value));
      } else if (arg == "--rdp-port") {
        unsigned port = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), port);
        if (error != std::errc{} || end != value.data() + value.size() || port == 0 || port > 65535) {
          return std::unexpected("--rdp-port 포트를 읽을 수 없습니다: " + std::string(value));
        }
        options.rdp_port = static_cast<std::uint16_t>(port);
      } else {
        boost::system::error_code ec;
        auto address = boost::asio::ip::make_address(std::string(value), ec);
        if (ec) return std::unexpected("--bind 주소를 읽을 수 없습니다: " + std::string(value));
        options.bind = address;
      }
    } else {
      return std::unexpected("모르는 옵션입니다: " + std::string(arg));
    }
  }
  return options;
}

std::uint32_t ConsoleRdpProbe::probe_rdp_availability() {
  return std::uint32_t{port_} | core::rdp_probe_bits::supported | core::rdp_probe_bits::enabled;
}

core::ServiceConfig console_service_config(const fs::path& settings, const ConsoleOptions& options) {
  auto config = core::default_service_config(settings);
  // The made-up desktop the screen view shows; the phone's mouse moves its cursor.
  auto screen = std::make_shared<ConsoleScreenSource>();
  config.screen_source = screen;
  config.input_sink = std::make_shared<ConsoleInputSink>(screen);
  config.power_handler = std::make_shared<ConsolePowerHandler>();
  if (options.bind) config.bind_address = *options.bind;
  if (options.rdp_port) config.rdp_probe = std::make_shared<ConsoleRdpProbe>(*options.rdp_port);
  return config;
}

std::expected<fs::path, std::string> console_settings_dir(const ConsoleOptions& options, const EnvReader& env,
                                                         const HomeReader& user_home) {
  if (options.settings) return *options.settings;
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / "Orvane PC" / "config";
  }
  auto home = env("HOME");
  if (!home || home->empty()) home = user_home();
  if (!home || home->empty()) {
    return std::unexpected(std::string("홈 폴더를 알 수 없어 설정 폴더를 정하지 못했습니다. --settings로 폴더를 정하세요."));
  }
  return fs::path(*home) / ".config" / "Orvane PC" / "config";
}

std::string describe_status(const core::ServiceStatus& status) {
  namespace s = core::service_status;
  if (std::holds_alternative<s::Starting>(status)) return "상태: 시작하는 중";
  if (auto* l = std::get_if<s::Listening>(&status)) {
    return "상태: 포트 " + std::to_string(l->port) + "에서 연결을 기다립니다";
  }
  if (auto* f = std::get_if<s::Failed>(&status)) {
    std::string line = "상태: 서버를 열지 못했습니다 (연속 " + std::to_string(f->failures) + "번)";
    if (!f->reason.empty()) line += ": " + f->reason;
    return line;
  }
  return "상태: 멈췄습니다";
}

std::string describe_event(const core::ServiceEvent& event, bool allow_remote) {
  if (const auto* relay = std::get_if<core::RelayStatusChanged>(&event)) {
    return outside_status_text(allow_remote, relay->status);
  }
  using namespace core;
  struct Describe {
    std::string operator()(const ServerListening& e) const { return "서버가 포트 " + std::to_string(e.port) + "에서 열렸습니다"; }
    std::string operator()(const PhoneConnected& e) const { return "폰이 연결되었습니다: " + e.name + " (" + e.device_id + ")"; }
    std::string operator()(const PhoneGone& e) const { return "폰 연결이 끝났습니다: " + e.device_id; }
    std::string operator()(const PhoneReplaced& e) const {
      return "폰이 바뀌었습니다: " + e.previous_device_id + " -> " + e.device_id;
    }
    std::string operator()(const UnusedEvent&) const { return "(쓰지 않는 이벤트)"; }
    std::string operator()(const ViewOpened& e) const { return "화면 보기가 시작되었습니다: " + e.device_id; }
    std::string operator()(const ViewClosed& e) const { return "화면 보기가 끝났습니다: " + e.device_id; }
    std::string operator()(const OutsideConnected& e) const { return "집 밖에서 연결되었습니다: " + e.name; }
    std::string operator()(const RelayStatusChanged&) const { return {}; }  // the tray's line, above
    std::string operator()(const RelayIdentityConflict&) const {
      return "같은 인증서의 다른 PC가 중계 자리를 잡았습니다";
    }
    std::string operator()(const RdpTunnelOpened& e) const { return "원격 데스크톱 터널이 열렸습니다: " + e.name; }
    std::string operator()(const RdpTunnelClosed& e) const {
      return "원격 데스크톱 터널이 닫혔습니다: " + e.name + " (폰으로 " + std::to_string(e.to_phone) + "바이트, PC로 " +
             std::to_string(e.to_pc) + "바이트)";
    }
  };
  return "이벤트: " + std::visit(Describe{}, event);
}

asio::awaitable<void> print_service_lines(core::async::WatchReceiver<core::ServiceStatus> status,
                                          core::async::BroadcastReceiver<core::ServiceEvent> events,
                                          std::function<void(const std::string&)> print_line,
                                          std::function<void(std::uint16_t port)> on_listening,
                                          std::function<bool()> outside_access) {
  namespace s = core::service_status;
  bool stopped = false;
  bool offered = false;
  auto show_status = [&](const core::ServiceStatus& value) {
    // Stopped comes after every event; it waits until the events are closed.
    if (std::holds_alternative<s::Stopped>(value)) {
      stopped = true;
      return;
    }
    print_line(describe_status(value));
    if (auto* listening = std::get_if<s::Listening>(&value); listening && !offered) {
      offered = true;
      on_listening(listening->port);
    }
  };

  show_status(status.borrow_and_update());
  bool status_open = true;
  bool events_open = true;
  while (status_open || events_open) {
    auto next = co_await core::async::select(core::async::only_if(status_open, status.async_changed(asio::deferred)),
                                             core::async::only_if(events_open, events.async_receive(asio::deferred)));
    // The status first: the events waiting beside it came after it.
    if (next.completed<0>()) {
      auto& [ec, changed] = next.get<0>();
      if (!ec && changed) show_status(status.borrow_and_update());
      if (!ec && !changed) status_open = false;
    }
    if (next.completed<1>()) {
      auto& [ec, received] = next.get<1>();
      if (ec) continue;
      if (auto* event = std::get_if<0>(&received)) {
        print_line(describe_event(*event, outside_access ? outside_access() : true));
      }
      // Lagged: the lost events are skipped.
      if (std::holds_alternative<core::async::Closed>(received)) events_open = false;
    }
  }
  if (stopped) print_line(describe_status(s::Stopped{}));
}

std::string pc_address_help_text(std::string_view pc_name, std::span<const std::string> addresses) {
  std::string text =
      "지금부터 2분 동안 새 폰을 이 PC에 연결할 수 있습니다.\n\n1. 폰과 이 PC를 같은 Wi-Fi(공유기)에 연결합니다.\n"
      "2. 폰의 Orvane 앱에서 연결 → Wi-Fi → [Wi-Fi 기기 찾기]를 누릅니다.\n3. 목록에서 이 PC(\"" +
      std::string(pc_name) +
      "\")를 고르면 이 PC 화면에 숫자 6자리가 크게 뜹니다.\n4. 폰에 그 숫자를 넣고, 이 터미널에서 y를 입력합니다.\n\n";
  if (addresses.empty()) return text + "이 PC의 네트워크 연결을 확인해 주세요(사설 IP 주소가 없습니다).";
  text += "목록에 안 보이면 폰의 연결 화면에서 [Wi-Fi로 PC 프로그램 연결]을 누르고, 'PC 주소 입력' 칸에 아래 주소를 넣어 주세요.\n";
  for (std::size_t i = 0; i < addresses.size(); ++i) text += (i ? "\n" : "") + addresses[i];
  return text;
}

std::string_view trimmed(std::string_view line) {
  constexpr std::string_view blanks = " \t\r";
  const auto first = line.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(blanks) - first + 1);
}

}  // namespace orvane::app::console
