#include "app/texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orvane::app {

std::string_view shell_target_address(ShellTarget target) {
  switch (target) {
    case ShellTarget::NetworkSettings: return "ms-settings:network";
    case ShellTarget::WindowsSecurityNetwork: return "windowsdefender://network";
    case ShellTarget::SignInOptions: return "ms-settings:signinoptions";
    case ShellTarget::PrivacyPolicy: return privacy_policy_page;
    case ShellTarget::UsageGuide: return usage_guide_page;
  }
  return {};
}

std::string relay_host(std::string_view relay_url) {
  std::string_view rest = relay_url;
  if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest.remove_prefix(scheme + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return close == std::string_view::npos ? std::string{} : std::string(rest.substr(1, close - 1));
  }
  return std::string(rest.substr(0, rest.find(':')));
}

std::filesystem::path notices_file_path(const std::filesystem::path& folder) {
  return folder / std::string(notices_file_name);
}

// ---- local time ---------------------------------------------------------------------------------

LocalDateTime local_date_time(std::uint64_t unix_seconds, std::int32_t utc_offset) {
  // Far beyond any clock reading, and small enough that adding the offset cannot overflow.
  constexpr std::uint64_t latest = std::uint64_t{1} << 50;
  const std::int64_t local = static_cast<std::int64_t>(std::min(unix_seconds, latest)) + utc_offset;
  std::int64_t days = local / 86400;
  std::int64_t seconds = local % 86400;
  if (seconds < 0) {
    seconds += 86400;
    days -= 1;
  }
  // Days since 1970-01-01 to the proleptic Gregorian date (eras of 400 years from 0000-03-01).
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  LocalDateTime out;
  out.year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  out.month = static_cast<std::uint32_t>(month);
  out.day = static_cast<std::uint32_t>(day);
  out.hour = static_cast<std::uint32_t>(seconds / 3600);
  out.minute = static_cast<std::uint32_t>(seconds % 3600 / 60);
  return out;
}

namespace {

std::string clock_text(std::uint64_t unix_seconds, std::int32_t utc_offset) {
  const LocalDateTime t = local_date_time(unix_seconds, utc_offset);
  return fmt::format("{:02}:{:02}", t.hour, t.minute);
}

std::string side_text(bool remote) { return remote ? "집 밖" : "집 안"; }

std::string counted(std::string_view label, std::uint32_t attempts) {
  return attempts >= 2 ? fmt::format("{} {}번", label, attempts) : std::string(label);
}

}  // namespace

// ---- access lists -------------------------------------------------------------------------------

std::string format_access_time(const core::RdpAccess& entry, std::int32_t utc_offset, bool show_date) {
  std::string out;
  if (show_date) {
    const LocalDateTime start = local_date_time(entry.started, utc_offset);
    out = fmt::format("{:02}-{:02} ", start.month, start.day);
  }
  out += clock_text(entry.started, utc_offset);
  if (!entry.refused && !entry.event) {
    out += '~';
    if (entry.ended) out += clock_text(*entry.ended, utc_offset);
    else out += entry.cut ? "끝 모름" : "?";
  } else if (entry.ended && *entry.ended != entry.started) {
    out += '~';
    out += clock_text(*entry.ended, utc_offset);
  }
  return out;
}

std::optional<std::string> format_access_traffic(const core::RdpAccess& entry) {
  if (!entry.ended || !entry.to_phone || !entry.to_pc) return std::nullopt;
  const double total = static_cast<double>(*entry.to_phone) + static_cast<double>(*entry.to_pc);
  std::string out = fmt::format("{:.1f}MB", total / 1'000'000.0);
  if (*entry.ended > entry.started) {
    const double rate = std::round(total / static_cast<double>(*entry.ended - entry.started) / 1000.0);
    constexpr auto largest = std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t kb = !(rate > 0) ? 0 : rate >= 18446744073709551616.0 ? largest : static_cast<std::uint64_t>(rate);
    out += fmt::format(", 초당 {}KB", kb);
  }
  return out;
}

std::string refusal_label(std::string_view refused, std::uint32_t attempts) {
  const std::string_view label = refused == "pairing"        ? "집 밖 짝 맺기"
                                 : refused == "unauthorized" ? "인증 실패"
                                                             : "알 수 없음";
  return "거절: " + counted(label, attempts);
}

