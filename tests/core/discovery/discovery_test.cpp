// Discovery: which datagrams get an announce, the exact announce text, and the supervisor's
// binding, retries and stop, over real UDP sockets on loopback.

#include "core/discovery/discovery.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/log/log.hpp"
#include "support/eventually.hpp"
#include "support/free_ports.hpp"

namespace {

namespace asio = boost::asio;
using orvane::core::AnnounceInfo;
using orvane::core::discovery_reply;
using orvane::core::normalize_pc_name;
using udp = asio::ip::udp;
using namespace std::chrono_literals;

const auto loopback = asio::ip::make_address("127.0.0.1");

AnnounceInfo sample_info(std::uint16_t port = 47811) {
  return AnnounceInfo{"8c1e2f4a-0000-4000-8000-000000000001", "거실 PC", port, orvane::proto::OsKind::Windows};
}

std::string announce_text(const std::string& nonce, std::uint16_t port = 47811) {
  return "{\"type\":\"announce\",\"proto\":1,\"nonce\":\"" + nonce +
         "\",\"pcId\":\"8c1e2f4a-0000-4000-8000-000000000001\",\"name\":\"거실 PC\",\"os\":\"windows\",\"port\":" +
         std::to_string(port) + "}";
}

std::string discover_text(const std::string& nonce, int proto = 1) {
  return "{\"type\":\"discover\",\"proto\":" + std::to_string(proto) + ",\"nonce\":\"" + nonce + "\"}";
}

TEST(DiscoveryReply, AnswersAGoodDiscoverWithTheExactAnnounce) {
  EXPECT_EQ(discovery_reply(discover_text("n-1"), loopback, sample_info()), announce_text("n-1"));
  // The nonce is echoed unchanged, at the longest allowed length too.
  const std::string nonce64(64, 'x');
  EXPECT_EQ(discovery_reply(discover_text(nonce64), loopback, sample_info()), announce_text(nonce64));
  // Before the server listens the port is sent as it is: 0.
  EXPECT_EQ(discovery_reply(discover_text("n"), loopback, sample_info(0)), announce_text("n", 0));
  // Unknown members are skipped and a LAN IPv6 sender is answered as well.
  EXPECT_EQ(discovery_reply("{\"type\":\"discover\",\"extra\":[1,2],\"proto\":1,\"nonce\":\"n\"}",
                            asio::ip::make_address("fe80::1"), sample_info()),
            announce_text("n"));
}

TEST(DiscoveryReply, IgnoresEverythingElse) {
  struct Case {
    const char* what;
    std::string datagram;
    std::string sender = "127.0.0.1";
  };
  const std::vector<Case> cases = {
      {"proto 2", discover_text("n", 2)},
      {"proto 0", discover_text("n", 0)},
      {"65-byte nonce", discover_text(std::string(65, 'x'))},
      {"22 characters but 66 bytes of nonce", discover_text("가나다라마바사아자차카파하가나다라마바사아자" "가")},
      {"hello", "{\"type\":\"hello\",\"id\":1,\"proto\":1,\"deviceId\":\"d\",\"token\":\"t\"}"},
      {"an announce", announce_text("n")},
      {"ping", "{\"type\":\"ping\",\"id\":3}"},
      {"unknown type", "{\"type\":\"shout\",\"proto\":1,\"nonce\":\"n\"}"},
      {"nonce missing", "{\"type\":\"discover\",\"proto\":1}"},
      {"nonce not a string", "{\"type\":\"discover\",\"proto\":1,\"nonce\":5}"},
      {"not JSON", "discover me"},
      {"empty datagram", ""},
      {"JSON array", "[1,2,3]"},
      {"invalid UTF-8", "{\"type\":\"discover\",\"proto\":1,\"nonce\":\"\xff\xfe\"}"},
      {"public IPv4 sender", discover_text("n"), "8.8.8.8"},
      {"public IPv6 sender", discover_text("n"), "2001:db8::1"},
      {"mapped public IPv4 sender", discover_text("n"), "::ffff:1.2.3.4"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(discovery_reply(c.datagram, asio::ip::make_address(c.sender), sample_info()), std::nullopt) << c.what;
  }
}

// A good discover padded to 1,501 bytes: its first 1,500 bytes alone are a discover still.
std::string overlong_discover(const std::string& nonce) {
  std::string text = discover_text(nonce);
  text.resize(orvane::core::discovery_datagram_max + 1, ' ');
  return text;
}

TEST(DiscoveryReply, DropsAnAnswerThatWouldNotFitOneDatagram) {
  AnnounceInfo info = sample_info();
  info.name = std::string(1500, 'n');
  EXPECT_EQ(discovery_reply(discover_text("n"), loopback, info), std::nullopt);
}

TEST(PcDisplayName, TrimsUnicodeWhiteSpaceAndFallsBackToPc) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"desk", "desk"},
      {"  desk\t\n", "desk"},
      {"my desk", "my desk"},
      {"\u3000\u00a0거실\u2003", "거실"},
      {"    ", "PC"},
      {"", "PC"},
      {"\u2028\u3000", "PC"},
      {" \xff\xfe desk\xc3 ", "\ufffd\ufffd desk\ufffd"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_pc_name(c.raw), c.expected) << c.raw;
  EXPECT_FALSE(orvane::core::pc_display_name().empty());
}

