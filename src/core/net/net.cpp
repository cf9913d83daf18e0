#include "core/net/net.hpp"

#include <algorithm>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "core/log/log.hpp"
#include "proto/ipv4.hpp"

namespace orvane::core {
namespace {

// Private, loopback (127/8) or link-local (169.254/16).
bool is_lan_ipv4(const boost::asio::ip::address_v4::bytes_type& b) {
  return proto::is_private_ipv4({b[0], b[1], b[2], b[3]}) || b[0] == 127 || (b[0] == 169 && b[1] == 254);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

boost::asio::ip::address_v4 to_asio(const Ipv4Address& address) {
  return boost::asio::ip::address_v4{boost::asio::ip::address_v4::bytes_type{address[0], address[1], address[2],
                                                                              address[3]}};
}

}  // namespace

bool is_lan_address(const boost::asio::ip::address& address) {
  if (address.is_v4()) return is_lan_ipv4(address.to_v4().to_bytes());
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return is_lan_ipv4(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_bytes());
  if (v6.is_loopback()) return true;
  const auto b = v6.to_bytes();
  return (b[0] & 0xFE) == 0xFC || (b[0] == 0xFE && (b[1] & 0xC0) == 0x80);
}

namespace detail {
void log_nodelay_failure(const std::error_code& error) {
  log::debug(log::target::net, "TCP_NODELAY 설정 실패: " + error.message());
}
}  // namespace detail

std::array<std::string, 6> format_mac_bytes(const MacAddress& mac) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::array<std::string, 6> groups;
  for (std::size_t i = 0; i < mac.size(); ++i) groups[i] = {digits[mac[i] >> 4], digits[mac[i] & 0x0F]};
  return groups;
}

std::string format_mac(const MacAddress& mac) {
  const auto groups = format_mac_bytes(mac);
  std::string text;
  text.reserve(17);
  for (const auto& group : groups) {
    if (!text.empty()) text += ':';
    text += group;
  }
  return text;
}

std::vector<std::string> lan_macs(std::span<const AdapterInfo> adapters) {
  std::vector<std::string> macs;
  for (const auto& adapter : adapters) {
    if (adapter.is_virtual != 0 || !proto::is_private_ipv4(adapter.ipv4)) continue;
    auto text = format_mac(adapter.mac);
    if (std::find(macs.begin(), macs.end(), text) == macs.end()) macs.push_back(std::move(text));
  }
  return macs;
}

std::optional<MacAddress> parse_mac(std::string_view text) {
  const char separator = text.find(':') != std::string_view::npos ? ':' : '-';
  // Exactly "XX?XX?XX?XX?XX?XX": 17 characters with the separator at every third place.
  if (text.size() != 17) return std::nullopt;
  MacAddress mac{};
  for (std::size_t i = 0; i < mac.size(); ++i) {
    const std::size_t at = i * 3;
    if (i > 0 && text[at - 1] != separator) return std::nullopt;
    const int high = hex_value(text[at]);
    const int low = hex_value(text[at + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    mac[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  if ((mac[0] & 0x01) != 0) return std::nullopt;
  if (std::all_of(mac.begin(), mac.end(), [](std::uint8_t b) { return b == 0; })) return std::nullopt;
  return mac;
}

std::array<std::uint8_t, magic_packet_size> magic_packet(const MacAddress& mac) {
  std::array<std::uint8_t, magic_packet_size> packet{};
  std::fill_n(packet.begin(), 6, std::uint8_t{0xFF});
  for (std::size_t copy = 0; copy < 16; ++copy) std::copy(mac.begin(), mac.end(), packet.begin() + 6 + copy * 6);
  return packet;
}

std::uint32_t send_wake_on_lan(NetworkInfo& network, const MacAddress& mac) {
  const auto packet = magic_packet(mac);
  std::uint32_t used = 0;
  for (const auto& adapter : network.list_network_adapters()) {
    if (adapter.is_virtual != 0 || !proto::is_private_ipv4(adapter.ipv4)) continue;
    if (adapter.prefix_length < 1 || adapter.prefix_length > 30) continue;
    const std::uint32_t host_mask = 0xFFFFFFFFu >> adapter.prefix_length;
    Ipv4Endpoint destination{adapter.ipv4, wake_on_lan_port};
    for (std::size_t i = 0; i < 4; ++i) {
      destination.address[i] |= static_cast<std::uint8_t>(host_mask >> (24 - 8 * i));
    }
    bool sent = false;
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (network.send_datagram(adapter.ipv4, destination, packet)) sent = true;
    }
    if (sent) ++used;
  }
  return used;
}

std::uint32_t run_wake_on_lan(std::shared_ptr<NetworkInfo> network, MacAddress mac) {
  if (!network) return 0;
  return send_wake_on_lan(*network, mac);
}

std::expected<void, std::error_code> send_udp_from(const Ipv4Address& local, const Ipv4Endpoint& destination,
                                                   std::span<const std::uint8_t> bytes) {
  namespace ip = boost::asio::ip;
  boost::asio::io_context context;
  ip::udp::socket socket{context};
  boost::system::error_code error;
  // The socket closes itself on every path when it goes out of scope.
  if (socket.open(ip::udp::v4(), error); error) return std::unexpected(std::error_code{error});
  if (socket.bind(ip::udp::endpoint{to_asio(local), 0}, error); error) return std::unexpected(std::error_code{error});
  if (socket.set_option(boost::asio::socket_base::broadcast(true), error); error) {
    return std::unexpected(std::error_code{error});
  }
  socket.send_to(boost::asio::buffer(bytes.data(), bytes.size()),
                 ip::udp::endpoint{to_asio(destination.address), destination.port}, 0, error);
  if (error) return std::unexpected(std::error_code{error});
  return {};
}

}  // namespace orvane::core
