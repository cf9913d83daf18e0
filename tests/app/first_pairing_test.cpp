// The pairing QR window over a real service and windows without a screen: opened by itself while
// no phone is paired, and from "새 폰 연결" with its fallback.

#include "app/first_pairing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/texts.hpp"
#include "app_fixture.hpp"
#include "core/log/log.hpp"
#include "pair_test_support.hpp"
#include "proto/pair_link.hpp"
#include "support/eventually.hpp"
#include "support/seed_phone.hpp"

namespace {

namespace app = orvane::app;
namespace core = orvane::core;
namespace proto = orvane::proto;
namespace ev = orvane::app::app_event;
namespace ta = orvane::app::tray_action;
using orvane::test::FakePairWindows;
using Strings = std::vector<std::string>;
using Addresses = std::vector<core::Ipv4Address>;
using namespace std::chrono_literals;

Addresses lan(int count) {
  Addresses out;
  for (int i = 0; i < count; ++i) out.push_back({192, 168, 0, static_cast<std::uint8_t>(10 + i)});
  return out;
}

class FirstPairingTest : public orvane::test::app_fixture::AppTest {
 protected:
  // The service up and listening, the tray built, the slot in the state as main puts it there.
  void start(bool first_qr_pending = false) {
    start_service();
    ASSERT_TRUE(orvane::test::eventually([&] {
      return std::holds_alternative<core::service_status::Listening>(state_.service->current_status());
    }));
    state_.pairing_ui = slot;
    state_.first_qr_pending = first_qr_pending;
    handle(app::loop_event::Started{});
    desktop_->clear_calls();
  }

  bool open(std::chrono::seconds duration, bool interactive) {
    return app::open_pairing_qr(*desktop_, *state_.service, *slot, duration, interactive,
                                [this](std::string_view link) {
                                  links.emplace_back(link);
                                  return app::make_qr_code(link);
                                });
  }

  core::PairingState& pairing() { return *state_.service->shared->pairing_state; }
  // Whether a six-digit-code attempt would be let in now (the service's pairing window is open).
  bool pairing_open() {
    if (!pairing().begin_pairing_attempt(false)) return false;
    pairing().end_pairing_attempt(true);
    return true;
  }
  std::uint16_t port() { return std::get<core::service_status::Listening>(state_.service->current_status()).port; }

