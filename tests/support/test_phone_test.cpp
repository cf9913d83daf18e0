// The test phone against the bare echo server: pinning, messages both ways, fragments, raw
// frames, stalled handshakes, and calls that time out instead of hanging.

#include "support/test_phone.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "support/io_run.hpp"
#include "support/tls_echo_server.hpp"

namespace {

using namespace std::chrono_literals;
using orvane::test::Incoming;
using orvane::test::PhoneStage;
using orvane::test::TestPhone;
namespace asio = boost::asio;
namespace proto = orvane::proto;

class TestPhoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = orvane::test::TlsEchoServer::start(io_.executor(), identity_.keys.certificate,
                                                      identity_.keys.private_key);
    ASSERT_TRUE(started) << started.error();
    server_ = std::move(*started);
  }

  orvane::test::PhoneOptions options() const {
    return orvane::test::phone_to(server_->port(), identity_.fingerprint);
  }

  TestPhone connect(orvane::test::PhoneOptions o) {
    auto phone = TestPhone::connect(o);
    EXPECT_TRUE(phone) << phone.error();
    if (!phone) std::abort();
    return std::move(*phone);
  }

  orvane::test::RunningIo io_{2};
  orvane::test::TestIdentity identity_ = orvane::test::make_test_identity();
  std::unique_ptr<orvane::test::TlsEchoServer> server_;
};

TEST_F(TestPhoneTest, PinningRefusesAnotherCertificate) {
  auto wrong = options();
  wrong.fingerprint[31] ^= 0x01;
  auto refused = TestPhone::connect(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "fingerprint mismatch");
  // Another PC's fingerprint is refused the same way.
  wrong.fingerprint = orvane::test::make_test_identity().fingerprint;
  refused = TestPhone::connect(wrong);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "fingerprint mismatch");
  EXPECT_EQ(server_->connections(), 0u) << "no WebSocket was opened";

  auto phone = connect(options());
  EXPECT_EQ(phone.stage(), PhoneStage::WebSocket);
  EXPECT_EQ(phone.local_endpoint().address(), asio::ip::make_address("127.0.0.1"));
}

TEST_F(TestPhoneTest, EchoesTextsMessagesAndBinaries) {
  auto phone = connect(options());
  ASSERT_TRUE(phone.send_text("{\"type\":\"ping\",\"id\":3}"));
  EXPECT_EQ(describe(phone.receive()), "text {\"type\":\"ping\",\"id\":3}");

  ASSERT_TRUE(phone.send(proto::Ping{7}));
  auto ping = phone.expect<proto::Ping>();
  ASSERT_TRUE(ping) << ping.error();
  EXPECT_EQ(ping->id, 7u);
  ASSERT_TRUE(phone.send(proto::Ping{8}));
  auto wrong_kind = phone.expect<proto::Pong>();
  ASSERT_FALSE(wrong_kind);
  EXPECT_EQ(wrong_kind.error(), "expected pong, got text {\"type\":\"ping\",\"id\":8}");

  // Every byte value, up to the server's message limit.
  std::string bytes(131072, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 256);
  ASSERT_TRUE(phone.send_binary(bytes));
  const Incoming echoed = phone.receive();
  ASSERT_TRUE(echoed.is_binary()) << describe(echoed);
  EXPECT_TRUE(echoed.data == bytes);

  // Binary and text keep their kinds in order; the server answers pings while it reads.
  ASSERT_TRUE(phone.send_binary(std::string("OVR1")));
  ASSERT_TRUE(phone.send_text("after"));
  ASSERT_TRUE(phone.ping("p1"));
  EXPECT_EQ(phone.receive(), (Incoming{Incoming::Kind::Binary, "OVR1", std::nullopt}));
  EXPECT_EQ(phone.receive(), (Incoming{Incoming::Kind::Text, "after", std::nullopt}));

  auto undecodable = (phone.send_text("not json"), phone.receive_message());
  ASSERT_FALSE(undecodable);
  EXPECT_EQ(undecodable.error(), "undecodable text not json");
}

