// Opening relay connections against the test relay: registration and forwarding connections,
// over ws and wss, and every way they fail before they are up.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include "core/relay/relay_connect.hpp"
#include "core/relay/relay_wait.hpp"
#include "relay_fixture.hpp"

namespace orvane::core::relay_test {
namespace {

using test::TestRelay;

class RelayConnect : public RelayFixture {
 protected:
  std::expected<RelayConnection, RelayError> register_at(const std::string& url, std::optional<RelayClient> c = {}) {
    return run(relay_connect_register(c ? std::move(*c) : client(), url, relay_key(), identity_));
  }
  static std::string text_of(const std::expected<RelayConnection, RelayError>& r) {
    return r ? std::string("(connected)") : relay_error_text(r.error());
  }
};

TEST_F(RelayConnect, RegistersOverWsAndWssWithThePcsSignatureAndRelayKey) {
  struct Case {
    bool tls;
    const char* host;
  };
  for (const Case c : {Case{false, "127.0.0.1"}, Case{false, "localhost"}, Case{true, "localhost"}}) {
    auto relay = start_relay(c.tls);
    relay->set_registration(TestRelay::Registration::chatty);
    auto connected = register_at(relay->url(c.host));
    ASSERT_TRUE(connected.has_value()) << c.host << " " << text_of(connected);
    const auto regs = relay->registrations();
    ASSERT_EQ(regs.size(), 1u);
    EXPECT_TRUE(regs[0].keys_in_order) << regs[0].text;
    EXPECT_TRUE(regs[0].signature_valid);
    EXPECT_EQ(regs[0].relay_key, relay_key());
    EXPECT_TRUE(regs[0].text.starts_with(R"({"cert":")"));
    EXPECT_TRUE(regs[0].text.ends_with(R"(","type":"register"})"));

    // A plain upgrade for the whole address: Host as written, nothing else of ours.
    const auto accepted = relay->records().front();
    ASSERT_EQ(accepted.event, "accepted");
    EXPECT_NE(accepted.text.find("GET /orvane/relay/v1/pc HTTP/1.1"), std::string::npos) << accepted.text;
    EXPECT_NE(accepted.text.find("Host: " + std::string(c.host) + ":" + std::to_string(relay->port())),
              std::string::npos)
        << accepted.text;
    EXPECT_EQ(accepted.text.find("User-Agent"), std::string::npos) << accepted.text;
    EXPECT_EQ(accepted.text.find("Sec-WebSocket-Protocol"), std::string::npos) << accepted.text;
    EXPECT_EQ(accepted.text.find("permessage-deflate"), std::string::npos) << accepted.text;
  }
}

TEST_F(RelayConnect, BadRelayInputBeforeRegistrationIsAnError) {
  struct Case {
    TestRelay::Registration mode;
    std::uint16_t code;
    const char* text;  // exact, or the beginning when it ends with "*"
  };
  const Case cases[] = {
      {TestRelay::Registration::bad_challenge, 0, "io: challenge가 아님"},
      {TestRelay::Registration::early_binary, 0, "io: 맞붙기 전의 바이너리"},
      {TestRelay::Registration::garbage, 0, "io: *"},
      {TestRelay::Registration::oversize, 0, "io: *"},
      {TestRelay::Registration::drop, 0, "중계가 닫음 (1006)"},
      {TestRelay::Registration::close_on_register, 4409, "중계가 닫음 (4409)"},
      {TestRelay::Registration::close_on_register, 1000, "중계가 닫음 (1000)"},
  };
  auto relay = start_relay(false);
  for (const auto& c : cases) {
    relay->set_registration(c.mode, c.code);
    const std::string text = text_of(register_at(relay->url()));
    const std::string expected = c.text;
    if (expected.ends_with("*")) {
      EXPECT_TRUE(text.starts_with(expected.substr(0, expected.size() - 1))) << text;
      EXPECT_GT(text.size(), expected.size() - 1) << "the underlying error's text follows";
    } else {
      EXPECT_EQ(text, expected);
    }
  }
}

TEST_F(RelayConnect, ARelayExpectingAnotherKeyRefusesWithPolicyClose) {
  auto relay = start_relay(false);
  relay->set_expected_key(proto::random_32());
  EXPECT_EQ(text_of(register_at(relay->url())), "중계가 닫음 (1008)");
  ASSERT_EQ(relay->registrations().size(), 1u);
  EXPECT_TRUE(relay->registrations()[0].signature_valid);
}

TEST_F(RelayConnect, TlsTrustsOnlyTheRightCertificateForTheRightName) {
  auto relay = start_relay(true);
  // The certificate names "localhost" only.
  EXPECT_TRUE(text_of(register_at(relay->url("relay.test"))).starts_with("io: "));
  EXPECT_TRUE(text_of(register_at(relay->url("127.0.0.1"))).starts_with("io: "));
  // The system's roots do not include the test CA.
  EXPECT_TRUE(text_of(register_at(relay->url("localhost"), client(false))).starts_with("io: "));
  // A host TLS cannot name is refused once connected.
  EXPECT_EQ(text_of(register_at(relay->url("bad!name"))), "받지 않는 주소: invalid DNS name: bad!name");
  EXPECT_TRUE(register_at(relay->url("localhost")).has_value());
}

TEST_F(RelayConnect, LookupAndTcpFailures) {
  auto relay = start_relay(false);
  const std::string port = std::to_string(relay->port());
  // A closed port: no listener on the port below the relay's (bound and closed for the test).
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto closed_port = std::to_string(probe.local_endpoint().port());
  probe.close();

  struct Case {
    std::string url;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"wss://nowhere.test/x", "io: Host not found (test)"},
      {"wss://empty.test/x", "io: could not resolve to any address"},
      {"ws://127.0.0.1:" + closed_port + "/x", "io: " + std::string(boost::system::error_code(
                                                                asio::error::connection_refused)
                                                                .message())},
      // The relay refuses a path it does not serve.
      {"ws://localhost:" + port + "/elsewhere", "중계가 닫음 (1008)"},
  };
  for (const auto& c : cases) {
    const std::string text = text_of(register_at(c.url));
    if (c.text.ends_with("*")) {
      EXPECT_TRUE(text.starts_with(c.text.substr(0, c.text.size() - 1))) << c.url << ": " << text;
    } else {
      EXPECT_EQ(text, c.text) << c.url;
    }
  }
}

TEST_F(RelayConnect, PlainWsConnectsToLoopbackAddressesOnly) {
  auto relay = start_relay(false);
  // "localhost" whose lookup leads off this computer is refused before any connect.
  auto lan_lookup = [&](const std::string&, std::uint16_t port) -> RelayLookupResult {
    return RelayEndpoints{{asio::ip::make_address("127.0.0.1"), port}, {asio::ip::make_address("192.0.2.7"), port}};
  };
  EXPECT_EQ(text_of(register_at(relay->url("localhost"), client(true, lan_lookup))),
            "받지 않는 주소: 암호화하지 않은 연결은 이 컴퓨터로만: localhost");
  EXPECT_EQ(relay->connections(), 0);

  // Addresses are tried in the resolver's order until one connects.
  asio::io_context io;
  asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
  const auto closed = probe.local_endpoint().port();
  probe.close();
  auto two = [&](const std::string&, std::uint16_t port) -> RelayLookupResult {
    return RelayEndpoints{{asio::ip::make_address("127.0.0.1"), closed}, {asio::ip::make_address("127.0.0.1"), port}};
  };
  EXPECT_TRUE(register_at(relay->url("localhost"), client(true, two)).has_value());
}

TEST_F(RelayConnect, ForwardingConnectionsWaitForReady) {
  auto relay = start_relay(true);
  const std::string address = relay->url("localhost") + "/pc/session/abc";
  for (auto mode : {TestRelay::Forward::ready, TestRelay::Forward::chatter_then_ready}) {
    relay->set_forward(mode);
    auto connected = run(connect_relay_session(client(), address));
    EXPECT_TRUE(connected.has_value()) << text_of(connected);
  }
  relay->set_forward(TestRelay::Forward::refuse);
  EXPECT_EQ(text_of(run(connect_relay_session(client(), address))), "중계가 닫음 (1008)");
  EXPECT_EQ(text_of(run(connect_relay_session(client(), "ftp://x/pc/session/abc"))), "받지 않는 주소: 모르는 방식: ftp");
}

TEST_F(RelayConnect, ALookupThatHangsIsLeftBehind) {
  std::promise<void> release;
  auto released = release.get_future().share();
  auto hanging = [released](const std::string& host, std::uint16_t port) {
    released.wait();
    return test_lookup(host, port);
  };
  const auto start = Clock::now();
  auto late = run(within(relay_connect_register(client(true, hanging), "wss://localhost:1/x", relay_key(), identity_),
                         deadline_after(100ms)));
  EXPECT_FALSE(late.has_value()) << "the deadline ends the wait";
  EXPECT_GE(Clock::now() - start, 100ms);
  EXPECT_LT(Clock::now() - start, 10s);
  release.set_value();  // the late answer finds nobody waiting
}

}  // namespace
}  // namespace orvane::core::relay_test
