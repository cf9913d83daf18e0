#include "app/texts.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvane::app {
namespace {

using core::RdpAccess;

constexpr std::int32_t korea = 9 * 3600;
// 2024-03-05 14:30:00 UTC
constexpr std::uint64_t march_5_1430 = 1709649000;

RdpAccess session(std::uint64_t started, std::optional<std::uint64_t> ended) {
  RdpAccess entry;
  entry.device_name = "갤럭시";
  entry.started = started;
  entry.ended = ended;
  return entry;
}

TEST(LocalDateTime, FollowsTheCalendarAndTheOffset) {
  const struct {
    std::uint64_t unix_seconds;
    std::int32_t offset;
    LocalDateTime expected;
  } cases[] = {
      {0, 0, {1970, 1, 1, 0, 0}},
      {march_5_1430, 0, {2024, 3, 5, 14, 30}},
      // 14:59 UTC is 23:59 in Korea; a minute later it is the next local day.
      {march_5_1430 + 29 * 60, korea, {2024, 3, 5, 23, 59}},
      {march_5_1430 + 30 * 60, korea, {2024, 3, 6, 0, 0}},
      {1709683140, korea, {2024, 3, 6, 8, 59}},
      {1709251199, 0, {2024, 2, 29, 23, 59}},
      {1709251200, 0, {2024, 3, 1, 0, 0}},
      {951782400, 0, {2000, 2, 29, 0, 0}},
      // A negative local value still gives a time of day within the day.
      {0, -60, {1969, 12, 31, 23, 59}},
      {100, -86400 * 2, {1969, 12, 30, 0, 1}},
      {4102444800, 0, {2100, 1, 1, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_date_time(c.unix_seconds, c.offset), c.expected) << c.unix_seconds << " " << c.offset;
  }
}

TEST(LocalDateTime, HugeTimesDoNotOverflow) {
  const LocalDateTime t = local_date_time(UINT64_MAX, 14 * 3600);
  EXPECT_GE(t.month, 1u);
  EXPECT_LE(t.month, 12u);
  EXPECT_LE(t.hour, 23u);
}

TEST(FormatAccessTime, ShowsStartEndAndWhatIsNotKnown) {
  RdpAccess open = session(march_5_1430, std::nullopt);
  RdpAccess cut = open;
  cut.cut = true;
  RdpAccess closed = session(march_5_1430, march_5_1430 + 3600 + 59);
  RdpAccess refused = session(march_5_1430, march_5_1430 + 120);
  refused.refused = "unauthorized";
  RdpAccess refused_once = session(march_5_1430, march_5_1430);
  refused_once.refused = "pairing";
  RdpAccess wake = session(march_5_1430, std::nullopt);
  wake.event = "wake";

  EXPECT_EQ(format_access_time(open, 0, false), "14:30~?");
  EXPECT_EQ(format_access_time(cut, 0, false), "14:30~끝 모름");
  EXPECT_EQ(format_access_time(closed, 0, false), "14:30~15:30");
  EXPECT_EQ(format_access_time(closed, korea, true), "03-05 23:30~00:30");
  EXPECT_EQ(format_access_time(refused, 0, true), "03-05 14:30~14:32");
  EXPECT_EQ(format_access_time(refused_once, 0, false), "14:30");
  EXPECT_EQ(format_access_time(wake, 0, false), "14:30");
}

TEST(FormatAccessTraffic, MegabytesAndRateOnlyWithEndAndCounts) {
  RdpAccess entry = session(1000, 1010);
  entry.to_phone = 2'000'000;
  entry.to_pc = 500'000;
  EXPECT_EQ(format_access_traffic(entry), "2.5MB, 초당 250KB");

  RdpAccess instant = entry;
  instant.ended = instant.started;
  EXPECT_EQ(format_access_traffic(instant), "2.5MB");

  RdpAccess backwards = entry;
  backwards.ended = 900;
  EXPECT_EQ(format_access_traffic(backwards), "2.5MB");

  RdpAccess rounding = session(0, 1);
  rounding.to_phone = 1500;
  rounding.to_pc = 0;
  EXPECT_EQ(format_access_traffic(rounding), "0.0MB, 초당 2KB");

  RdpAccess huge = session(0, 1);
  huge.to_phone = UINT64_MAX;
  huge.to_pc = UINT64_MAX;
  EXPECT_THAT(format_access_traffic(huge), testing::Optional(testing::HasSubstr("MB, 초당 ")));

  RdpAccess no_end = entry;
  no_end.ended.reset();
  EXPECT_EQ(format_access_traffic(no_end), std::nullopt);
  RdpAccess no_count = entry;
  no_count.to_pc.reset();
  EXPECT_EQ(format_access_traffic(no_count), std::nullopt);
}

TEST(Labels, RefusalsEventsAndActions) {
  EXPECT_EQ(refusal_label("unauthorized", 3), "거절: 인증 실패 3번");
  EXPECT_EQ(refusal_label("unauthorized", 1), "거절: 인증 실패");
  EXPECT_EQ(refusal_label("pairing", 0), "거절: 집 밖 짝 맺기");
  EXPECT_EQ(refusal_label("something", 2), "거절: 알 수 없음 2번");
  EXPECT_EQ(event_label("wake", 2), "깨우기 부탁 2번");
  EXPECT_EQ(event_label("wake", 1), "깨우기 부탁");
  EXPECT_EQ(event_label("reboot?", 4), "reboot? 4번");
  const std::vector<std::string> actions{"lock", "sleep", "restart", "shutdown", "dance"};
  EXPECT_THAT(action_labels(actions), testing::ElementsAre("잠금", "절전", "다시 시작", "종료", "dance"));
}

TEST(FormatAccessEntries, OneLinePerEntryInTheGivenOrder) {
  RdpAccess tunnel = session(march_5_1430, march_5_1430 + 10);
  tunnel.to_phone = 2'000'000;
  tunnel.to_pc = 500'000;
  RdpAccess outside = session(march_5_1430, march_5_1430 + 60);
  outside.remote = true;
  outside.device_name = "아이폰";
  outside.actions = {"lock", "zoom"};
  RdpAccess refused = session(march_5_1430, march_5_1430);
  refused.remote = true;
  refused.refused = "unauthorized";
  refused.attempts = 3;
  refused.actions = {"lock"};  // refusals show no actions
  RdpAccess wake = session(march_5_1430, march_5_1430);
  wake.remote = true;
  wake.event = "wake";
  wake.attempts = 2;
  RdpAccess open = session(march_5_1430, std::nullopt);

  const std::vector<RdpAccess> entries{tunnel, outside, refused, wake, open};
  EXPECT_THAT(format_access_entries(entries, 0),
              testing::ElementsAre("03-05 14:30~14:30  갤럭시  집 안  2.5MB, 초당 250KB",
                                   "03-05 14:30~14:31  아이폰  집 밖  잠금, zoom",
                                   "03-05 14:30  갤럭시  집 밖  거절: 인증 실패 3번",
                                   "03-05 14:30  갤럭시  집 밖  깨우기 부탁 2번", "03-05 14:30~?  갤럭시  집 안"));
  EXPECT_EQ(format_access_list({}, 0), "아직 없습니다.");
  EXPECT_EQ(rdp_access_list_text(std::span(entries).first(1), 0),
            "최근 원격 화면 접속\n\n03-05 14:30~14:30  갤럭시  집 안  2.5MB, 초당 250KB");
  EXPECT_EQ(remote_access_list_text(std::span(entries).subspan(3, 2), 0),
            "최근 집 밖 연결\n\n03-05 14:30  갤럭시  집 밖  깨우기 부탁 2번\n03-05 14:30~?  갤럭시  집 안");
  EXPECT_EQ(remote_access_list_text({}, 0), "최근 집 밖 연결\n\n아직 없습니다.");
}

TEST(AwayAccessNotice, ShowsTheLatestEntryWithCountAndDateWhenNotToday) {
  EXPECT_EQ(away_access_notice_text({}, march_5_1430, 0), std::nullopt);

  RdpAccess one = session(march_5_1430, march_5_1430 + 600);
  EXPECT_EQ(away_access_notice_text(std::span(&one, 1), march_5_1430 + 3600, 0),
            "자리를 비운 동안 원격 화면 접속이 있었습니다.\n갤럭시, 14:30~14:40, 집 안");

  RdpAccess older = session(march_5_1430 - 7200, march_5_1430 - 7000);
  older.device_name = "old";
  RdpAccess latest = session(march_5_1430 + 60, std::nullopt);
  latest.device_name = "latest";
  latest.remote = true;
  latest.cut = true;
  RdpAccess tie = latest;
  tie.device_name = "tie";
  const std::vector<RdpAccess> three{older, latest, tie};
  EXPECT_EQ(away_access_notice_text(three, march_5_1430 + 3600, 0),
            "자리를 비운 동안 원격 화면 접속이 있었습니다. (3건)\ntie, 14:31~끝 모름, 집 밖");

  // Yesterday in local time, although the same UTC day.
  EXPECT_EQ(away_access_notice_text(std::span(&one, 1), march_5_1430 + 3 * 3600, korea),
            "자리를 비운 동안 원격 화면 접속이 있었습니다.\n갤럭시, 03-05 23:30~23:40, 집 안");
  // The same day and month a year later still shows the date.
  constexpr std::uint64_t a_year_later = march_5_1430 + 365 * 86400;
  EXPECT_EQ(away_access_notice_text(std::span(&one, 1), a_year_later, 0),
            "자리를 비운 동안 원격 화면 접속이 있었습니다.\n갤럭시, 03-05 14:30~14:40, 집 안");
}

TEST(NoticeTexts, NameThePhoneAsGiven) {
  EXPECT_EQ(rdp_access_notice_text("갤럭시", true), "갤럭시에서 집 밖 연결로 원격 화면에 접속했습니다.");
  EXPECT_EQ(rdp_access_notice_text("갤럭시", false), "갤럭시에서 원격 화면으로 접속했습니다.");
  EXPECT_EQ(remote_connected_balloon_text("A&B"),
            "A&B이(가) 집 밖에서 이 PC에 연결했습니다.\n원하지 않으면 트레이 메뉴에서 \"집 밖에서 연결 허용\"을 꺼 주세요.");
  EXPECT_EQ(remote_connected_box_text("{}"),
            "{}이(가) 집 밖에서 이 PC에 연결했습니다.\n\n원하지 않으면 트레이 메뉴에서 \"집 밖에서 연결 허용\"을 꺼 주세요.");
}

constexpr std::string_view help_head =
    "지금부터 2분 동안 새 폰을 이 PC에 연결할 수 있습니다.\n\n1. 폰과 이 PC를 같은 Wi-Fi(공유기)에 연결합니다.\n2. 폰의 "
    "Orvane 앱에서 연결 → Wi-Fi → [Wi-Fi 기기 찾기]를 누릅니다.\n3. 목록에서 이 PC(\"DESK\")를 고르면 이 PC 화면에 숫자 "
    "6자리가 크게 뜹니다.\n4. 폰에 그 숫자를 넣고, PC에서 [연결 허용]을 누릅니다.\n\n";

TEST(PcAddressHelpText, ListsTheAddressesOrAsksToCheckTheNetwork) {
  const std::vector<core::Ipv4Address> addresses{{10, 0, 0, 2}, {192, 168, 0, 10}};
  EXPECT_EQ(pc_address_help_text("DESK", addresses),
            std::string(help_head) +
                "목록에 안 보이면 폰의 연결 화면에서 [Wi-Fi로 PC 프로그램 연결]을 누르고, 'PC 주소 입력' 칸에 아래 주소를 넣어 "
                "주세요.\n10.0.0.2\n192.168.0.10");
  EXPECT_EQ(pc_address_help_text("DESK", {}),
            std::string(help_head) + "이 PC의 네트워크 연결을 확인해 주세요(사설 IP 주소가 없습니다).");
}

class ScriptedInterfaces : public InterfaceAddressSource {
 public:
  std::expected<std::vector<LanAddressPair>, std::error_code> result;
  std::expected<std::vector<LanAddressPair>, std::error_code> list_interface_addresses() override { return result; }
};

TEST(ListLanAddresses, KeepsPrivateRealAdaptersSortedWithoutRepeats) {
  ScriptedInterfaces source;
  source.result = std::vector<LanAddressPair>{
      {"Wi-Fi", {192, 168, 0, 10}},     {"Ethernet", {10, 0, 0, 200}},   {"vEthernet (WSL)", {172, 20, 0, 1}},
      {"Ethernet 2", {10, 0, 0, 3}},    {"Wi-Fi", {192, 168, 0, 10}},    {"Ethernet", {8, 8, 8, 8}},
      {"Ethernet 3", {172, 16, 5, 4}},  {"Ethernet 4", {192, 168, 0, 9}},
  };
  EXPECT_THAT(list_lan_addresses(source),
              testing::ElementsAre(core::Ipv4Address{10, 0, 0, 3}, core::Ipv4Address{10, 0, 0, 200},
                                   core::Ipv4Address{172, 16, 5, 4}, core::Ipv4Address{192, 168, 0, 9},
                                   core::Ipv4Address{192, 168, 0, 10}));
  source.result = std::unexpected(std::make_error_code(std::errc::io_error));
  EXPECT_TRUE(list_lan_addresses(source).empty());
}

TEST(StatusSummaryText, PutsTheThreeLinesInOrder) {
  EXPECT_EQ(status_summary_text("폰: 연결 안 됨", "집 밖: 꺼짐", "원격 화면: 꺼짐"),
            "Orvane PC가 실행 중입니다.\n작업 표시줄 오른쪽 알림 영역의 Orvane 아이콘을 누르면 메뉴가 열립니다.\n아이콘이 "
            "보이지 않으면 알림 영역의 ^ 를 눌러 보세요.\n\n폰: 연결 안 됨\n집 밖: 꺼짐\n원격 화면: 꺼짐\n\n폰을 처음 "
            "연결하려면 [새 폰 연결]을 누르세요.");
  EXPECT_EQ(status_new_phone_question("x"), (Question{"x", buttons::new_phone}));
}

TEST(Questions, RemoteConsentNamesTheRelayHostAndAsksForAHomeConnectionFirst) {
  constexpr std::string_view head =
      "집 밖에서도 이 PC에 연결할 수 있게 합니다.\n\n· 이 PC가 relay.example.net 서버에 연결을 유지합니다.\n· 이 PC와 짝 "
      "맺은 폰만 조작할 수 있습니다.\n· 서버는 화면과 입력 내용을 볼 수 없습니다. 폰과 PC 사이에서 암호화됩니다.\n· 켜 둔 "
      "동안 PC가 절전에 들어가지 않습니다.\n· PC가 잠겨 있으면 집 밖에서 조작할 수 없습니다.\n· 집 밖 연결은 폰 앱의 유료 "
      "기능입니다. 같은 Wi-Fi 안에서의 연결은 지금처럼 무료입니다.\n\n";
  const Question connected = remote_consent_question("relay.example.net", true);
  EXPECT_EQ(connected.text, std::string(head) + "허용하시겠어요?");
  EXPECT_EQ(connected.buttons, buttons::allow);
  EXPECT_EQ(remote_consent_question("relay.example.net", false).text,
            std::string(head) + "집에서 폰을 한 번 연결해 두어야 집 밖에서 연결됩니다.\n\n허용하시겠어요?");
}

TEST(Questions, EachHasItsButtons) {
  EXPECT_EQ(remove_phone_question("내 폰").text,
            "짝 맺은 목록에서 삭제할까요?\n\n내 폰\n\n삭제하면 이 폰은 다시 짝 맺어야 연결할 수 있습니다.");
  EXPECT_EQ(remove_phone_question("내 폰").buttons, std::nullopt);
  EXPECT_EQ(rdp_consent_question().buttons, (ButtonTexts{"허용", "아니오"}));
  EXPECT_THAT(rdp_consent_question().text, testing::StartsWith("폰에서 이 PC의 화면 전체를"));
  EXPECT_EQ(open_rdp_settings_question().buttons, (ButtonTexts{"설정 열기", "닫기"}));
  EXPECT_THAT(open_rdp_settings_question().text, testing::EndsWith("\n\n설정 화면을 열까요?"));
  EXPECT_EQ(close_rdp_port_question().buttons, (ButtonTexts{"닫기", "그대로 두기"}));
  EXPECT_THAT(close_rdp_port_question().text, testing::EndsWith("(관리자 확인이 뜹니다)"));
  EXPECT_EQ(open_windows_security_question().buttons, (ButtonTexts{"Windows 보안 열기", "닫기"}));
  EXPECT_EQ(open_sign_in_options_question("t"), (Question{"t", ButtonTexts{"Windows 설정 열기", "닫기"}}));
}

TEST(FirewallBoxText, OnePerClass) {
  EXPECT_THAT(firewall_box_text(FirewallClass::UsePrivateNetwork), testing::HasSubstr("'공용'으로"));
  EXPECT_THAT(firewall_box_text(FirewallClass::CompanyNetwork), testing::HasSubstr("회사(도메인)"));
  EXPECT_THAT(firewall_box_text(FirewallClass::AddRule), testing::HasSubstr("\"방화벽에 연결 허용 추가\""));
  EXPECT_THAT(firewall_box_text(FirewallClass::NarrowRule), testing::HasSubstr("\"방화벽 규칙을 집 네트워크로 좁히기\""));
  EXPECT_TRUE(firewall_box_text(static_cast<FirewallClass>(255)).empty());
}

TEST(RelayHost, TakesTheHostOfTheAddress) {
  const struct {
    std::string_view url;
    std::string_view host;
  } cases[] = {
      {"wss://relay.orvane.example/orvane/relay/v1", "relay.orvane.example"},
      {"wss://relay.example:8443/x", "relay.example"},
      {"wss://user:pw@relay.example/x", "relay.example"},
      {"ws://127.0.0.1:9000", "127.0.0.1"},
      {"wss://[::1]:9000/x", "::1"},
      {"wss://host?x=1", "host"},
      {"relay.example/x", "relay.example"},
      {"wss://", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(relay_host(c.url), c.host) << c.url;
}

TEST(ShellTargets, AreFixedAddresses) {
  EXPECT_EQ(shell_target_address(ShellTarget::NetworkSettings), "ms-settings:network");
  EXPECT_EQ(shell_target_address(ShellTarget::WindowsSecurityNetwork), "windowsdefender://network");
  EXPECT_EQ(shell_target_address(ShellTarget::SignInOptions), "ms-settings:signinoptions");
  EXPECT_THAT(shell_target_address(ShellTarget::PrivacyPolicy), testing::StartsWith("https://"));
  EXPECT_THAT(shell_target_address(ShellTarget::UsageGuide), testing::StartsWith("https://"));
  EXPECT_EQ(notices_file_path("C:/Program Files/Orvane PC"),
            std::filesystem::path("C:/Program Files/Orvane PC") / "THIRD-PARTY-NOTICES.txt");
}

}  // namespace
}  // namespace orvane::app