// A service-like setting: an io_context on two threads, the announce and stop watches, and a
// phone-side UDP socket on loopback.
class DiscoveryService : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = orvane::test::free_port_run(1);
    ASSERT_NE(port_, 0);
    config_ = orvane::core::default_service_config(".");
    config_.bind_address = loopback;
    config_.discovery_port = port_;
    config_.retry_backoff = {20ms};
    phone_.open(udp::v4());
    phone_.bind(udp::endpoint(loopback, 0));
  }

  void TearDown() override {
    if (!stopped_) stop();
    guard_.reset();
    for (auto& t : threads_) t.join();
  }

  void start() {
    auto done = std::make_shared<std::promise<void>>();
    finished_ = done->get_future();
    // On a strand of its own, as the service runs every task: its racing waits share one strand.
    asio::co_spawn(asio::make_strand(io_), orvane::core::discovery_supervisor(config_, announce_rx_, stop_rx_),
                   [done](std::exception_ptr) { done->set_value(); });
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }

  void stop() {
    stopped_ = true;
    stop_tx_.send(true);
    ASSERT_EQ(finished_.wait_for(30s), std::future_status::ready);
  }

  void send(const std::string& text) { phone_.send_to(asio::buffer(text), udp::endpoint(loopback, port_)); }

  // The next datagram for the phone, or none within the time-out.
  std::optional<std::string> receive(std::chrono::milliseconds timeout = 5s) {
    std::array<char, 2048> buffer{};
    std::optional<std::string> got;
    bool done = false;
    phone_.async_receive(asio::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
      done = true;
      if (!ec) got = std::string(buffer.data(), n);
    });
    phone_io_.restart();
    phone_io_.run_for(timeout);
    if (!done) {
      phone_.cancel();
      phone_io_.restart();
      phone_io_.run();
    }
    return got;
  }

  // The next answer that is not a late repeat of one already taken, or none within the time-out.
  std::optional<std::string> next_answer(std::chrono::milliseconds timeout = 20s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      auto got = receive(left);
      if (!got) return std::nullopt;
      if (std::find(taken_.begin(), taken_.end(), *got) == taken_.end()) {
        taken_.push_back(*got);
        return got;
      }
    }
  }

  // Sends good discovers until the supervisor answers (it may still be binding). The answers to
  // the repeats may come in later, however late: next_answer() passes over them.
  std::optional<std::string> discover_until_answered(const std::string& nonce) {
    std::optional<std::string> answer;
    for (const auto end = std::chrono::steady_clock::now() + 30s; !answer && std::chrono::steady_clock::now() < end;) {
      send(discover_text(nonce));
      answer = next_answer(100ms);
    }
    return answer;
  }

  asio::io_context io_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard_{io_.get_executor()};
  std::vector<std::thread> threads_;
  std::uint16_t port_ = 0;
  orvane::core::ServiceConfig config_;
  orvane::core::async::WatchSender<AnnounceInfo> announce_tx_ = make_announce().first;
  orvane::core::async::WatchReceiver<AnnounceInfo> announce_rx_ = announce_tx_.subscribe();
  std::pair<orvane::core::async::WatchSender<bool>, orvane::core::async::WatchReceiver<bool>> stop_ =
      orvane::core::async::make_watch(false);
  orvane::core::async::WatchSender<bool>& stop_tx_ = stop_.first;
  orvane::core::async::WatchReceiver<bool>& stop_rx_ = stop_.second;
  std::future<void> finished_;
  bool stopped_ = false;
  std::vector<std::string> taken_;  // answers next_answer() returned
  asio::io_context phone_io_;
  udp::socket phone_{phone_io_};

  static std::pair<orvane::core::async::WatchSender<AnnounceInfo>, orvane::core::async::WatchReceiver<AnnounceInfo>>
  make_announce() {
    return orvane::core::async::make_watch(sample_info(0));
  }
};