  std::shared_ptr<FakePairWindows> windows = std::make_shared<FakePairWindows>();
  std::shared_ptr<app::PairWindowSlot> slot = std::make_shared<app::PairWindowSlot>(windows);
  std::vector<std::string> links;
};

TEST_F(FirstPairingTest, TheLinkCarriesTheFirstFourAddressesAndTheWindowShowsThemAll) {
  start();
  for (int count : {1, 4, 6}) {
    SCOPED_TRACE(count);
    desktop_->lan_addresses = lan(count);
    core::log::Capture capture;
    links.clear();
    ASSERT_TRUE(open(120s, true));

    ASSERT_EQ(links.size(), 1u);
    auto link = proto::parse_pair_link(links[0]);
    ASSERT_TRUE(link);
    EXPECT_EQ(link->hosts, lan(std::min(count, 4)));
    EXPECT_EQ(link->port, port());
    EXPECT_EQ(link->name, "test-pc");

    const auto opened = windows->qr_windows().back();
    EXPECT_EQ(opened.addresses, lan(count));
    EXPECT_EQ(opened.validity, 120s);
    EXPECT_EQ(opened.pc_name, "test-pc");
    const auto expected = app::make_qr_code(links[0]);
    ASSERT_TRUE(expected);
    bool has_qr = false;
    windows->last()->with_qr([&](const app::QrInfo& qr, auto) {
      has_qr = true;
      EXPECT_EQ(qr.width, expected->width);
      EXPECT_EQ(qr.modules, expected->modules);
    });
    EXPECT_TRUE(has_qr);
    EXPECT_EQ(slot->qr_window_state(), static_cast<std::uint8_t>(app::PairView::qr));
    EXPECT_EQ(desktop_->count_of("box:"), 0u);

    // The offer is the one in the link, and its key appears in no log line.
    const auto key = proto::encode_b64url(link->key);
    for (const auto& e : capture.events()) EXPECT_EQ(e.text.find(key), std::string::npos) << e.text;
    EXPECT_TRUE(pairing().verify_offer_key(link->key));
    pairing().end_pairing_attempt(true);
  }
}

TEST_F(FirstPairingTest, ClosingTheWindowEndsItsOffer) {
  start();
  desktop_->lan_addresses = lan(1);
  ASSERT_TRUE(open(120s, true));
  auto window = windows->last();
  window->dismiss(false);
  FakePairWindows::destroy(*window);
  EXPECT_FALSE(pairing().verify_offer_key(proto::parse_pair_link(links[0])->key));
  EXPECT_FALSE(pairing_open());
}

TEST_F(FirstPairingTest, AReplacedWindowLeavesTheNewOfferAlone) {
  start();
  desktop_->lan_addresses = lan(1);
  ASSERT_TRUE(open(120s, true));
  auto first = windows->last();
  ASSERT_TRUE(open(120s, false));  // a QR window still showing its code is no reason to wait
  ASSERT_EQ(windows->qr_windows().size(), 2u);
  FakePairWindows::destroy(*first);
  EXPECT_TRUE(pairing().verify_offer_key(proto::parse_pair_link(links[1])->key));
  pairing().end_pairing_attempt(true);
}

TEST_F(FirstPairingTest, NothingOpensWithoutAnAddressOrARunningServer) {
  start();
  EXPECT_FALSE(open(120s, true));
  EXPECT_TRUE(links.empty());
  EXPECT_FALSE(pairing_open());

  desktop_->lan_addresses = lan(2);
  core::service_stop_block(*state_.service);
  EXPECT_FALSE(open(120s, true));
  EXPECT_TRUE(links.empty());
  EXPECT_TRUE(windows->qr_windows().empty());
  EXPECT_EQ(desktop_->count_of("box:"), 0u);
}

TEST_F(FirstPairingTest, AQrCodeThatCannotBeMadeWithdrawsTheOffer) {
  start();
  desktop_->lan_addresses = lan(1);
  desktop_->pc_name = std::string(3000, 'x');  // no QR symbol holds a link this long
  core::log::Capture capture;
  EXPECT_FALSE(app::open_pairing_qr(*desktop_, *state_.service, *slot, 120s, true));
  EXPECT_TRUE(windows->qr_windows().empty());
  EXPECT_FALSE(pairing_open());
  EXPECT_EQ(desktop_->count_of("box:"), 0u);
  bool logged = false;
  for (const auto& e : capture.events()) {
    logged |= e.level == core::log::Level::warn && e.target == "orvane_pc" &&
              e.text.starts_with("QR 코드를 만들지 못했습니다: ");
  }
  EXPECT_TRUE(logged);
}

TEST_F(FirstPairingTest, BusyWindowOrServiceOpensNothingAndOnlyTheServiceIsExplained) {
  struct Case {
    const char* name;
    bool window;
    bool service;
    bool interactive;
    bool result;
    bool box;
  };
  const Case cases[] = {
      {"code window, from the tick", true, false, false, false, false},
      {"code window, from the menu", true, false, true, true, false},
      {"registration, from the tick", false, true, false, false, false},
      {"registration, from the menu", false, true, true, true, true},
      {"both, from the menu", true, true, true, true, false},
  };
  start();
  desktop_->lan_addresses = lan(1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    desktop_->clear_calls();
    if (c.window) slot->show_pair_code("거실 폰", "123456");
    if (c.service) {
      ASSERT_TRUE(pairing().begin_pairing_attempt(true));
    }
    EXPECT_EQ(open(120s, c.interactive), c.result);
    EXPECT_TRUE(links.empty());
    EXPECT_TRUE(windows->qr_windows().empty());
    EXPECT_EQ(desktop_->calls_of("box:"), c.box ? Strings{std::string(app::pairing_busy_text)} : Strings{});
    if (c.service) pairing().end_pairing_attempt(true);
    slot->close_pair_window();
    ASSERT_FALSE(slot->is_pair_window_busy());
  }
}

TEST_F(FirstPairingTest, FirstQrIsDueWhileNoPhoneIsPairedAndItWasNotShown) {
  start();
  EXPECT_TRUE(app::should_show_first_qr(store()));
  change_settings([](core::Settings& s) { s.first_qr_shown = true; });
  EXPECT_FALSE(app::should_show_first_qr(store()));
}

TEST_F(FirstPairingTest, FirstQrIsNotDueOnceAPhoneIsPaired) {
  orvane::test::seed_phone(folder_, "phone-1");
  start();
  EXPECT_FALSE(app::should_show_first_qr(store()));
}

TEST_F(FirstPairingTest, TickShowsTheFirstQrOnceAndOnlyAtTheActiveConsole) {
  start(true);
  desktop_->lan_addresses = lan(2);
  // unknown, away or locked, then at the console twice
  desktop_->console_states = {2, 0, 1, 1};
  handle(ev::Tick{});
  handle(ev::Tick{});
  EXPECT_TRUE(windows->qr_windows().empty());
  EXPECT_TRUE(state_.first_qr_pending);

  handle(ev::Tick{});
  ASSERT_EQ(windows->qr_windows().size(), 1u);
  EXPECT_EQ(windows->qr_windows()[0].validity, 600s);
  EXPECT_FALSE(state_.first_qr_pending);
  EXPECT_TRUE(settings().first_qr_shown);

  handle(ev::Tick{});
  EXPECT_EQ(windows->qr_windows().size(), 1u);
  EXPECT_EQ(desktop_->count_of("box:"), 0u);
}

TEST_F(FirstPairingTest, TickKeepsTheFirstQrPendingWhileItCannotOpen) {
  start(true);
  desktop_->console_states = {1};
  handle(ev::Tick{});  // no address yet
  desktop_->lan_addresses = lan(1);
  slot->show_pair_code("거실 폰", "123456");
  handle(ev::Tick{});  // another phone is pairing
  EXPECT_TRUE(windows->qr_windows().empty());
  EXPECT_TRUE(state_.first_qr_pending);
  EXPECT_EQ(desktop_->count_of("box:"), 0u);

  slot->close_pair_window();
  break_settings_file();
  core::log::Capture capture;
  handle(ev::Tick{});
  EXPECT_EQ(windows->qr_windows().size(), 1u);
  EXPECT_FALSE(state_.first_qr_pending);  // not asked again in this run
  bool logged = false;
  for (const auto& e : capture.events()) {
    logged |= e.level == core::log::Level::warn && e.target == "orvane_pc" && e.text.starts_with("설정 저장 실패: ");
  }
  EXPECT_TRUE(logged);
}

TEST_F(FirstPairingTest, NewPhoneOpensTheQrForTwoMinutes) {
  start(true);
  desktop_->lan_addresses = lan(3);
  act(ta::NewPhone{});
  ASSERT_EQ(windows->qr_windows().size(), 1u);
  EXPECT_EQ(windows->qr_windows()[0].validity, 120s);
  EXPECT_EQ(windows->qr_windows()[0].addresses, lan(3));
  EXPECT_FALSE(state_.first_qr_pending);
  EXPECT_TRUE(settings().first_qr_shown);
  EXPECT_EQ(desktop_->count_of("box:"), 0u);

  // While a registration runs, the user is asked to wait and nothing else happens.
  ASSERT_TRUE(pairing().begin_pairing_attempt(true));
  act(ta::NewPhone{});
  EXPECT_EQ(desktop_->calls_of("box:"), Strings{std::string(app::pairing_busy_text)});
  EXPECT_EQ(windows->qr_windows().size(), 1u);
  pairing().end_pairing_attempt(true);
}

TEST_F(FirstPairingTest, NewPhoneFallsBackToThePairingWindowAndTheAddressHelp) {
  start();
  // No address: no QR, but the phone can still pair by typing the address it finds.
  act(ta::NewPhone{});
  EXPECT_EQ(desktop_->calls_of("box:"), Strings{app::pc_address_help_text("test-pc", {})});
  EXPECT_TRUE(pairing_open());

  // No QR code: the withdrawn offer's window is opened again for the typed address.
  desktop_->clear_calls();
  desktop_->lan_addresses = lan(1);
  desktop_->pc_name = std::string(3000, 'x');
  act(ta::NewPhone{});
  EXPECT_TRUE(windows->qr_windows().empty());
  EXPECT_EQ(desktop_->calls_of("box:"), Strings{app::pc_address_help_text(desktop_->pc_name, lan(1))});
  EXPECT_TRUE(pairing_open());
}

}  // namespace
