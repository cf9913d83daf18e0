// Tunnel throughput: bytes from the phone through the service's Remote Desktop tunnel to a local
// TCP echo server and back, beside a bare Beast TLS WebSocket echo server (same certificate, TLS
// configuration, TCP_NODELAY and 131,072-byte limits) in the same process, on the same two-thread
// io_context as the service.
//
// The service runs in a temporary settings folder with one seeded phone and allowRdp on; a fake
// RdpProbe answers "ready" at the port of the local echo server, which runs on a thread of its
// own (TCP_NODELAY, 64 KiB reads, each read written back whole before the next). One tunnel is
// opened and used by every round (rdp_open is limited to 6 a minute).
//
// Each transfer sends N bytes of a seeded pseudo-random stream as 32,772-byte binary messages
// ("OVR1" and 32,768 payload bytes, the last one shorter) as fast as the connection takes them,
// while a second coroutine reads until N payload bytes are back; the time runs from the first
// write start to the last byte read. The bytes are compared afterwards; a mismatch fails the run.
// Between rounds the phone pings the service, so its session never reaches its deadline.
// Sizes: 1 MiB in 21 alternating rounds (echo, tunnel) and 64 MiB in 5. Counters: median MiB/s
// of each side, ratio = tunnel / echo per size, and the RSS growth over the 64 MiB tunnel rounds.
//
// ORVANE_BENCH_SHORT=1 (the test command's run): one 1 MiB round of each. Figures never fail it.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "bench_service.hpp"
#include "core/identity/settings.hpp"
#include "core/platform.hpp"
#include "core/service/service.hpp"
#include "proto/frames.hpp"
#include "proto/message.hpp"
#include "support/fake_pairing_ui.hpp"
#include "support/fake_platform.hpp"
#include "support/io_run.hpp"
#include "support/local_tcp_server.hpp"
#include "support/seed_phone.hpp"
#include "support/temp_folder.hpp"
#include "support/test_phone.hpp"
#include "support/test_phone_stream.hpp"
#include "support/tls_echo_server.hpp"

#if defined(__linux__)
#include <unistd.h>
#endif

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace fs = std::filesystem;
namespace proto = orvane::proto;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using orvane::test::Fingerprint;
using orvane::test::PhoneCredentials;
using orvane::test::PhoneWebSocket;
using orvane::test::TestPhone;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t mib = 1024 * 1024;

bool short_mode() {
  const char* value = std::getenv("ORVANE_BENCH_SHORT");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

// Resident set size of the process in bytes; 0 where it cannot be read.
std::uint64_t rss_bytes() {
#if defined(__linux__)
  std::ifstream statm("/proc/self/statm");
  std::uint64_t size = 0, resident = 0;
  if (statm >> size >> resident) return resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
#endif
  return 0;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

using orvane::bench::RunningService;

// allowRdp on, and the probe answering "ready" at `rdp_port`.
void allow_rdp(orvane::core::ServiceConfig& config, std::uint16_t rdp_port) {
  orvane::core::Settings settings;
  settings.allow_rdp = true;
  {
    std::ofstream out(config.settings_dir / "settings.json", std::ios::binary);
    out << orvane::core::format_settings(settings);
  }
  config.rdp_probe = std::make_shared<orvane::test::FakeRdpProbe>(orvane::test::FakeRdpProbe::bits(rdp_port, true, true));
}

struct Servers {
  Servers() {
    echo = orvane::bench::start_echo_beside(io.executor(), service, error);
  }
  ~Servers() {
    if (echo) echo->stop();
    orvane::test::unset_env(orvane::test::protection_key_variable);
  }

  std::unique_ptr<orvane::test::LocalTcpServer> rdp_echo =
      orvane::test::LocalTcpServer::start(orvane::test::LocalTcpServer::Mode::echo);
  orvane::test::TempFolder temp;
  orvane::test::RunningIo io{2};
  RunningService service{io.executor(), temp.path(),
                         [this](orvane::core::ServiceConfig& config) { allow_rdp(config, rdp_echo->port()); }};
  std::unique_ptr<orvane::test::TlsEchoServer> echo;
  std::string error;
};

struct Transfer {
  std::chrono::nanoseconds time{};
  std::string error;
};

const std::array<char, 4> magic = {'O', 'V', 'R', '1'};

asio::awaitable<void> write_all(PhoneWebSocket& ws, const std::vector<std::uint8_t>& data, Clock::time_point& started,
                                std::string& error) {
  ws.binary(true);
  started = Clock::now();
  for (std::size_t at = 0; at < data.size(); at += proto::max_tunnel_payload) {
    const std::size_t n = std::min(proto::max_tunnel_payload, data.size() - at);
    const std::array<asio::const_buffer, 2> message = {asio::buffer(magic), asio::buffer(data.data() + at, n)};
    auto [written, w] = co_await ws.async_write(message, use_tuple);
    if (written) {
      error = "write: " + written.message();
      co_return;
    }
  }
}

asio::awaitable<void> read_all(PhoneWebSocket& ws, std::vector<std::uint8_t>& back, Clock::time_point& ended,
                               std::string& error) {
  beast::flat_buffer buffer;
  std::size_t got = 0;
  while (got < back.size()) {
    auto [read, r] = co_await ws.async_read(buffer, use_tuple);
    if (read) {
      error = "read: " + read.message();
      co_return;
    }
    const auto bytes = buffer.cdata();
    const auto* p = static_cast<const std::uint8_t*>(bytes.data());
    if (!ws.got_binary() || bytes.size() <= 4 || std::memcmp(p, magic.data(), 4) != 0) {
      error = "not a tunnel frame";
      co_return;
    }
    const std::size_t n = std::min(bytes.size() - 4, back.size() - got);
    std::memcpy(back.data() + got, p + 4, n);
    got += n;
    buffer.consume(buffer.size());
  }
  ended = Clock::now();
}

std::optional<Transfer> transfer(TestPhone& phone, const std::vector<std::uint8_t>& data,
                                 std::vector<std::uint8_t>& back) {
  return orvane::test::run_on_phone<Transfer>(
      phone,
      [&](PhoneWebSocket& ws) -> asio::awaitable<Transfer> {
        using namespace asio::experimental::awaitable_operators;
        Clock::time_point started, ended;
        std::string write_error, read_error;
        co_await (write_all(ws, data, started, write_error) && read_all(ws, back, ended, read_error));
        Transfer t;
        t.error = !write_error.empty() ? write_error : read_error;
        t.time = ended - started;
        co_return t;
      },
      120s);
}

void BM_TunnelThroughput(benchmark::State& state) {
  const bool quick = short_mode();
  struct Size {
    std::size_t bytes;
    int rounds;
    const char* name;
  };
  std::vector<Size> sizes = {{1 * mib, quick ? 1 : 21, "1MiB"}};
  if (!quick) sizes.push_back({64 * mib, 5, "64MiB"});

  for (auto _ : state) {
    Servers s;
    if (!s.error.empty()) {
      state.SkipWithError(s.error.c_str());
      return;
    }
    auto echo_phone = TestPhone::connect(orvane::test::phone_to(s.echo->port(), s.service.fingerprint()));
    if (!echo_phone) {
      state.SkipWithError(("echo: " + echo_phone.error()).c_str());
      return;
    }
    auto phone = TestPhone::connect(orvane::test::phone_to(s.service.port(), s.service.fingerprint()));
    if (!phone) {
      state.SkipWithError(("service: " + phone.error()).c_str());
      return;
    }
    if (!phone->hello(s.service.phone(), 1, 5000ms) || !phone->expect<proto::Relay>(5000ms)) {
      state.SkipWithError("service: no welcome");
      return;
    }
    auto rdp = phone->expect<proto::Rdp>(5000ms);
    if (!rdp || rdp->state != proto::RdpAvailability::Ready) {
      state.SkipWithError("service: Remote Desktop is not ready");
      return;
    }
    if (!phone->send(proto::RdpOpen{2})) {
      state.SkipWithError("service: rdp_open not sent");
      return;
    }
    auto opened = phone->expect<proto::RdpState>(5000ms);
    if (!opened || opened->state != proto::TunnelState::Open) {
      state.SkipWithError(("service: the tunnel did not open: " + (opened ? std::string("refused") : opened.error())).c_str());
      return;
    }

    std::mt19937_64 random(0x0a7e5eedu);
    std::uint64_t ping_id = 10;
    std::uint64_t rss_growth = 0;
    for (const auto& size : sizes) {
      std::vector<std::uint8_t> data(size.bytes);
      for (auto& b : data) b = static_cast<std::uint8_t>(random());
      std::vector<std::uint8_t> back(size.bytes);
      std::vector<double> echo_mibs, tunnel_mibs;
      const std::uint64_t rss_before = rss_bytes();
      std::uint64_t rss_peak = rss_before;
      for (int round = 0; round < size.rounds; ++round) {
        for (const bool tunnel : {false, true}) {
          std::fill(back.begin(), back.end(), 0);
          auto done = transfer(tunnel ? *phone : *echo_phone, data, back);
          if (!done || !done->error.empty()) {
            state.SkipWithError((std::string(tunnel ? "tunnel: " : "echo: ") + (done ? done->error : "timed out")).c_str());
            return;
          }
          if (back != data) {
            state.SkipWithError(tunnel ? "tunnel: the bytes that came back differ" : "echo: the bytes differ");
            return;
          }
          const double seconds = std::chrono::duration<double>(done->time).count();
          (tunnel ? tunnel_mibs : echo_mibs).push_back(static_cast<double>(size.bytes) / mib / seconds);
          if (tunnel) rss_peak = std::max(rss_peak, rss_bytes());
        }
        if (!phone->send(proto::Ping{ping_id}) || !phone->expect<proto::Pong>(5000ms)) {
          state.SkipWithError("service: no pong between rounds");
          return;
        }
        ++ping_id;
      }
      const double echo_median = median(echo_mibs);
      const double tunnel_median = median(tunnel_mibs);
      state.counters[std::string("echo_MiBps_") + size.name] = echo_median;
      state.counters[std::string("tunnel_MiBps_") + size.name] = tunnel_median;
      state.counters[std::string("ratio_") + size.name] = echo_median > 0 ? tunnel_median / echo_median : 0;
      if (size.bytes == 64 * mib) rss_growth = rss_peak - rss_before;
    }
    if (!quick) state.counters["rss_growth_MiB_64MiB"] = static_cast<double>(rss_growth) / mib;
    state.SetLabel("goal ratio >= 0.8 at both sizes");
  }
}

BENCHMARK(BM_TunnelThroughput)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