TEST_F(DiscoveryService, AnswersOnlyGoodDiscoversOverUdp) {
  start();
  ASSERT_EQ(discover_until_answered("warm-up"), announce_text("warm-up", 0));

  // Each bad datagram is followed by a good discover with its own nonce: the first answer the
  // phone then receives must be the good one's, so the bad one got nothing.
  const std::vector<std::string> bad = {
      discover_text("p2", 2),
      discover_text(std::string(65, 'n')),
      "{\"type\":\"hello\",\"id\":1,\"proto\":1,\"deviceId\":\"d\",\"token\":\"t\"}",
      "{\"type\":\"ping\",\"id\":9}",
      "\x01\x02garbage\xff",
      "",
      // Longer than any datagram it reads, though its start would get an answer.
      overlong_discover("too-long"),
  };
  ASSERT_TRUE(discovery_reply(overlong_discover("too-long").substr(0, orvane::core::discovery_datagram_max), loopback,
                              sample_info(0)));
  for (std::size_t i = 0; i < bad.size(); ++i) {
    send(bad[i]);
    const std::string nonce = "after-" + std::to_string(i);
    send(discover_text(nonce));
    EXPECT_EQ(next_answer(), announce_text(nonce, 0)) << "after bad datagram " << i;
  }
}

TEST_F(DiscoveryService, AnnouncesTheLatestPort) {
  start();
  ASSERT_EQ(discover_until_answered("before"), announce_text("before", 0));
  announce_tx_.send_if_modified([](AnnounceInfo& info) {
    info.port = 47813;
    return true;
  });
  send(discover_text("after"));
  EXPECT_EQ(next_answer(), announce_text("after", 47813));
}

TEST_F(DiscoveryService, RetriesATakenPortAndAnswersOnceItIsFree) {
  orvane::core::log::Capture capture;
  asio::io_context other_io;
  udp::socket holder(other_io, udp::endpoint(loopback, port_));
  start();
  const std::string warn = "찾기 포트 " + std::to_string(port_) + "을(를) 열지 못했습니다: ";
  auto warned_times = [&] {
    int n = 0;
    for (const auto& e : capture.events()) {
      if (e.level == orvane::core::log::Level::warn && e.target == "orvane_core::service" &&
          e.text.starts_with(warn) && e.text.size() > warn.size()) {
        ++n;
      }
    }
    return n;
  };
  // With a 20 ms pause the bind is retried: wait until it failed at least twice.
  ASSERT_TRUE(orvane::test::eventually([&] { return warned_times() >= 2; }));
  holder.close();
  EXPECT_EQ(discover_until_answered("freed"), announce_text("freed", 0));
}

TEST_F(DiscoveryService, StopEndsTheSupervisorWhileItWaitsToRetry) {
  config_.retry_backoff = {std::chrono::hours(1)};
  asio::io_context other_io;
  udp::socket holder(other_io, udp::endpoint(loopback, port_));
  start();
  stop();  // returns only once the supervisor ended, well before the hour
}

TEST_F(DiscoveryService, StopEndsTheSupervisorWhileItAnswers) {
  start();
  ASSERT_TRUE(discover_until_answered("up"));
  stop();
  // The socket is closed: the port can be bound again.
  asio::io_context other_io;
  boost::system::error_code ec;
  udp::socket again(other_io);
  again.open(udp::v4());
  again.bind(udp::endpoint(loopback, port_), ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST_F(DiscoveryService, TheStopSenderGoingAwayEndsTheSupervisor) {
  start();
  ASSERT_TRUE(discover_until_answered("up"));
  stopped_ = true;
  { auto gone = std::move(stop_tx_); }
  EXPECT_EQ(finished_.wait_for(30s), std::future_status::ready);
}

}  // namespace
