// The session of a phone that came through the relay: the same task with `relayed` set. Until the
// relay client exists, a loopback listener of the test hands its connections to the session as
// the relay forwarding will (TLS still runs end to end between phone and session).

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/identity/settings.hpp"
#include "core/server/admission.hpp"
#include "core/session/session.hpp"
#include "proto/frames.hpp"
#include "session_fixture.hpp"
#include "support/fake_platform.hpp"
#include "support/io_run.hpp"
#include "support/jpeg_probe.hpp"

namespace orvane::test::session {
namespace {

namespace asio = boost::asio;
using proto::ErrorCode;
using tcp = asio::ip::tcp;

const std::string closed = "close without code";

// Accepts on loopback and starts a relayed session for each connection, registered with the
// server's tasks, on the server's own runtime.
class RelayedListener {
 public:
  explicit RelayedListener(std::shared_ptr<core::ServerState> state, core::ViewLimits limits = {})
      : state_(std::move(state)), limits_(limits), acceptor_(io_.context(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    asio::co_spawn(acceptor_.get_executor(), accept(), asio::detached);
  }
  // Stops accepting and lets the sessions started here end before their runtime stops.
  ~RelayedListener() {
    std::promise<void> closed;
    asio::post(acceptor_.get_executor(), [&] {
      acceptor_.close();
      closed.set_value();
    });
    closed.get_future().wait();
    for (int i = 0; i < 500 && state_->tasks.size() != 0; ++i) std::this_thread::sleep_for(10ms);
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::awaitable<void> accept() {
    for (;;) {
      auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
      if (ec) co_return;
      // The relay's own admission, or a local place while outside access is off (the session
      // itself must then refuse before any TLS byte).
      auto slot = core::admit_relay_session(state_);
      if (!slot) slot = core::admit_preauth(state_, asio::ip::make_address("127.0.0.1"));
      if (!slot) continue;
      const auto number = core::next_connection_number(*state_);
      state_->tasks.spawn(acceptor_.get_executor(),
                          core::session_connection_task(core::ByteStream(std::move(socket)), state_,
                                                        std::move(*slot), number, true, limits_));
    }
  }

  std::shared_ptr<core::ServerState> state_;
  core::ViewLimits limits_;
  RunningIo io_{1};
  tcp::acceptor acceptor_;
};

class RelayedSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    credentials = seed();
  }

  void set_outside_access(Instance& service, bool on) {
    auto store = service.shared()->identity;
    auto lock = store->lock();
    auto settings = core::read_settings(*store);
    settings.allow_remote = on;
    ASSERT_TRUE(core::save_settings(*store, settings));
  }

  TestPhone relayed_phone(RelayedListener& relay, Instance& service) {
    auto phone = TestPhone::connect(phone_to(relay.port(), service.fingerprint()));
    EXPECT_TRUE(phone) << phone.error();
    return std::move(*phone);
  }

  PhoneCredentials credentials;
};

TEST_F(RelayedSessionTest, WhileOutsideAccessIsOffNotOneTlsByteIsExchanged) {
  auto service = start(session_config());
  RelayedListener relay(service->server_state());
  auto phone = TestPhone::connect(phone_to(relay.port(), service->fingerprint()));
  ASSERT_FALSE(phone);
  EXPECT_TRUE(phone.error().starts_with("tls: ")) << phone.error();
}

TEST_F(RelayedSessionTest, PairingIsRefusedAndRecordedAndARejectedTokenToo) {
  auto service = start(session_config());
  set_outside_access(*service, true);
  RelayedListener relay(service->server_state());

  auto phone = relayed_phone(relay, *service);
  ASSERT_TRUE(phone.send(proto::PairStart{1, "Stranger", proto::Platform::Android,
                                          proto::encode_b64url(proto::random_32())}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{1, ErrorCode::Unauthorized}));
  ASSERT_TRUE(phone.send(proto::Hello{2, 1, credentials.device_id, proto::encode_b64url(proto::random_32())}));
  EXPECT_EQ(described(phone.receive_until_end()),
            (std::vector<std::string>{text_item(proto::Error{2, ErrorCode::Unauthorized}), closed}));

  const auto entries = service->handle().list_remote_accesses();  // newest first
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].refused, "unauthorized");
  EXPECT_EQ(entries[0].device_name, "Test phone");
  EXPECT_EQ(entries[0].device_id, credentials.device_id);
  EXPECT_EQ(entries[1].refused, "pairing");
  EXPECT_EQ(entries[1].device_name, "모르는 폰");
  EXPECT_FALSE(entries[1].device_id);
}

