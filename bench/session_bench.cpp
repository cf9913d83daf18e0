// The phone session's cost beside a bare Beast TLS WebSocket echo server that uses the same
// certificate and TLS configuration, in one run:
//   connect   TCP connect + TLS + WebSocket handshakes (+ hello -> welcome for the service);
//   ping      one text round trip: ping -> pong through the session, the same text echoed bare;
//   memory    the service's resident memory idle, with one phone welcomed and with the
//             pre-authentication connections the admission allows held open (read in a child
//             process that runs the service alone, so the phones' own memory does not count).
// Both servers run on one two-thread io_context, as in the console host; the test phone runs on
// its own thread and times each round there. ORVANE_BENCH_SHORT=1 runs a few rounds only (the
// test command's run). The figures never fail the run; a service that does not welcome the
// phone yet is reported and its half skipped.

#include <benchmark/benchmark.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "bench_service.hpp"
#include "core/service/service.hpp"
#include "proto/codes.hpp"
#include "proto/message.hpp"
#include "support/fake_pairing_ui.hpp"
#include "support/free_ports.hpp"
#include "support/io_run.hpp"
#include "support/seed_phone.hpp"
#include "support/temp_folder.hpp"
#include "support/test_phone.hpp"
#include "support/test_phone_stream.hpp"
#include "support/tls_echo_server.hpp"

extern char** environ;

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

bool short_mode() {
  const char* value = std::getenv("ORVANE_BENCH_SHORT");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

double percentile_us(std::vector<double> samples_ns, double fraction) {
  if (samples_ns.empty()) return 0;
  std::sort(samples_ns.begin(), samples_ns.end());
  const auto at = static_cast<std::size_t>(fraction * static_cast<double>(samples_ns.size() - 1) + 0.5);
  return samples_ns[at] / 1000.0;
}

double ns_of(Clock::duration d) { return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count()); }

// The process's resident set in kB, from /proc/self/status.
long rss_kb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

using orvane::bench::RunningService;

// The service and, beside it on the same runtime, the bare echo server with the service's
// certificate and key.
struct Servers {
  orvane::test::TempFolder temp;
  orvane::test::RunningIo io{2};
  RunningService service{io.executor(), temp.path()};
  std::unique_ptr<orvane::test::TlsEchoServer> echo;
  std::string error;

  Servers() {
    echo = orvane::bench::start_echo_beside(io.executor(), service, error);
  }
  ~Servers() { orvane::test::unset_env(orvane::test::protection_key_variable); }
};

// Writes `text` and reads until a text satisfying `done` arrives (every text when null); the time
// from the write's start to the end of that read.
asio::awaitable<std::expected<Clock::duration, std::string>> round_trip(PhoneWebSocket& ws, const std::string& text,
                                                                        bool (*done)(std::string_view reply,
                                                                                     std::string_view sent)) {
  beast::flat_buffer buffer;
  ws.text(true);
  const auto start = Clock::now();
  auto [written, n] = co_await ws.async_write(asio::buffer(text), use_tuple);
  if (written) co_return std::unexpected("write: " + written.message());
  for (;;) {
    auto [read, m] = co_await ws.async_read(buffer, use_tuple);
    if (read) co_return std::unexpected("read: " + read.message());
    const std::string reply = beast::buffers_to_string(buffer.data());
    buffer.consume(buffer.size());
    if (done == nullptr || done(reply, text)) co_return Clock::now() - start;
  }
}

bool is_welcome(std::string_view reply, std::string_view) {
  auto message = proto::decode_message(reply);
  return message && std::holds_alternative<proto::Welcome>(*message);
}

// The pong of the ping just sent; the service's other notices (relay, rdp) are skipped.
bool is_pong_for(std::string_view reply, std::string_view sent) {
  auto ping = proto::decode_message(sent);
  auto pong = proto::decode_message(reply);
  return ping && pong && std::holds_alternative<proto::Pong>(*pong) &&
         std::get<proto::Pong>(*pong).id == std::get<proto::Ping>(*ping).id;
}

std::expected<TestPhone, std::string> connect_phone(std::uint16_t port, const Fingerprint& fingerprint) {
  return TestPhone::connect(orvane::test::phone_to(port, fingerprint));
}

// Connect and handshakes against the bare server, timed on the phone's thread.
std::expected<double, std::string> bare_connect(Servers& s) {
  auto phone = connect_phone(s.echo->port(), s.service.fingerprint());
  if (!phone) return std::unexpected("bare server: " + phone.error());
  return ns_of(phone->handshake_time());
}

// Connect, handshakes and hello -> welcome against the service.
std::expected<double, std::string> service_connect(Servers& s) {
  auto phone = connect_phone(s.service.port(), s.service.fingerprint());
  if (!phone) return std::unexpected("service: " + phone.error());
  const auto& creds = s.service.phone();
  const std::string hello = proto::encode_message(proto::Hello{1, 1, creds.device_id, creds.token_text()});
  auto welcome = orvane::test::run_on_phone<std::expected<Clock::duration, std::string>>(
      *phone, [&](PhoneWebSocket& ws) { return round_trip(ws, hello, is_welcome); }, 5000ms);
  if (!welcome) return std::unexpected(std::string("service: no welcome within 5 s"));
  if (!*welcome) return std::unexpected("service: no welcome: " + welcome->error());
  return ns_of(phone->handshake_time() + **welcome);
}

// `count` ping texts, each timed from its write to the matching reply.
std::expected<std::vector<double>, std::string> ping_rounds(TestPhone& phone, std::uint64_t& next_id, int count,
                                                            bool (*done)(std::string_view, std::string_view)) {
  std::vector<double> samples;
  samples.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string text = proto::encode_message(proto::Ping{next_id++});
    auto rt = orvane::test::run_on_phone<std::expected<Clock::duration, std::string>>(
        phone, [&](PhoneWebSocket& ws) { return round_trip(ws, text, done); }, 5000ms);
    if (!rt) return std::unexpected(std::string("no answer within 5 s"));
    if (!*rt) return std::unexpected(rt->error());
    samples.push_back(ns_of(**rt));
  }
  return samples;
}

void report_skip(benchmark::State& state, const std::string& why) {
  state.SetLabel("service half skipped: " + why);
  std::cerr << "session_bench: service half skipped: " << why << '\n';
}

void BM_ConnectToWelcome(benchmark::State& state) {
  for (auto _ : state) {
    Servers s;
    if (!s.error.empty()) {
      state.SkipWithError(s.error.c_str());
      return;
    }
    const int rounds = short_mode() ? 5 : 200;
    std::vector<double> bare, service;
    std::string skipped;
    // One of each first, not counted: warms up both servers and finds out whether the session
    // welcomes the phone at all.
    if (auto warm = bare_connect(s); !warm) {
      state.SkipWithError(warm.error().c_str());
      return;
    }
    if (auto warm = service_connect(s); !warm) skipped = warm.error();
    for (int i = 0; i < rounds; ++i) {
      auto b = bare_connect(s);
      if (!b) {
        state.SkipWithError(b.error().c_str());
        return;
      }
      bare.push_back(*b);
      if (!skipped.empty()) continue;
      auto v = service_connect(s);
      if (!v) {
        skipped = v.error();
        continue;
      }
      service.push_back(*v);
    }
    state.counters["bare_p50_us"] = percentile_us(bare, 0.5);
    state.counters["bare_p90_us"] = percentile_us(bare, 0.9);
    if (!skipped.empty()) {
      report_skip(state, skipped);
      continue;
    }
    state.counters["welcome_p50_us"] = percentile_us(service, 0.5);
    state.counters["welcome_p90_us"] = percentile_us(service, 0.9);
    state.counters["ratio_p50"] = percentile_us(service, 0.5) / percentile_us(bare, 0.5);
    state.SetLabel("goal ratio_p50 <= 1.3");
  }
}

void BM_PingRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    Servers s;
    if (!s.error.empty()) {
      state.SkipWithError(s.error.c_str());
      return;
    }
    auto echo_phone = connect_phone(s.echo->port(), s.service.fingerprint());
    if (!echo_phone) {
      state.SkipWithError(echo_phone.error().c_str());
      return;
    }
    std::string skipped;
    std::optional<TestPhone> service_phone;
    if (auto phone = connect_phone(s.service.port(), s.service.fingerprint()); !phone) {
      skipped = "service: " + phone.error();
    } else if (auto welcome = phone->hello(s.service.phone(), 1, 5000ms); !welcome) {
      skipped = "service: " + welcome.error();
    } else {
      service_phone.emplace(std::move(*phone));
    }

    const int blocks = short_mode() ? 1 : 10;
    const int per_block = short_mode() ? 100 : 1000;
    std::uint64_t echo_id = 1, ping_id = 2;
    std::vector<double> echo, ping;
    // Warm-up, not counted; it also reads the service's notices that follow the welcome.
    auto warm = ping_rounds(*echo_phone, echo_id, 50, nullptr);
    if (!warm) {
      state.SkipWithError(("bare server: " + warm.error()).c_str());
      return;
    }
    if (service_phone) {
      if (auto w = ping_rounds(*service_phone, ping_id, 50, is_pong_for); !w) skipped = "service: " + w.error();
    }
    for (int b = 0; b < blocks; ++b) {
      auto e = ping_rounds(*echo_phone, echo_id, per_block, nullptr);
      if (!e) {
        state.SkipWithError(("bare server: " + e.error()).c_str());
        return;
      }
      echo.insert(echo.end(), e->begin(), e->end());
      if (!skipped.empty() || !service_phone) continue;
      auto p = ping_rounds(*service_phone, ping_id, per_block, is_pong_for);
      if (!p) {
        skipped = "service: " + p.error();
        continue;
      }
      ping.insert(ping.end(), p->begin(), p->end());
    }
    state.counters["echo_p50_us"] = percentile_us(echo, 0.5);
    state.counters["echo_p99_us"] = percentile_us(echo, 0.99);
    if (!skipped.empty()) {
      report_skip(state, skipped);
      continue;
    }
    state.counters["pong_p50_us"] = percentile_us(ping, 0.5);
    state.counters["pong_p99_us"] = percentile_us(ping, 0.99);
    state.counters["ratio_p50"] = percentile_us(ping, 0.5) / percentile_us(echo, 0.5);
    state.SetLabel("goal ratio_p50 <= 1.5");
  }
}

// --- Memory: the service alone in a child process ---

std::string hex_of(const Fingerprint& fp) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : fp) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0x0F]);
  }
  return out;
}

