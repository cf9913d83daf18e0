#include "core/relay/relay_address.hpp"

#include <charconv>

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>

namespace orvane::core {
namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::expected<RelayAddress, RelayError> parse_relay_address(std::string_view address) {
  auto parsed = boost::urls::parse_uri(address);
  if (!parsed) return std::unexpected(relay_error::BadAddress{parsed.error().message()});
  const boost::urls::url_view url = *parsed;

  RelayAddress out;
  out.host = std::string(url.encoded_host());
  if (!url.has_authority() || out.host.empty()) return std::unexpected(relay_error::BadAddress{"호스트 없음"});

  std::uint16_t default_port = 0;
  if (url.scheme_id() == boost::urls::scheme::wss) {
    out.tls = true;
    default_port = 443;
  } else if (url.scheme_id() == boost::urls::scheme::ws) {
    if (out.host != "127.0.0.1" && out.host != "localhost" && out.host != "[::1]") {
      return std::unexpected(relay_error::BadAddress{format_plain_ws_error(out.host)});
    }
    default_port = 80;
  } else {
    return std::unexpected(relay_error::BadAddress{"모르는 방식: " + std::string(url.scheme())});
  }

  out.port = default_port;
  if (url.has_port() && !url.port().empty()) {
    const std::string_view text = url.port();
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc{} || end != text.data() + text.size()) {
      return std::unexpected(relay_error::BadAddress{"invalid port number"});
    }
    out.port = port;
  }

  const auto type = url.host_type();
  out.host_is_ip = type == boost::urls::host_type::ipv4 || type == boost::urls::host_type::ipv6;
  out.lookup_host = out.host_is_ip ? std::string(url.host_address()) : out.host;
  out.host_header = std::string(url.encoded_host_and_port());
  out.target = std::string(url.encoded_target());
  if (out.target.empty() || out.target.front() != '/') out.target = "/" + out.target;
  return out;
}

bool is_tls_server_name(std::string_view host) {
  boost::system::error_code ec;
  (void)boost::asio::ip::make_address(std::string(host), ec);
  if (!ec) return true;
  if (host.empty() || host.size() > 253) return false;
  if (host.back() == '.') host.remove_suffix(1);
  std::size_t label = 0;
  for (char c : host) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    if (!is_label_char(c) || ++label > 63) return false;
  }
  return label > 0;
}

std::string registration_address(std::string_view url) { return std::string(url) + "/pc"; }

std::string forward_address(std::string_view url, std::string_view session_name) {
  return std::string(url) + "/pc/session/" + std::string(session_name);
}

}  // namespace orvane::core