TEST_F(RelayedSessionTest, AWelcomedOutsidePhoneIsRecordedAndSentAwayWhenOutsideAccessEnds) {
  auto service = start(session_config());
  set_outside_access(*service, true);
  RelayedListener relay(service->server_state());

  auto phone = relayed_phone(relay, *service);
  auto welcome = phone.hello(credentials);
  ASSERT_TRUE(welcome) << welcome.error();
  auto relay_notice = phone.expect<proto::Relay>();
  ASSERT_TRUE(relay_notice) << relay_notice.error();
  EXPECT_TRUE(relay_notice->enabled);
  EXPECT_TRUE(relay_notice->key);
  ASSERT_TRUE(phone.expect<proto::Rdp>());

  EXPECT_TRUE(next_event_of<core::OutsideConnected>(*service));
  EXPECT_TRUE(service->handle().active_phone_is_remote());
  auto entries = service->handle().list_remote_accesses();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].is_open());
  EXPECT_TRUE(entries[0].remote);

  set_outside_access(*service, false);
  EXPECT_EQ(described(phone.receive_until_end()),
            (std::vector<std::string>{text_item(proto::Bye{proto::ByeReason::Shutdown}), closed}));
  ASSERT_TRUE(next_event_of<core::PhoneGone>(*service));
  entries = service->handle().list_remote_accesses();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_FALSE(entries[0].is_open()) << "the outside entry got its end";
}

TEST_F(RelayedSessionTest, AnOutsideWakeIsRecorded) {
  auto config = session_config();
  config.network_info = std::make_shared<FakeNetworkInfo>(
      std::vector<core::AdapterInfo>{core::AdapterInfo{0, {0x02, 0, 0, 0, 0, 0x10}, {192, 168, 1, 20}, 24}});
  auto service = start(config);
  set_outside_access(*service, true);
  RelayedListener relay(service->server_state());

  auto phone = relayed_phone(relay, *service);
  ASSERT_TRUE(phone.send(proto::Wake{3, 1, credentials.device_id, credentials.token_text(), "0A:1B:2C:3D:4E:5F"}));
  EXPECT_EQ(described(phone.receive_until_end()), (std::vector<std::string>{text_item(proto::WakeOk{3, 1}), closed}));
  const auto entries = service->handle().list_remote_accesses();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event, "wake");
  EXPECT_EQ(entries[0].device_name, "Test phone");
}

TEST_F(RelayedSessionTest, AnOutsidePowerActionIsRecordedInItsEntryBeforePowerOk) {
  auto config = session_config();
  auto handler = std::make_shared<FakePowerHandler>();
  config.power_handler = handler;
  auto service = start(config);
  set_outside_access(*service, true);
  RelayedListener relay(service->server_state());

  auto phone = relayed_phone(relay, *service);
  ASSERT_TRUE(phone.hello(credentials));
  ASSERT_TRUE(phone.expect<proto::Relay>());
  ASSERT_TRUE(phone.expect<proto::Rdp>());
  ASSERT_TRUE(phone.send(proto::Power{8, "lock"}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::PowerOk{8}));
  // Written before power_ok was queued, so it is there as soon as the answer is.
  auto entries = service->handle().list_remote_accesses();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].is_open());
  EXPECT_EQ(entries[0].actions, (std::vector<std::string>{"lock"}));

  ASSERT_TRUE(phone.send(proto::Power{9, "sleep"}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::PowerOk{9}));
  ASSERT_TRUE(phone.send(proto::Power{10, "Sleep"}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{10, ErrorCode::Unsupported}));
  entries = service->handle().list_remote_accesses();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].actions, (std::vector<std::string>{"lock", "sleep"})) << "a refused action is not recorded";
}

// The relay's view limits narrow the service's own: 5,000 bytes per second is raised to 8,000, a
// longest side of 100 to 240; the relayed qualities hold.
TEST_F(RelayedSessionTest, TheRelaysViewLimitsNarrowTheView) {
  auto config = session_config();
  config.screen_source = std::make_shared<FakeScreenSource>();
  auto service = start(config);
  set_outside_access(*service, true);
  RelayedListener relay(service->server_state(), core::ViewLimits{5'000, 100});

  auto phone = relayed_phone(relay, *service);
  ASSERT_TRUE(phone.hello(credentials));
  ASSERT_TRUE(phone.expect<proto::Relay>());
  ASSERT_TRUE(phone.expect<proto::Rdp>());
  ASSERT_TRUE(phone.send(proto::ViewStart{5, 1280, 720, 0, std::nullopt}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::ViewState{5, proto::ViewStreamState::Streaming}));
  const auto item = phone.receive();
  ASSERT_TRUE(item.is_binary()) << describe(item);
  const auto header = proto::read_view_frame_header(item.bytes());
  ASSERT_TRUE(header);
  EXPECT_EQ(*header, (proto::ViewFrameHeader{1, 240, 135, 120, 67, proto::FrameKind::Changed}));
  const auto jpeg = probe_jpeg(item.bytes().subspan(proto::view_frame_header_size));
  ASSERT_TRUE(jpeg);
  EXPECT_EQ(jpeg->width, 240);
  EXPECT_EQ(jpeg->height, 135);
  EXPECT_EQ(jpeg->luma_dc_quant, luma_dc_quant_for(40));
}

}  // namespace
}  // namespace orvane::test::session
