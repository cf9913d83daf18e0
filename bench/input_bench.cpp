// The input path: how long a mouse_move takes from the moment the phone starts its WebSocket write
// to the moment the service's InputSink::move_mouse is entered, beside the round trip of a bare
// Beast TLS WebSocket echo server (same certificate, TLS configuration, TCP_NODELAY, message
// limit, no compression) in the same process and run.
//
// Both servers run on one two-thread io_context, as in the console host. The phone sends on an
// absolute schedule of one message per millisecond (send k at start + k ms); the echo client
// also waits for each echo before its next send. Each round is 1,000 echo sends, then 1,000
// moves; of 11 rounds the first warms up and is dropped. The sink stamps each move by its dx,
// a sequence number unique over the run, into a preallocated array of atomics.
//
// ORVANE_BENCH_SHORT=1 (the test command's run): one round of 100 of each, nothing dropped. The
// figures never fail the run; a run with more than 1 % late sends says it is invalid.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "bench_service.hpp"
#include "core/platform.hpp"
#include "core/service/service.hpp"
#include "proto/message.hpp"
#include "support/fake_pairing_ui.hpp"
#include "support/io_run.hpp"
#include "support/seed_phone.hpp"
#include "support/temp_folder.hpp"
#include "support/test_phone.hpp"
#include "support/test_phone_stream.hpp"
#include "support/tls_echo_server.hpp"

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
constexpr auto late_after = 200us;

bool short_mode() {
  const char* value = std::getenv("ORVANE_BENCH_SHORT");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

std::int64_t ns_since_epoch(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double percentile_us(std::vector<double> samples_ns, double fraction) {
  if (samples_ns.empty()) return 0;
  std::sort(samples_ns.begin(), samples_ns.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples_ns.size() - 1) + 0.5);
  return samples_ns[at] / 1000.0;
}

// Stamps the arrival of move n (its dx) without a lock or an allocation; everything else is
// dropped.
class StampingSink : public orvane::core::InputSink {
 public:
  explicit StampingSink(std::size_t count) : stamps_(new std::atomic<std::int64_t>[count]), count_(count) {
    for (std::size_t i = 0; i < count; ++i) stamps_[i].store(0, std::memory_order_relaxed);
  }

  void move_mouse(std::int32_t dx, std::int32_t) override {
    const std::int64_t now = ns_since_epoch(Clock::now());
    if (dx >= 0 && static_cast<std::size_t>(dx) < count_) stamps_[dx].store(now, std::memory_order_release);
  }
  void press_mouse_button(proto::PointerButton, proto::KeyAction) override {}
  void scroll_mouse(std::int32_t) override {}
  void press_key(std::uint16_t, std::uint8_t, proto::KeyAction) override {}
  void press_media_key(std::uint16_t, proto::KeyAction) override {}
  void type_text(std::string_view) override {}
  void open_url(std::string_view) override {}
  bool can_open_apps() override { return false; }

  // 0 while move n has not arrived.
  std::int64_t stamp(std::size_t n) const { return stamps_[n].load(std::memory_order_acquire); }

 private:
  std::unique_ptr<std::atomic<std::int64_t>[]> stamps_;
  std::size_t count_;
};

using orvane::bench::RunningService;

struct Servers {
  explicit Servers(std::size_t moves) : sink(std::make_shared<StampingSink>(moves)) {
    echo = orvane::bench::start_echo_beside(io.executor(), service, error);
  }
  ~Servers() {
    if (echo) echo->stop();
    orvane::test::unset_env(orvane::test::protection_key_variable);
  }

  std::shared_ptr<StampingSink> sink;
  orvane::test::TempFolder temp;
  orvane::test::RunningIo io{2};
  // The stamping sink as the service's InputSink.
  RunningService service{io.executor(), temp.path(),
                         [this](orvane::core::ServiceConfig& config) { config.input_sink = sink; }};
  std::unique_ptr<orvane::test::TlsEchoServer> echo;
  std::string error;
};

std::string move_text(std::uint32_t n) { return R"({"type":"mouse_move","dx":)" + std::to_string(n) + R"(,"dy":0})"; }

struct RoundResult {
  std::vector<double> echo_ns;
  // Write start of each move sent, by sequence number.
  std::vector<std::pair<std::uint32_t, Clock::time_point>> moves;
  std::size_t late = 0;
  std::string error;
};

// Sends `count` texts on the schedule start + k ms; `echo` waits for each one to come back.
asio::awaitable<RoundResult> scheduled_sends(PhoneWebSocket& ws, bool echo, std::uint32_t first, std::size_t count) {
  RoundResult out;
  asio::steady_timer timer(co_await asio::this_coro::executor);
  beast::flat_buffer buffer;
  ws.text(true);
  const auto start = Clock::now() + 1ms;
  for (std::size_t k = 0; k < count; ++k) {
    const auto due = start + std::chrono::milliseconds(k);
    timer.expires_at(due);
    (void)co_await timer.async_wait(use_tuple);
    const auto n = static_cast<std::uint32_t>(first + k);
    const std::string text = move_text(n);
    const auto write_start = Clock::now();
    if (write_start - due > late_after) ++out.late;
    auto [written, w] = co_await ws.async_write(asio::buffer(text), use_tuple);
    if (written) {
      out.error = "write: " + written.message();
      co_return out;
    }
    if (!echo) {
      out.moves.emplace_back(n, write_start);
      continue;
    }
    auto [read, r] = co_await ws.async_read(buffer, use_tuple);
    const auto back = Clock::now();
    if (read) {
      out.error = "read: " + read.message();
      co_return out;
    }
    buffer.consume(buffer.size());
    out.echo_ns.push_back(static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(back - write_start).count()));
  }
  co_return out;
}

