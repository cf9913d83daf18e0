#include "proto/pair_link.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "proto/codes.hpp"
#include "proto/utf8.hpp"

namespace orvane::proto {
namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A number 0..255 of one to three digits, without a leading zero when it has more than one.
std::optional<std::uint8_t> parse_octet(std::string_view text) {
  if (text.empty() || text.size() > 3) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

std::optional<Ipv4Address> parse_dotted_decimal(std::string_view text) {
  Ipv4Address address{};
  for (std::size_t i = 0; i < address.size(); ++i) {
    const std::size_t dot = text.find('.');
    const bool last = i + 1 == address.size();
    if (last != (dot == std::string_view::npos)) return std::nullopt;
    auto octet = parse_octet(text.substr(0, dot));
    if (!octet) return std::nullopt;
    address[i] = *octet;
    text = last ? std::string_view{} : text.substr(dot + 1);
  }
  return address;
}

// ASCII digits only (leading zeros allowed), 1..65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty()) return std::nullopt;
  unsigned long value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned long>(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decodes (a "+" stays a "+"), then keeps the first 32 code points that are not
// control characters.
std::optional<std::string> decode_name(std::string_view value) {
  std::string bytes;
  bytes.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '%') {
      bytes.push_back(value[i]);
      continue;
    }
    if (value.size() - i < 3) return std::nullopt;
    const int high = hex_value(value[i + 1]);
    const int low = hex_value(value[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<char>(high * 16 + low));
    i += 2;
  }
  if (!is_valid_utf8(bytes)) return std::nullopt;
  std::string name;
  std::size_t kept = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    const CodePoint point = *decode_utf8(bytes, at);
    if (kept < pair_link_max_name_chars && !is_control(point.value)) {
      name.append(bytes, at, point.length);
      ++kept;
    }
    at += point.length;
  }
  return name;
}

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void append_dotted_decimal(std::string& out, const Ipv4Address& address) {
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(address[i]);
  }
}

}  // namespace

std::string_view to_string(PairLinkError error) {
  switch (error) {
    case PairLinkError::NotUtf8: return "not UTF-8";
    case PairLinkError::BadPrefix: return "not a pairing link";
    case PairLinkError::FieldWithoutValue: return "query field without '='";
    case PairLinkError::BadHost: return "malformed host";
    case PairLinkError::PublicHost: return "host not on a private network";
    case PairLinkError::HostCount: return "not 1 to 4 hosts";
    case PairLinkError::BadPort: return "missing or bad port";
    case PairLinkError::BadFingerprint: return "missing or bad certificate fingerprint";
    case PairLinkError::BadKey: return "missing or bad one-time key";
    case PairLinkError::BadName: return "malformed name";
    case PairLinkError::BadVersion: return "missing or unsupported version";
  }
  return "malformed pairing link";
}

std::string build_pair_link(const PairLink& link) {
  std::string out(pair_link_prefix);
  out += "v=1";
  const std::size_t hosts = std::min(link.hosts.size(), pair_link_max_hosts);
  for (std::size_t i = 0; i < hosts; ++i) {
    out += "&h=";
    append_dotted_decimal(out, link.hosts[i]);
  }
  out += "&p=";
  out += std::to_string(link.port);
  out += "&c=";
  out += encode_b64url(link.fingerprint);
  out += "&k=";
  out += encode_b64url(link.key);
  out += "&n=";
  static constexpr char hex[] = "0123456789ABCDEF";
  for (char c : link.name) {
    const auto byte = static_cast<unsigned char>(c);
    if (is_unreserved(byte)) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(hex[byte >> 4]);
      out.push_back(hex[byte & 0x0F]);
    }
  }
  return out;
}

std::expected<PairLink, PairLinkError> parse_pair_link(std::string_view text) {
  if (!is_valid_utf8(text)) return std::unexpected(PairLinkError::NotUtf8);
  text = trim_unicode_white_space(text);
  if (!text.starts_with(pair_link_prefix)) return std::unexpected(PairLinkError::BadPrefix);
  std::string_view query = text.substr(pair_link_prefix.size());

  PairLink link;
  std::optional<std::string_view> version;
  bool have_port = false;
  bool have_fingerprint = false;
  bool have_key = false;

  // Every "&" ends a field, so an empty query, "&&" and a trailing "&" give empty fields.
  for (bool more = true; more;) {
    const std::size_t amp = query.find('&');
    more = amp != std::string_view::npos;
    const std::string_view field = query.substr(0, amp);
    query = more ? query.substr(amp + 1) : std::string_view{};

    const std::size_t eq = field.find('=');
    if (eq == std::string_view::npos) return std::unexpected(PairLinkError::FieldWithoutValue);
    const std::string_view key = field.substr(0, eq);
    const std::string_view value = field.substr(eq + 1);

    if (key == "v") {
      version = value;
    } else if (key == "h") {
      auto address = parse_dotted_decimal(value);
      if (!address) return std::unexpected(PairLinkError::BadHost);
      if (!is_private_ipv4(*address)) return std::unexpected(PairLinkError::PublicHost);
      if (link.hosts.size() == pair_link_max_hosts) return std::unexpected(PairLinkError::HostCount);
      link.hosts.push_back(*address);
    } else if (key == "p") {
      auto port = parse_port(value);
      if (!port) return std::unexpected(PairLinkError::BadPort);
      link.port = *port;
      have_port = true;
    } else if (key == "c") {
      auto fingerprint = decode_b64url_32(value);
      if (!fingerprint) return std::unexpected(PairLinkError::BadFingerprint);
      link.fingerprint = *fingerprint;
      have_fingerprint = true;
    } else if (key == "k") {
      auto one_time_key = decode_b64url_16(value);
      if (!one_time_key) return std::unexpected(PairLinkError::BadKey);
      link.key = *one_time_key;
      have_key = true;
    } else if (key == "n") {
      auto name = decode_name(value);
      if (!name) return std::unexpected(PairLinkError::BadName);
      link.name = std::move(*name);
    }
    // Any other key is ignored with its value.
  }

  if (version != "1") return std::unexpected(PairLinkError::BadVersion);
  if (link.hosts.empty()) return std::unexpected(PairLinkError::HostCount);
  if (!have_port) return std::unexpected(PairLinkError::BadPort);
  if (!have_fingerprint) return std::unexpected(PairLinkError::BadFingerprint);
  if (!have_key) return std::unexpected(PairLinkError::BadKey);
  return link;
}

}  // namespace orvane::proto