TEST_F(TestPhoneTest, FragmentedAndHandMadeFramesArriveAsOneMessage) {
  auto phone = connect(options());
  std::string text(10000, 'a');
  for (std::size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(phone.send_fragmented_text(text, 1000));
  EXPECT_EQ(phone.receive(), (Incoming{Incoming::Kind::Text, text, std::nullopt}));
  EXPECT_EQ(server_->messages_echoed(), 1u) << "the server read one message, not ten";

  namespace op = orvane::test::opcode;
  ASSERT_TRUE(phone.send_raw(orvane::test::raw_frame(op::text, "ab", false) +
                             orvane::test::raw_frame(op::continuation, "cd")));
  EXPECT_EQ(describe(phone.receive()), "text abcd");
  const std::string long_payload(70000, 'z');  // 64-bit length form
  ASSERT_TRUE(phone.send_raw(orvane::test::raw_frame(op::binary, long_payload)));
  EXPECT_EQ(phone.receive(), (Incoming{Incoming::Kind::Binary, long_payload, std::nullopt}));

  // An unmasked client frame breaks the protocol: the server fails the connection.
  ASSERT_TRUE(phone.send_raw(orvane::test::raw_frame(op::text, "x", true, false)));
  const Incoming end = phone.receive();
  EXPECT_TRUE(end.is_end()) << describe(end);
  EXPECT_EQ(describe(phone.receive()), "ended: connection already ended");
}

TEST_F(TestPhoneTest, StopsAfterTcpOrTlsAndFinishesLater) {
  for (auto stage : {PhoneStage::Tcp, PhoneStage::Tls}) {
    auto o = options();
    o.stage = stage;
    auto phone = connect(o);
    EXPECT_EQ(phone.stage(), stage);
    EXPECT_FALSE(phone.send_text("early")) << "no WebSocket yet";
    EXPECT_EQ(phone.receive(50ms).kind, Incoming::Kind::Ended);
    ASSERT_TRUE(phone.finish_handshake());
    ASSERT_TRUE(phone.send_text("late"));
    EXPECT_EQ(describe(phone.receive()), "text late");
  }
}

TEST_F(TestPhoneTest, WaitsAreBoundedAndAPendingReadIsKept) {
  auto phone = connect(options());
  EXPECT_EQ(phone.receive(50ms).kind, Incoming::Kind::TimedOut);
  auto nothing = phone.receive_message(20ms);
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), "expected a message, got timed out");
  // The read that timed out goes on and delivers the next message.
  ASSERT_TRUE(phone.send_text("later"));
  EXPECT_EQ(describe(phone.receive()), "text later");

  // A server that accepts TCP but never answers the TLS handshake.
  asio::io_context other;
  asio::ip::tcp::acceptor silent(other, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  auto o = orvane::test::phone_to(silent.local_endpoint().port(), identity_.fingerprint);
  // Long enough that the TCP step, even on a loaded machine, is done well before it.
  o.connect_timeout = 1s;
  auto stalled = TestPhone::connect(o);
  ASSERT_FALSE(stalled);
  EXPECT_EQ(stalled.error(), "tls: timed out");
  // Held after TCP, the same server never closes: the wait ends with its time-out.
  o.stage = PhoneStage::Tcp;
  auto held = TestPhone::connect(o);
  ASSERT_TRUE(held) << held.error();
  EXPECT_FALSE(held->wait_closed_by_server(50ms));
}

TEST_F(TestPhoneTest, ASendIntoAStalledConnectionTimesOut) {
  auto o = options();
  o.receive_buffer = 8192;
  o.send_buffer = 8192;
  auto phone = connect(o);
  // The phone reads nothing: the echoes fill the way back, the server stops reading, and the
  // phone's own sends stall.
  const std::string chunk(100000, 'b');
  bool timed_out = false, behind = false;
  // A send slowed by a busy machine may time out and then finish: go on until one is still
  // pending when the next send gives up waiting for it.
  for (int i = 0; i < 2000 && !behind; ++i) {
    auto sent = phone.send_binary(chunk, 300ms);
    if (sent) continue;
    if (sent.error() == "send: timed out") {
      timed_out = true;
    } else {
      EXPECT_EQ(sent.error(), "send: timed out behind the previous send");
      behind = true;
    }
  }
  EXPECT_TRUE(timed_out);
  EXPECT_TRUE(behind);
  // The phone is dropped with its send still pending; the destructor must not hang.
}

TEST_F(TestPhoneTest, CloseHandshakeDropAndReset) {
  {
    auto phone = connect(options());
    ASSERT_TRUE(phone.close(1000));
    EXPECT_EQ(describe(phone.receive()), "ended: connection already ended");
  }
  {
    auto phone = connect(options());
    ASSERT_TRUE(phone.send_text("kept"));
    ASSERT_TRUE(phone.close());  // without a status code
    EXPECT_FALSE(phone.send_text("after close"));
  }
  for (bool abortive : {false, true}) {
    auto phone = connect(options());
    ASSERT_TRUE(phone.send_text("x"));
    EXPECT_EQ(describe(phone.receive()), "text x");
    abortive ? phone.reset() : phone.drop();
    EXPECT_TRUE(phone.receive().is_end());
    EXPECT_FALSE(phone.send_text("y"));
  }
  // The server saw every connection end and still serves.
  auto phone = connect(options());
  ASSERT_TRUE(phone.send_text("still"));
  EXPECT_EQ(describe(phone.receive()), "text still");
}

TEST_F(TestPhoneTest, TheServerEndingTheConnectionIsSeen) {
  auto phone = connect(options());
  auto held = options();
  held.stage = PhoneStage::Tls;
  auto stalled = connect(held);
  server_->stop();
  const auto items = phone.receive_until_end();
  ASSERT_EQ(items.size(), 1u);
  EXPECT_TRUE(items.back().is_end()) << describe(items.back());
  EXPECT_TRUE(stalled.wait_closed_by_server());
}

}  // namespace