std::string event_label(std::string_view event, std::uint32_t attempts) {
  return counted(event == "wake" ? std::string_view("깨우기 부탁") : event, attempts);
}

std::vector<std::string> action_labels(std::span<const std::string> actions) {
  std::vector<std::string> out;
  out.reserve(actions.size());
  for (const auto& action : actions) {
    if (action == "lock") out.emplace_back("잠금");
    else if (action == "sleep") out.emplace_back("절전");
    else if (action == "restart") out.emplace_back("다시 시작");
    else if (action == "shutdown") out.emplace_back("종료");
    else out.push_back(action);
  }
  return out;
}

std::vector<std::string> format_access_entries(std::span<const core::RdpAccess> entries, std::int32_t utc_offset) {
  std::vector<std::string> lines;
  lines.reserve(entries.size());
  for (const auto& entry : entries) {
    std::string line = fmt::format("{}  {}  {}", format_access_time(entry, utc_offset, true), entry.device_name,
                                   side_text(entry.remote));
    if (entry.refused) {
      line += "  " + refusal_label(*entry.refused, entry.attempts);
    } else if (entry.event) {
      line += "  " + event_label(*entry.event, entry.attempts);
    } else {
      if (auto traffic = format_access_traffic(entry)) line += "  " + *traffic;
      if (!entry.actions.empty()) line += "  " + fmt::format("{}", fmt::join(action_labels(entry.actions), ", "));
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

std::string format_access_list(std::span<const core::RdpAccess> entries, std::int32_t utc_offset) {
  if (entries.empty()) return "아직 없습니다.";
  return fmt::format("{}", fmt::join(format_access_entries(entries, utc_offset), "\n"));
}

std::string rdp_access_list_text(std::span<const core::RdpAccess> entries, std::int32_t utc_offset) {
  return "최근 원격 화면 접속\n\n" + format_access_list(entries, utc_offset);
}

std::string remote_access_list_text(std::span<const core::RdpAccess> entries, std::int32_t utc_offset) {
  return "최근 집 밖 연결\n\n" + format_access_list(entries, utc_offset);
}

// ---- notices ------------------------------------------------------------------------------------

std::optional<std::string> away_access_notice_text(std::span<const core::RdpAccess> entries, std::uint64_t now,
                                                   std::int32_t utc_offset) {
  if (entries.empty()) return std::nullopt;
  const core::RdpAccess* latest = &entries.front();
  for (const auto& entry : entries) {
    if (entry.started >= latest->started) latest = &entry;
  }
  const std::string count = entries.size() > 1 ? fmt::format(" ({}건)", entries.size()) : std::string{};
  const LocalDateTime when = local_date_time(latest->started, utc_offset);
  const LocalDateTime today = local_date_time(now, utc_offset);
  const bool show_date = when.year != today.year || when.month != today.month || when.day != today.day;
  return fmt::format("자리를 비운 동안 원격 화면 접속이 있었습니다.{}\n{}, {}, {}", count, latest->device_name,
                     format_access_time(*latest, utc_offset, show_date), side_text(latest->remote));
}

std::string rdp_access_notice_text(std::string_view phone_name, bool outside) {
  return outside ? fmt::format("{}에서 집 밖 연결로 원격 화면에 접속했습니다.", phone_name)
                 : fmt::format("{}에서 원격 화면으로 접속했습니다.", phone_name);
}

namespace {
std::string remote_connected_text(std::string_view phone_name, std::string_view gap) {
  return fmt::format("{}이(가) 집 밖에서 이 PC에 연결했습니다.{}원하지 않으면 트레이 메뉴에서 \"집 밖에서 연결 허용\"을 꺼 주세요.",
                     phone_name, gap);
}
}  // namespace

std::string remote_connected_balloon_text(std::string_view phone_name) {
  return remote_connected_text(phone_name, "\n");
}

std::string remote_connected_box_text(std::string_view phone_name) {
  return remote_connected_text(phone_name, "\n\n");
}

// ---- pairing help and status ----------------------------------------------------------------------

std::vector<core::Ipv4Address> list_lan_addresses(InterfaceAddressSource& source) {
  auto pairs = source.list_interface_addresses();
  if (!pairs) return {};
  std::vector<core::Ipv4Address> addresses = collect_lan_ipv4s(*pairs);
  // Array comparison is lexicographic, first octet first: the numeric order.
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  return addresses;
}

std::string format_ipv4(const core::Ipv4Address& address) {
  return fmt::format("{}.{}.{}.{}", address[0], address[1], address[2], address[3]);
}

std::string pc_address_help_text(std::string_view pc_name, std::span<const core::Ipv4Address> addresses) {
  std::string out = fmt::format(
      "지금부터 2분 동안 새 폰을 이 PC에 연결할 수 있습니다.\n\n"
      "1. 폰과 이 PC를 같은 Wi-Fi(공유기)에 연결합니다.\n"
      "2. 폰의 Orvane 앱에서 연결 → Wi-Fi → [Wi-Fi 기기 찾기]를 누릅니다.\n"
      "3. 목록에서 이 PC(\"{}\")를 고르면 이 PC 화면에 숫자 6자리가 크게 뜹니다.\n"
      "4. 폰에 그 숫자를 넣고, PC에서 [연결 허용]을 누릅니다.\n\n",
      pc_name);
  if (addresses.empty()) {
    out += "이 PC의 네트워크 연결을 확인해 주세요(사설 IP 주소가 없습니다).";
    return out;
  }
  out += "목록에 안 보이면 폰의 연결 화면에서 [Wi-Fi로 PC 프로그램 연결]을 누르고, 'PC 주소 입력' 칸에 아래 주소를 넣어 주세요.\n";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) out += '\n';
    out += format_ipv4(addresses[i]);
  }
  return out;
}

std::string status_summary_text(std::string_view phone_line, std::string_view outside_line,
                                std::string_view rdp_line) {
  return fmt::format(
      "Orvane PC가 실행 중입니다.\n작업 표시줄 오른쪽 알림 영역의 Orvane 아이콘을 누르면 메뉴가 열립니다.\n"
      "아이콘이 보이지 않으면 알림 영역의 ^ 를 눌러 보세요.\n\n{}\n{}\n{}\n\n폰을 처음 연결하려면 [새 폰 연결]을 누르세요.",
      phone_line, outside_line, rdp_line);
}

std::string_view firewall_box_text(FirewallClass firewall_class) {
  switch (firewall_class) {
    case FirewallClass::UsePrivateNetwork:
      return "이 PC의 네트워크가 '공용'으로 되어 있어 폰의 연결을 받을 수 없습니다.\n\n"
             "집처럼 믿을 수 있는 네트워크라면 트레이 메뉴의 \"네트워크를 '개인'으로 바꾸기\"를 눌러 주세요. "
             "Windows 설정이 열리면 연결된 네트워크의 속성에서 '개인 네트워크'를 고르면 됩니다.";
    case FirewallClass::CompanyNetwork:
      return "이 PC가 회사(도메인) 네트워크에 연결되어 있어 폰의 연결을 받을 수 없습니다.\n\n"
             "Orvane PC는 집처럼 개인 네트워크에서 쓸 수 있습니다. 회사 PC라면 관리자에게 문의해 주세요.";
    case FirewallClass::AddRule:
      return "Windows 방화벽이 폰의 연결을 막고 있습니다.\n\n"
             "트레이 메뉴의 \"방화벽에 연결 허용 추가\"를 눌러 허용해 주세요. 개인 네트워크에서만 허용됩니다.";
    case FirewallClass::NarrowRule:
      return "Windows 방화벽이 Orvane PC를 너무 넓게 열어 두었습니다(공용 네트워크, 모든 주소, 모든 포트 중 하나 이상).\n\n"
             "트레이 메뉴의 \"방화벽 규칙을 집 네트워크로 좁히기\"를 누르면 같은 네트워크에서 폰 연결에 필요한 포트만 "
             "열도록 바꿉니다. 집 밖 연결(중계)은 그대로 됩니다.";
  }
  return {};
}

// ---- questions ------------------------------------------------------------------------------------

Question remove_phone_question(std::string_view phone_name) {
  return {fmt::format("짝 맺은 목록에서 삭제할까요?\n\n{}\n\n삭제하면 이 폰은 다시 짝 맺어야 연결할 수 있습니다.",
                      phone_name),
          std::nullopt};
}

Question remote_consent_question(std::string_view relay_host, bool phone_connected) {
  std::string text = "집 밖에서도 이 PC에 연결할 수 있게 합니다.\n\n";
  text += fmt::format("· 이 PC가 {} 서버에 연결을 유지합니다.\n", relay_host);
  text +=
      "· 이 PC와 짝 맺은 폰만 조작할 수 있습니다.\n"
      "· 서버는 화면과 입력 내용을 볼 수 없습니다. 폰과 PC 사이에서 암호화됩니다.\n"
      "· 켜 둔 동안 PC가 절전에 들어가지 않습니다.\n"
      "· PC가 잠겨 있으면 집 밖에서 조작할 수 없습니다.\n"
      "· 집 밖 연결은 폰 앱의 유료 기능입니다. 같은 Wi-Fi 안에서의 연결은 지금처럼 무료입니다.\n\n";
  if (!phone_connected) text += "집에서 폰을 한 번 연결해 두어야 집 밖에서 연결됩니다.\n\n";
  text += "허용하시겠어요?";
  return {std::move(text), buttons::allow};
}

Question rdp_consent_question() {
  return {"폰에서 이 PC의 화면 전체를 보고 조작할 수 있게 합니다(원격 화면 모드).\n\n"
          "· 같은 Wi-Fi 안에서도, 집 밖 연결에서도 씁니다. 집 밖에서 쓰려면 \"집 밖에서 연결 허용\"도 켜져 있어야 합니다.\n"
          "· 터치패드와 화면 보기는 지금처럼 쓸 수 있습니다. 달라지는 것이 없습니다.\n"
          "· 이 PC와 짝 맺은 폰만 쓸 수 있고, Windows 계정의 비밀번호로 로그인해야 합니다.\n"
          "· 접속하면 이 PC의 모니터는 잠금 화면이 됩니다. 접속을 끊은 뒤에도 잠겨 있습니다.\n"
          "· 접속할 때마다 알림이 뜨고 기록이 남습니다(트레이 메뉴의 \"최근 원격 화면 접속\").\n"
          "· 원격 화면 모드는 폰 앱의 유료 기능입니다.\n\n"
          "허용하시겠어요?",
          buttons::allow};
}

Question open_rdp_settings_question() {
  return {"Windows의 원격 데스크톱이 꺼져 있어서 아직 접속할 수 없습니다.\n\n"
          "Windows 설정 > 시스템 > 원격 데스크톱에서 켜 주세요.\n"
          "Windows 계정에 비밀번호가 있어야 합니다(PIN이나 지문만으로는 원격 로그인이 되지 않습니다).\n\n"
          "설정 화면을 열까요?",
          buttons::open_settings};
}

Question close_rdp_port_question() {
  return {"Windows 원격 데스크톱이 같은 네트워크에 열려 있습니다(포트 3389).\n"
          "같은 네트워크에 있는 누구나 Orvane를 거치지 않고 Windows 비밀번호를 넣어 접속을 시도할 수 있습니다.\n\n"
          "Orvane의 [RDP 연결]은 이 PC 안에서만 이어지므로, 닫아도 폰에서는 그대로 쓸 수 있습니다.\n"
          "다만 다른 PC에서 이 PC로 하던 원격 데스크톱 연결은 막힙니다.\n\n"
          "Windows 방화벽에서 원격 데스크톱의 들어오는 연결을 닫을까요? (관리자 확인이 뜹니다)",
          buttons::close_port};
}

Question open_windows_security_question() {
  return {"이 네트워크에서 Windows 방화벽이 꺼져 있습니다.\n\n"
          "그래서 원격 데스크톱(포트 3389)을 포함한 이 PC의 모든 포트가 같은 네트워크에 열려 있습니다. "
          "같은 네트워크에 있는 누구나 Orvane를 거치지 않고 Windows 비밀번호를 넣어 접속을 시도할 수 있습니다.\n\n"
          "Orvane는 방화벽을 켜도 그대로 쓸 수 있습니다(필요한 허용은 트레이 메뉴가 안내합니다). "
          "Windows 보안에서 방화벽을 켤까요?",
          buttons::open_windows_security};
}

Question open_sign_in_options_question(std::string_view text) {
  return {std::string(text), buttons::open_windows_settings};
}

Question status_new_phone_question(std::string_view status_text) {
  return {std::string(status_text), buttons::new_phone};
}

}  // namespace orvane::app
