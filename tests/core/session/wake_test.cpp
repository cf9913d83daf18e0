// wake end to end with a recording NetworkInfo: the checks in their order, the magic packets, the
// per-phone limit, and the end of the session after every answer.

#include <gtest/gtest.h>

#include "core/net/net.hpp"
#include "session_fixture.hpp"
#include "support/fake_platform.hpp"

namespace orvane::test::session {
namespace {

using proto::ErrorCode;

const std::string closed = "close without code";
const std::string target_mac = "0A:1B:2C:3D:4E:5F";

class WakeTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    credentials = seed(phone_a);
    other = seed(phone_b);
  }

  core::ServiceConfig wake_config(std::uint32_t attempts = 10) {
    auto c = session_config();
    c.network_info = network;
    c.wake_attempts = attempts;
    return c;
  }

  // One wake on a new connection: what came back, up to the end.
  std::vector<std::string> wake(Instance& service, const proto::Wake& request) {
    auto phone = connect(service);
    EXPECT_TRUE(phone.send(request));
    return described(phone.receive_until_end());
  }

  proto::Wake request(std::uint64_t id, const std::string& mac = target_mac) {
    return proto::Wake{id, 1, credentials.device_id, credentials.token_text(), mac};
  }

  std::shared_ptr<FakeNetworkInfo> network = std::make_shared<FakeNetworkInfo>(std::vector<core::AdapterInfo>{
      core::AdapterInfo{0, {0x02, 0, 0, 0, 0, 0x10}, {192, 168, 1, 20}, 24},
      core::AdapterInfo{0, {0x02, 0, 0, 0, 0, 0x11}, {10, 1, 2, 3}, 31},  // no broadcast address
  });
  PhoneCredentials credentials;
  PhoneCredentials other;
};

TEST_F(WakeTest, AWakeSendsTheMagicPacketThreeTimesPerAdapterAndThenTheSessionEnds) {
  auto service = start(wake_config());
  EXPECT_EQ(wake(*service, request(4, "0a-1b-2c-3d-4e-5f")),
            (std::vector<std::string>{text_item(proto::WakeOk{4, 1}), closed}));
  const auto magic = core::magic_packet(*core::parse_mac(target_mac));
  const FakeNetworkInfo::Datagram expected{{192, 168, 1, 20},
                                           {{192, 168, 1, 255}, core::wake_on_lan_port},
                                           std::vector<std::uint8_t>(magic.begin(), magic.end())};
  EXPECT_EQ(network->datagrams(), (std::vector<FakeNetworkInfo::Datagram>{expected, expected, expected}));
  EXPECT_FALSE(core::current_phone_id(*service->server_state())) << "a wake never authenticates";
}

TEST_F(WakeTest, EachRefusalIsAnsweredAndEndsTheSession) {
  struct Case {
    const char* name;
    proto::Wake wake;
    bool with_network;
    ErrorCode code;
  };
  const std::vector<Case> cases = {
      {"proto 0", {1, 0, credentials.device_id, credentials.token_text(), "not a mac"}, true,
       ErrorCode::ProtoUnsupported},
      {"wrong token before a bad mac", {2, 1, credentials.device_id, other.token_text(), "not a mac"}, true,
       ErrorCode::Unauthorized},
      {"group address", request(3, "01:00:5E:00:00:01"), true, ErrorCode::BadRequest},
      {"mixed separators", request(4, "0A:1B-2C:3D:4E:5F"), true, ErrorCode::BadRequest},
      {"no NetworkInfo", request(5), false, ErrorCode::Unsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = session_config();
    if (c.with_network) config.network_info = network;
    auto service = start(config);
    EXPECT_EQ(wake(*service, c.wake), (std::vector<std::string>{text_item(proto::Error{c.wake.id, c.code}), closed}));
  }
  EXPECT_TRUE(network->datagrams().empty());
}

TEST_F(WakeTest, WithoutAUsableAdapterTheWakeIsUnsupported) {
  network->set_adapters({core::AdapterInfo{0, {0x02, 0, 0, 0, 0, 0x11}, {10, 1, 2, 3}, 31}});
  auto service = start(wake_config());
  EXPECT_EQ(wake(*service, request(6)),
            (std::vector<std::string>{text_item(proto::Error{6, ErrorCode::Unsupported}), closed}));
}

TEST_F(WakeTest, EachPhoneHasItsOwnLimitAcrossConnections) {
  auto service = start(wake_config(2));
  const std::vector<std::string> ok1{text_item(proto::WakeOk{1, 1}), closed};
  const std::vector<std::string> ok2{text_item(proto::WakeOk{2, 1}), closed};
  EXPECT_EQ(wake(*service, request(1)), ok1);
  // Refused attempts of other kinds do not count.
  EXPECT_EQ(wake(*service, request(9, "bad")),
            (std::vector<std::string>{text_item(proto::Error{9, ErrorCode::BadRequest}), closed}));
  EXPECT_EQ(wake(*service, request(2)), ok2);
  EXPECT_EQ(wake(*service, request(3)),
            (std::vector<std::string>{text_item(proto::Error{3, ErrorCode::RateLimited}), closed}));
  EXPECT_EQ(wake(*service, proto::Wake{4, 1, other.device_id, other.token_text(), target_mac}),
            (std::vector<std::string>{text_item(proto::WakeOk{4, 1}), closed}))
      << "another phone is not affected";
  EXPECT_EQ(network->datagrams().size(), 9u);
}

}  // namespace
}  // namespace orvane::test::session
