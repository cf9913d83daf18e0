#include "app/console/console_host.hpp"

#include "app/status_text.hpp"

#include <string>
#include <variant>

namespace orvane::app::console {
namespace fs = std::filesystem;

std::expected<ConsoleOptions, std::string> parse_console_args(std::span<const std::string_view> args) {
  ConsoleOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg == "--settings" || arg == "--bind") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        return std::unexpected(std::string(arg) + " 뒤에 값이 없습니다");
      }
      const std::string_view value = args[++i];
      if (arg == "--settings") {
        options.settings = fs::path(std::string(value));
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

fs::path console_settings_dir(const ConsoleOptions& options, const EnvReader& env) {
  if (options.settings) return *options.settings;
  if (auto xdg = env("XDG_CONFIG_HOME"); xdg && fs::path(*xdg).is_absolute()) {
    return fs::path(*xdg) / "Orvane PC" / "config";
  }
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".config" / "Orvane PC" / "config";
  std::error_code ec;
  return fs::temp_directory_path(ec) / "Orvane PC";
}

std::string describe_status(const core::ServiceStatus& status) {
  namespace s = core::service_status;
  if (std::holds_alternative<s::Starting>(status)) return "상태: 시작하는 중";
  if (auto* l = std::get_if<s::Listening>(&status)) {
    return "상태: 포트 " + std::to_string(l->port) + "에서 연결을 기다립니다";
  }
  if (auto* f = std::get_if<s::Failed>(&status)) {
    return "상태: 서버를 열지 못했습니다 (연속 " + std::to_string(f->failures) + "번)";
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

}  // namespace orvane::app::console