std::optional<RoundResult> run_round(TestPhone& phone, bool echo, std::uint32_t first, std::size_t count) {
  const auto bound = std::chrono::milliseconds(count) + 10s;
  return orvane::test::run_on_phone<RoundResult>(
      phone, [=](PhoneWebSocket& ws) { return scheduled_sends(ws, echo, first, count); },
      std::chrono::duration_cast<std::chrono::milliseconds>(bound));
}

void BM_InputPath(benchmark::State& state) {
  const bool quick = short_mode();
  const int rounds = quick ? 1 : 11;
  const int dropped = quick ? 0 : 1;
  const std::size_t per_round = quick ? 100 : 1000;
  const std::size_t moves_total = per_round * static_cast<std::size_t>(rounds) + 1;

  for (auto _ : state) {
    Servers s(moves_total);
    if (!s.error.empty()) {
      state.SkipWithError(s.error.c_str());
      return;
    }
    auto echo_phone = TestPhone::connect(orvane::test::phone_to(s.echo->port(), s.service.fingerprint()));
    if (!echo_phone) {
      state.SkipWithError(("echo: " + echo_phone.error()).c_str());
      return;
    }
    auto input_phone = TestPhone::connect(orvane::test::phone_to(s.service.port(), s.service.fingerprint()));
    if (!input_phone) {
      state.SkipWithError(("service: " + input_phone.error()).c_str());
      return;
    }
    if (auto welcome = input_phone->hello(s.service.phone(), 1, 5000ms); !welcome) {
      state.SkipWithError(("service: " + welcome.error()).c_str());
      return;
    }
    // The notices that follow the welcome; after them the service sends nothing on its own.
    if (!input_phone->expect<proto::Relay>(5000ms) || !input_phone->expect<proto::Rdp>(5000ms)) {
      state.SkipWithError("service: no relay and rdp notices after the welcome");
      return;
    }

    std::vector<double> echo_ns, input_ns;
    std::size_t late = 0, sends = 0, lost = 0;
    std::vector<std::pair<std::uint32_t, Clock::time_point>> counted_moves;
    std::uint32_t next = 1;
    for (int round = 0; round < rounds; ++round) {
      auto echoed = run_round(*echo_phone, true, 0, per_round);
      auto moved = run_round(*input_phone, false, next, per_round);
      next += static_cast<std::uint32_t>(per_round);
      if (!echoed || !moved || !echoed->error.empty() || !moved->error.empty()) {
        const std::string why = !echoed ? "echo round timed out"
                                : !moved ? "input round timed out"
                                : !echoed->error.empty() ? "echo " + echoed->error
                                                         : "input " + moved->error;
        state.SkipWithError(why.c_str());
        return;
      }
      if (round < dropped) continue;
      echo_ns.insert(echo_ns.end(), echoed->echo_ns.begin(), echoed->echo_ns.end());
      late += echoed->late + moved->late;
      sends += 2 * per_round;
      counted_moves.insert(counted_moves.end(), moved->moves.begin(), moved->moves.end());
    }

    // The last moves may still be on their way.
    const auto wait_end = Clock::now() + 2s;
    for (const auto& [n, started] : counted_moves) {
      while (s.sink->stamp(n) == 0 && Clock::now() < wait_end) std::this_thread::sleep_for(1ms);
      const std::int64_t stamp = s.sink->stamp(n);
      if (stamp == 0) {
        ++lost;
        continue;
      }
      input_ns.push_back(static_cast<double>(stamp - ns_since_epoch(started)));
    }

    const double echo_p50 = percentile_us(echo_ns, 0.5);
    const double input_p50 = percentile_us(input_ns, 0.5);
    state.counters["echo_p50_us"] = echo_p50;
    state.counters["echo_p99_us"] = percentile_us(echo_ns, 0.99);
    state.counters["input_p50_us"] = input_p50;
    state.counters["input_p90_us"] = percentile_us(input_ns, 0.9);
    state.counters["input_p99_us"] = percentile_us(input_ns, 0.99);
    state.counters["input_p999_us"] = percentile_us(input_ns, 0.999);
    state.counters["input_max_us"] = input_ns.empty() ? 0 : *std::max_element(input_ns.begin(), input_ns.end()) / 1000.0;
    state.counters["ratio_p50"] = echo_p50 > 0 ? input_p50 / echo_p50 : 0;
    state.counters["late"] = static_cast<double>(late);
    state.counters["lost"] = static_cast<double>(lost);
    state.counters["samples"] = static_cast<double>(input_ns.size());

    std::string label = "goal ratio_p50 <= 1.5, input p99 < 1000 us";
    if (sends > 0 && static_cast<double>(late) > 0.01 * static_cast<double>(sends)) {
      label = "INVALID RUN: " + std::to_string(late) + " of " + std::to_string(sends) +
              " sends started over 200 us late (more than 1 %); " + label;
      std::cerr << "input_bench: invalid run: " << late << " of " << sends << " sends were late\n";
    }
    if (lost > 0) {
      label = std::to_string(lost) + " moves never reached the sink; " + label;
      std::cerr << "input_bench: " << lost << " moves never reached the sink\n";
    }
    state.SetLabel(label);
  }
}

BENCHMARK(BM_InputPath)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace
