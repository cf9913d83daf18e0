// Cost of reading and writing typical phone messages, beside a plain Boost.JSON parse and
// serialize of the same texts, so the cost of the message rules shows as a ratio.

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <cstdlib>
#include <string>

#include "proto/message.hpp"

namespace {

using namespace orvane::proto;

const std::string mouse_move = R"({"type":"mouse_move","dx":-3,"dy":12})";
const std::string key = R"({"type":"key","usage":4,"modifiers":1,"action":"press"})";
const std::string welcome =
    R"({"type":"welcome","id":1,"proto":1,"pcId":"0b6f3c2e-8d1a-4f5b-9c7e-2a4d6e8f0a1b","name":"DESKTOP-7Q2K9LM",)"
    R"("os":"windows","features":["cursor_view","view_fit","input","open_app","power","wake"],)"
    R"("btAddress":"00:1A:7D:DA:71:13","macs":["AA:BB:CC:DD:EE:FF","00:11:22:33:44:55"]})";
const std::string view_state = R"({"type":"view_state","id":8,"state":"streaming"})";

Message must_decode(const std::string& text) {
  auto message = decode_message(text);
  if (!message) std::abort();
  return *message;
}

void decode(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    auto message = decode_message(text);
    benchmark::DoNotOptimize(message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void plain_parse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    boost::json::error_code ec;
    auto value = boost::json::parse(text, ec);
    benchmark::DoNotOptimize(value);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void encode(benchmark::State& state, const std::string& text) {
  const Message message = must_decode(text);
  for (auto _ : state) {
    auto written = encode_message(message);
    benchmark::DoNotOptimize(written);
  }
}

void plain_serialize(benchmark::State& state, const std::string& text) {
  const boost::json::value value = boost::json::parse(text);
  for (auto _ : state) {
    auto written = boost::json::serialize(value);
    benchmark::DoNotOptimize(written);
  }
}

}  // namespace

BENCHMARK_CAPTURE(decode, mouse_move, mouse_move);
BENCHMARK_CAPTURE(plain_parse, mouse_move, mouse_move);
BENCHMARK_CAPTURE(decode, key, key);
BENCHMARK_CAPTURE(plain_parse, key, key);
BENCHMARK_CAPTURE(decode, welcome, welcome);
BENCHMARK_CAPTURE(plain_parse, welcome, welcome);
BENCHMARK_CAPTURE(decode, view_state, view_state);
BENCHMARK_CAPTURE(plain_parse, view_state, view_state);

BENCHMARK_CAPTURE(encode, mouse_move, mouse_move);
BENCHMARK_CAPTURE(plain_serialize, mouse_move, mouse_move);
BENCHMARK_CAPTURE(encode, key, key);
BENCHMARK_CAPTURE(plain_serialize, key, key);
BENCHMARK_CAPTURE(encode, welcome, welcome);
BENCHMARK_CAPTURE(plain_serialize, welcome, welcome);
BENCHMARK_CAPTURE(encode, view_state, view_state);
BENCHMARK_CAPTURE(plain_serialize, view_state, view_state);