std::optional<Fingerprint> fingerprint_of_hex(std::string_view text) {
  Fingerprint out{};
  if (text.size() != 64) return std::nullopt;
  for (std::size_t i = 0; i < 32; ++i) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

constexpr char child_flag[] = "--service-child";

// The child: starts the service, says "ready <port> <fingerprint> <deviceId> <token>", then
// answers each "rss" line with its resident set in kB until "quit" or the end of its input.
int service_child() {
  orvane::test::TempFolder temp;
  orvane::test::RunningIo io(2);
  int status = 0;
  {
    RunningService service(io.executor(), temp.path());
    if (!service.error().empty()) {
      std::printf("error %s\n", service.error().c_str());
      std::fflush(stdout);
      status = 1;
    } else {
      std::printf("ready %u %s %s %s\n", service.port(), hex_of(service.fingerprint()).c_str(),
                  service.phone().device_id.c_str(), service.phone().token_text().c_str());
      std::fflush(stdout);
      char line[64];
      while (std::fgets(line, sizeof line, stdin) != nullptr) {
        if (std::string_view(line).starts_with("quit")) break;
        std::printf("%ld\n", rss_kb());
        std::fflush(stdout);
      }
    }
  }
  return status;
}

// The parent's end of the child.
class ServiceChild {
 public:
  ServiceChild() {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) {
      error_ = "pipe failed";
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string self = fs::read_symlink("/proc/self/exe").string();
    char* argv[] = {self.data(), const_cast<char*>(child_flag), nullptr};
    const int spawned = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(to_child[0]);
    ::close(from_child[1]);
    to_ = ::fdopen(to_child[1], "w");
    from_ = ::fdopen(from_child[0], "r");
    if (spawned != 0) {
      pid_ = -1;
      error_ = "spawn failed";
      return;
    }
    const std::string ready = read_line();
    char port_text[16] = {}, fp_text[80] = {}, id_text[80] = {}, token_text[80] = {};
    if (std::sscanf(ready.c_str(), "ready %15s %79s %79s %79s", port_text, fp_text, id_text, token_text) != 4) {
      error_ = "child: " + (ready.empty() ? std::string("no answer") : ready);
      return;
    }
    port_ = static_cast<std::uint16_t>(std::strtoul(port_text, nullptr, 10));
    auto fp = fingerprint_of_hex(fp_text);
    auto token = proto::decode_b64url_32(token_text);
    if (!fp || !token) {
      error_ = "child: bad ready line " + ready;
      return;
    }
    fingerprint_ = *fp;
    phone_ = PhoneCredentials{id_text, *token};
  }

  ~ServiceChild() {
    if (to_) {
      std::fputs("quit\n", to_);
      std::fclose(to_);
    }
    if (from_) std::fclose(from_);
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }

  long rss() {
    std::fputs("rss\n", to_);
    std::fflush(to_);
    return std::strtol(read_line().c_str(), nullptr, 10);
  }

  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  const Fingerprint& fingerprint() const { return fingerprint_; }
  const PhoneCredentials& phone() const { return phone_; }

 private:
  std::string read_line() {
    char line[512];
    if (from_ == nullptr || std::fgets(line, sizeof line, from_) == nullptr) return {};
    std::string out(line);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  pid_t pid_ = -1;
  std::FILE* to_ = nullptr;
  std::FILE* from_ = nullptr;
  std::string error_;
  std::uint16_t port_ = 0;
  Fingerprint fingerprint_{};
  PhoneCredentials phone_;
};

void BM_ServiceMemory(benchmark::State& state) {
  for (auto _ : state) {
    ServiceChild child;
    if (!child.error().empty()) {
      state.SkipWithError(child.error().c_str());
      return;
    }
    const long idle = child.rss();
    state.counters["rss_idle_kB"] = static_cast<double>(idle);

    auto phone = connect_phone(child.port(), child.fingerprint());
    std::string skipped;
    if (!phone) {
      skipped = phone.error();
    } else if (auto welcome = phone->hello(child.phone(), 1, 5000ms); !welcome) {
      skipped = welcome.error();
    }
    if (!skipped.empty()) {
      report_skip(state, skipped);
      continue;
    }
    const long one = child.rss();
    state.counters["rss_one_phone_kB"] = static_cast<double>(one);

    // The admission allows 16 waiting connections, 4 per address: from 127.0.0.2 to .5.
    std::vector<TestPhone> waiting;
    for (int i = 0; i < 16 && skipped.empty(); ++i) {
      auto options = orvane::test::phone_to(child.port(), child.fingerprint());
      options.source = asio::ip::make_address("127.0.0." + std::to_string(2 + i / 4));
      auto held = TestPhone::connect(options);
      if (!held) {
        skipped = "waiting connection " + std::to_string(i + 1) + ": " + held.error();
      } else {
        waiting.push_back(std::move(*held));
      }
    }
    if (!skipped.empty()) {
      report_skip(state, skipped);
      continue;
    }
    const long sixteen = child.rss();
    state.counters["rss_16_waiting_kB"] = static_cast<double>(sixteen);
    state.counters["one_phone_delta_kB"] = static_cast<double>(one - idle);
    state.counters["per_waiting_kB"] = static_cast<double>(sixteen - one) / 16.0;
    state.SetLabel("goal idle < 15 MB, < 1 MB per connection");
  }
}

BENCHMARK(BM_ConnectToWelcome)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PingRoundTrip)->Iterations(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ServiceMemory)->Iterations(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == child_flag) return service_child();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
