// A phone's TLS stream through the relay path beside the same TLS pair over direct loopback TCP,
// in one run. Relay path: the phone's TLS client runs on Binary messages of a loopback WebSocket
// that plays the relay; the PC's forwarding connection, relay_bridge, the in-memory pipe and the
// TLS server on the session's pipe end, as in a forwarded session. Direct: the TLS client on a TCP
// connection to the TLS server. Both use the PC's certificate and TLS configuration.
//   throughput  16 MiB each way in 32 KiB writes, 7 times over each path in turn, median (goal:
//               the relay path at least 0.7 x direct);
//   round trip  64 bytes there and back, 20 blocks of 100 over each path in turn, median (goal: at
//               most 1.5 x direct).
// Taking the paths in turn lets a busy machine slow both alike.
// The PC side runs on a two-thread io_context as the service does, the phone and the relay on one
// of their own. ORVANE_BENCH_SHORT=1 moves 1 MiB once and makes 50 round trips (the test command's
// run). The figures never fail the run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "core/async/pipe.hpp"
#include "core/async/task.hpp"
#include "core/identity/certificate.hpp"
#include "core/relay/relay_client.hpp"
#include "core/relay/relay_connect.hpp"
#include "core/relay/relay_forward.hpp"
#include "core/server/tls_config.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
namespace core = orvane::core;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t write_size = 32 * 1024;
constexpr std::size_t echo_size = 64;

bool short_mode() {
  const char* value = std::getenv("ORVANE_BENCH_SHORT");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

std::size_t transfer_bytes() { return short_mode() ? (1u << 20) : (16u << 20); }
int round_trips() { return short_mode() ? 50 : 2000; }
int round_trip_blocks() { return short_mode() ? 1 : 20; }
int transfer_repeats() { return short_mode() ? 1 : 7; }

// The relay's side of one forwarded session as a byte stream: each write is one Binary message,
// reads take the Binary messages' bytes in order.
class WebSocketBytes {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = tcp::socket;

  explicit WebSocketBytes(websocket::stream<tcp::socket> ws) : ws_(std::move(ws)) { ws_.binary(true); }

  executor_type get_executor() { return ws_.get_executor(); }
  lowest_layer_type& lowest_layer() { return ws_.next_layer(); }

  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        [this, buffers, started = false](auto& self, boost::system::error_code ec = {}, std::size_t = 0) mutable {
          if (!started) {
            started = true;
            // A read of nothing completes at once (TLS uses one in place of a post).
            if (pending_.size() == 0 && asio::buffer_size(buffers) > 0) {
              ws_.async_read(pending_, std::move(self));
              return;
            }
            asio::post(ws_.get_executor(), std::move(self));
            return;
          }
          if (ec) {
            self.complete(ec, 0);
            return;
          }
          const std::size_t n = asio::buffer_copy(buffers, pending_.data());
          pending_.consume(n);
          self.complete({}, n);
        },
        token, ws_);
  }

  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return ws_.async_write(buffers, std::forward<Token>(token));
  }

 private:
  websocket::stream<tcp::socket> ws_;
  beast::flat_buffer pending_;
};

// A TLS client (the phone) and server (the PC) connected one way or the other, with the
// operations the figures need.
class Pair {
 public:
  virtual ~Pair() = default;
  virtual asio::awaitable<void> phone_write(std::size_t bytes) = 0;
  virtual asio::awaitable<void> phone_read(std::size_t bytes) = 0;
  virtual asio::awaitable<void> pc_write(std::size_t bytes) = 0;
  virtual asio::awaitable<void> pc_read(std::size_t bytes) = 0;
  virtual asio::awaitable<void> pc_echo(int rounds) = 0;
  virtual asio::awaitable<std::vector<double>> phone_round_trips(int rounds) = 0;
  asio::strand<asio::any_io_executor> phone_strand, pc_strand;

 protected:
  Pair(asio::io_context& phone_io, asio::io_context& pc_io)
      : phone_strand(asio::make_strand(phone_io.get_executor())), pc_strand(asio::make_strand(pc_io.get_executor())) {}
};

template <class Stream>
asio::awaitable<void> write_all(Stream& stream, std::size_t bytes) {
  std::vector<char> chunk(write_size, 'p');
  for (std::size_t sent = 0; sent < bytes;) {
    const std::size_t n = std::min(write_size, bytes - sent);
    auto [ec, written] = co_await asio::async_write(stream, asio::buffer(chunk.data(), n), use_tuple);
    if (ec) co_return;
    sent += written;
  }
}

template <class Stream>
asio::awaitable<void> read_all(Stream& stream, std::size_t bytes) {
  std::vector<char> buffer(64 * 1024);
  for (std::size_t got = 0; got < bytes;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), use_tuple);
    if (ec) co_return;
    got += n;
  }
}

template <class Stream>
asio::awaitable<void> echo(Stream& stream, int rounds) {
  char buffer[echo_size];
  for (int i = 0; i < rounds; ++i) {
    auto [ec, n] = co_await asio::async_read(stream, asio::buffer(buffer), use_tuple);
    if (ec) co_return;
    auto [wec, m] = co_await asio::async_write(stream, asio::buffer(buffer, n), use_tuple);
    if (wec) co_return;
  }
}

template <class Stream>
asio::awaitable<std::vector<double>> round_trips_on(Stream& stream, int rounds) {
  std::vector<double> samples;
  char out[echo_size] = {};
  char in[echo_size];
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out), use_tuple);
    if (ec) break;
    auto [rec, m] = co_await asio::async_read(stream, asio::buffer(in), use_tuple);
    if (rec) break;
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  co_return samples;
}

template <class PhoneStream, class PcStream>
class PairOf : public Pair {
 public:
  PairOf(asio::io_context& phone_io, asio::io_context& pc_io) : Pair(phone_io, pc_io) {}
  asio::awaitable<void> phone_write(std::size_t bytes) override { return write_all(*phone, bytes); }
  asio::awaitable<void> phone_read(std::size_t bytes) override { return read_all(*phone, bytes); }
  asio::awaitable<void> pc_write(std::size_t bytes) override { return write_all(*pc, bytes); }
  asio::awaitable<void> pc_read(std::size_t bytes) override { return read_all(*pc, bytes); }
  asio::awaitable<void> pc_echo(int rounds) override { return echo(*pc, rounds); }
  asio::awaitable<std::vector<double>> phone_round_trips(int rounds) override { return round_trips_on(*phone, rounds); }
  std::unique_ptr<PhoneStream> phone;
  std::unique_ptr<PcStream> pc;
};

// Everything both setups share: the two runtimes and the TLS contexts.
struct Bench {
  Bench() : phone_work(asio::make_work_guard(phone_io)), pc_work(asio::make_work_guard(pc_io)) {
    auto pc = core::generate_key_and_certificate();
    auto built = core::build_tls_config(pc->certificate, pc->private_key);
    server_tls = std::move(*built);
    phone_tls.set_verify_mode(ssl::verify_none);  // the phone pins; the bench needs no check
    phone_thread = std::thread([this] { phone_io.run(); });
    for (int i = 0; i < 2; ++i) pc_threads.emplace_back([this] { pc_io.run(); });
  }
  ~Bench() {
    direct.reset();
    // Closing both ends of the relay path ends the bridge; it must end while the runtime runs.
    relayed.reset();
    if (bridge) bridge->async_join(asio::use_future).wait_for(5s);
    bridge.reset();
    phone_work.reset();
    pc_work.reset();
    phone_io.stop();
    pc_io.stop();
    phone_thread.join();
    for (auto& t : pc_threads) t.join();
  }

  template <class T>
  T run_on(asio::strand<asio::any_io_executor> where, asio::awaitable<T> op) {
    return asio::co_spawn(where, std::move(op), asio::use_future).get();
  }

  std::unique_ptr<Pair> make_direct() {
    auto pair = std::make_unique<PairOf<ssl::stream<tcp::socket>, ssl::stream<tcp::socket>>>(phone_io, pc_io);
    tcp::acceptor acceptor(pc_io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    auto accepted = acceptor.async_accept(asio::use_future);
    tcp::socket phone_socket(phone_io);
    phone_socket.connect({asio::ip::make_address("127.0.0.1"), port});
    phone_socket.set_option(tcp::no_delay(true));
    tcp::socket pc_socket = accepted.get();
    pc_socket.set_option(tcp::no_delay(true));
    pair->phone = std::make_unique<ssl::stream<tcp::socket>>(std::move(phone_socket), phone_tls);
    pair->pc = std::make_unique<ssl::stream<tcp::socket>>(std::move(pc_socket), *server_tls);
    handshake(*pair);
    return pair;
  }

  std::unique_ptr<Pair> make_relayed() {
    auto pair = std::make_unique<PairOf<ssl::stream<WebSocketBytes>, ssl::stream<core::async::PipeEnd>>>(phone_io, pc_io);
    // The relay: one WebSocket connection, answered with "ready".
    tcp::acceptor acceptor(phone_io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto port = acceptor.local_endpoint().port();
    auto relay_side = asio::co_spawn(
        phone_io,
        [&]() -> asio::awaitable<std::unique_ptr<websocket::stream<tcp::socket>>> {
          auto socket = co_await acceptor.async_accept(asio::use_awaitable);
          socket.set_option(tcp::no_delay(true));
          auto ws = std::make_unique<websocket::stream<tcp::socket>>(std::move(socket));
          ws->write_buffer_bytes(64 * 1024);
          co_await ws->async_accept(asio::use_awaitable);
          ws->text(true);
          co_await ws->async_write(asio::buffer(std::string(R"({"type":"ready"})")), asio::use_awaitable);
          co_return ws;
        },
        asio::use_future);
    core::RelayClient client{core::make_relay_tls_context([](SSL_CTX*) { return std::expected<std::size_t, std::string>(0); }),
                             core::resolver_on_pool(core::system_lookup)};
    auto connected = run_on(pair->pc_strand, core::connect_relay_session(
                                                 client, "ws://127.0.0.1:" + std::to_string(port) + "/r/pc/session/b"));
    if (!connected) return nullptr;
    auto [session_end, bridge_end] = core::async::make_pipe(pc_io.get_executor());
    bridge.emplace(core::async::spawn(pc_io.get_executor(),
                                      core::relay_bridge(std::move(*connected), std::move(bridge_end), 30s)));
    pair->phone = std::make_unique<ssl::stream<WebSocketBytes>>(WebSocketBytes(std::move(*relay_side.get())), phone_tls);
    pair->pc = std::make_unique<ssl::stream<core::async::PipeEnd>>(std::move(session_end), *server_tls);
    handshake(*pair);
    return pair;
  }

  template <class P>
  void handshake(P& pair) {
    auto pc_done = asio::co_spawn(pair.pc_strand, pair.pc->async_handshake(ssl::stream_base::server, asio::use_awaitable),
                                  asio::use_future);
    asio::co_spawn(pair.phone_strand, pair.phone->async_handshake(ssl::stream_base::client, asio::use_awaitable),
                   asio::use_future)
        .get();
    pc_done.get();
  }

  asio::io_context phone_io, pc_io;
  asio::executor_work_guard<asio::io_context::executor_type> phone_work, pc_work;
  std::thread phone_thread;
  std::vector<std::thread> pc_threads;
  std::shared_ptr<ssl::context> server_tls;
  ssl::context phone_tls{ssl::context::tls_client};
  std::unique_ptr<Pair> direct, relayed;
  std::optional<core::async::Task<void>> bridge;
};

Bench& bench() {
  static Bench instance;
  return instance;
}

Pair* pair_for(bool relayed) {
  auto& b = bench();
  if (relayed) {
    if (!b.relayed) b.relayed = b.make_relayed();
    return b.relayed.get();
  }
  if (!b.direct) b.direct = b.make_direct();
  return b.direct.get();
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The figures of this run, for the summary after the benchmarks. Each path's samples are taken in
// turn with the other's, so a busy machine slows both alike and the ratios stay comparable.
struct Figures {
  std::vector<double> throughput[2][2];  // [relayed][towards the PC] MiB/s, one per repetition
  std::vector<double> round_trip_us[2];  // [relayed]
} figures;

// One transfer of `bytes` over `pair`; its time in seconds.
double time_transfer(Pair& pair, bool to_pc, std::size_t bytes) {
  const auto start = Clock::now();
  auto reader = asio::co_spawn(to_pc ? pair.pc_strand : pair.phone_strand,
                               to_pc ? pair.pc_read(bytes) : pair.phone_read(bytes), asio::use_future);
  auto writer = asio::co_spawn(to_pc ? pair.phone_strand : pair.pc_strand,
                               to_pc ? pair.phone_write(bytes) : pair.pc_write(bytes), asio::use_future);
  writer.get();
  reader.get();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<double> time_round_trips(Pair& pair, int rounds) {
  auto echoed = asio::co_spawn(pair.pc_strand, pair.pc_echo(rounds), asio::use_future);
  auto samples = asio::co_spawn(pair.phone_strand, pair.phone_round_trips(rounds), asio::use_future).get();
  echoed.get();
  return samples;
}

// Each iteration moves the bytes once over each path, direct first; the time reported is the
// relay path's.
void transfer(benchmark::State& state, bool to_pc) {
  Pair* direct = pair_for(false);
  Pair* relayed = pair_for(true);
  if (direct == nullptr || relayed == nullptr) {
    state.SkipWithError("the relay path could not be set up");
    return;
  }
  const std::size_t bytes = transfer_bytes();
  const double mib = static_cast<double>(bytes) / (1 << 20);
  for (auto _ : state) {
    const double direct_s = time_transfer(*direct, to_pc, bytes);
    const double relayed_s = time_transfer(*relayed, to_pc, bytes);
    state.SetIterationTime(relayed_s);
    figures.throughput[0][to_pc].push_back(mib / direct_s);
    figures.throughput[1][to_pc].push_back(mib / relayed_s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["direct_MiB_s"] = median_of(figures.throughput[0][to_pc]);
  state.counters["relayed_MiB_s"] = median_of(figures.throughput[1][to_pc]);
}

// Each iteration makes a block of round trips over each path in turn; the medians are over all
// samples of a path.
void round_trip(benchmark::State& state) {
  Pair* direct = pair_for(false);
  Pair* relayed = pair_for(true);
  if (direct == nullptr || relayed == nullptr) {
    state.SkipWithError("the relay path could not be set up");
    return;
  }
  const int rounds = round_trips() / round_trip_blocks();
  for (auto _ : state) {
    for (int block = 0; block < round_trip_blocks(); ++block) {
      for (const bool relay : {false, true}) {
        auto samples = time_round_trips(relay ? *relayed : *direct, rounds);
        auto& all = figures.round_trip_us[relay];
        all.insert(all.end(), samples.begin(), samples.end());
      }
    }
    state.SetIterationTime(median_of(figures.round_trip_us[1]) / 1e6);
  }
  state.counters["direct_median_us"] = median_of(figures.round_trip_us[0]);
  state.counters["relayed_median_us"] = median_of(figures.round_trip_us[1]);
}

BENCHMARK_CAPTURE(transfer, to_pc, true)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(transfer_repeats());
BENCHMARK_CAPTURE(transfer, to_phone, false)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(transfer_repeats());
BENCHMARK(round_trip)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  const double to_pc[2] = {median_of(figures.throughput[0][1]), median_of(figures.throughput[1][1])};
  const double to_phone[2] = {median_of(figures.throughput[0][0]), median_of(figures.throughput[1][0])};
  const double trip[2] = {median_of(figures.round_trip_us[0]), median_of(figures.round_trip_us[1])};
  std::printf("\nrelay path against direct TCP, taken in turn (%zu MiB each way %d times, %d round trips of %zu bytes "
              "each, medians)\n",
              transfer_bytes() >> 20, transfer_repeats(), round_trips(), echo_size);
  std::printf("  to the PC:    %8.1f MiB/s against %8.1f MiB/s  = %.2f x (goal >= 0.7)\n", to_pc[1], to_pc[0],
              ratio(to_pc[1], to_pc[0]));
  std::printf("  to the phone: %8.1f MiB/s against %8.1f MiB/s  = %.2f x (goal >= 0.7)\n", to_phone[1], to_phone[0],
              ratio(to_phone[1], to_phone[0]));
  std::printf("  round trip:   %8.1f us median against %8.1f us = %.2f x (goal <= 1.5)\n", trip[1], trip[0],
              ratio(trip[1], trip[0]));
  return 0;
}
