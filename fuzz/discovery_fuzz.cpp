// Feeds arbitrary datagrams from a table of senders to the discovery responder's decision. It
// answers exactly a good `discover` (proto 1, a nonce of at most 64 bytes, UTF-8 text) from the
// local network, and the answer is the announce of that nonce; everything else gets nothing.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/ip/address.hpp>

#include "core/discovery/discovery.hpp"
#include "proto/message.hpp"
#include "proto/utf8.hpp"

namespace {

struct Sender {
  const char* address;
  bool lan;
};

// Chosen by the first byte of the input.
constexpr std::array<Sender, 16> senders = {{
    {"127.0.0.1", true},      {"192.168.1.5", true},      {"10.200.0.1", true},     {"172.31.255.254", true},
    {"169.254.1.1", true},    {"fe80::1", true},          {"fd12::1", true},        {"::1", true},
    {"::ffff:192.168.0.9", true}, {"8.8.8.8", false},     {"172.32.0.1", false},    {"192.169.0.1", false},
    {"2001:db8::1", false},   {"::ffff:1.2.3.4", false},  {"100.64.0.1", false},    {"0.0.0.0", false},
}};

void fail(const char* what, std::string_view datagram) {
  std::fprintf(stderr, "%s: %.*s\n", what, static_cast<int>(datagram.size()), datagram.data());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane;
  if (size == 0) return 0;
  const Sender& sender = senders[data[0] % senders.size()];
  const std::string_view datagram(reinterpret_cast<const char*>(data + 1), size - 1);
  // The responder never hands over more than one receive buffer.
  if (datagram.size() > core::discovery_datagram_max) return 0;

  const core::AnnounceInfo info{"8c1e2f4a-0000-4000-8000-000000000001", "거실 PC", 47811, proto::OsKind::Windows};
  const auto reply = core::discovery_reply(datagram, boost::asio::ip::make_address(sender.address), info);

  bool answerable = sender.lan && proto::is_valid_utf8(datagram);
  proto::Discover discover;
  if (answerable) {
    auto decoded = proto::decode_message(datagram);
    const auto* d = decoded ? std::get_if<proto::Discover>(&*decoded) : nullptr;
    answerable = d != nullptr && d->proto == 1 && d->nonce.size() <= core::discovery_nonce_max;
    if (answerable) discover = *d;
  }
  if (!answerable) {
    if (reply) fail("answered what it must ignore", datagram);
    return 0;
  }
  // A nonce of at most 64 bytes keeps the answer well inside one datagram.
  if (!reply) fail("ignored a good discover", datagram);
  if (reply->size() > core::discovery_datagram_max) fail("answer longer than a datagram", datagram);
  const auto read_back = proto::decode_message(*reply);
  const auto* announce = read_back ? std::get_if<proto::Announce>(&*read_back) : nullptr;
  const proto::Announce expected{1, discover.nonce, info.pc_id, info.name, info.os, info.port};
  if (announce == nullptr || *announce != expected) fail("the answer is not the announce of the nonce", datagram);
  return 0;
}
