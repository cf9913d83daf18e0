#include "proto/pair_link.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <string>
#include <vector>

#include "proto/codes.hpp"

namespace orvane::proto {
namespace {

std::array<std::uint8_t, 32> sample_fingerprint() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i * 3);
  return bytes;
}

std::array<std::uint8_t, 16> sample_key() {
  std::array<std::uint8_t, 16> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0x10 * i + 5);
  return bytes;
}

const std::string C = encode_b64url(sample_fingerprint());  // 43 characters
const std::string K = encode_b64url(sample_key());          // 22 characters

// Replaces "$C", "$K" and "$BASE" (a complete valid query) in a table entry.
std::string expand(std::string text) {
  const std::pair<std::string, std::string> tokens[] = {
      {"$BASE", "v=1&h=192.168.1.20&p=47811&c=$C&k=$K"}, {"$C", C}, {"$K", K}};
  for (const auto& [token, value] : tokens) {
    for (std::size_t at; (at = text.find(token)) != std::string::npos;) text.replace(at, token.size(), value);
  }
  return text;
}

std::string link(const std::string& query) { return std::string(pair_link_prefix) + expand(query); }

struct Good {
  std::string text;  // the whole link, after expand()
  std::vector<Ipv4Address> hosts;
  std::uint16_t port;
  std::string name;
};

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string letters40 = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN";

const std::vector<Good> good_links = {
    {link("$BASE"), {{192, 168, 1, 20}}, 47811, ""},
    {link("$BASE&n="), {{192, 168, 1, 20}}, 47811, ""},
    {link("$BASE&n=My%20PC"), {{192, 168, 1, 20}}, 47811, "My PC"},
    // Every private range at its edges; four hosts, duplicates kept in link order.
    {link("v=1&h=10.0.0.7&h=172.16.0.1&h=172.31.255.255&h=192.168.1.20&p=1&c=$C&k=$K"),
     {{10, 0, 0, 7}, {172, 16, 0, 1}, {172, 31, 255, 255}, {192, 168, 1, 20}}, 1, ""},
    {link("v=1&h=10.0.0.0&h=10.255.255.255&h=192.168.0.0&h=10.0.0.0&p=65535&c=$C&k=$K"),
     {{10, 0, 0, 0}, {10, 255, 255, 255}, {192, 168, 0, 0}, {10, 0, 0, 0}}, 65535, ""},
    // Ports: leading zeros are allowed.
    {link("v=1&h=10.0.0.7&p=0080&c=$C&k=$K"), {{10, 0, 0, 7}}, 80, ""},
    {link("v=1&h=10.0.0.7&p=000000000000000000047811&c=$C&k=$K"), {{10, 0, 0, 7}}, 47811, ""},
    // Any order; the last v, p, c, k and n count; unknown keys are ignored with their values.
    {link("n=PC&k=$K&c=$C&p=9&h=10.1.2.3&v=1"), {{10, 1, 2, 3}}, 9, "PC"},
    {link("v=2&v=1&h=10.0.0.7&p=1&p=2&c=" + std::string(43, 'A') + "&c=$C&k=" + std::string(22, 'A') +
          "&k=$K&n=old&n=new"), {{10, 0, 0, 7}}, 2, "new"},
    {link("$BASE&x=5&host=1.2.3.4&=&=v&V=2&hh=8.8.8.8&H=8.8.8.8&nn=%zz&pp=0"), {{192, 168, 1, 20}}, 47811, ""},
    // Names: percent-decoding with "+" kept, either hex case, "=" in the value, UTF-8 text.
    {link("$BASE&n=a%2Bb"), {{192, 168, 1, 20}}, 47811, "a+b"},
    {link("$BASE&n=a+b"), {{192, 168, 1, 20}}, 47811, "a+b"},
    {link("$BASE&n=a=b=c"), {{192, 168, 1, 20}}, 47811, "a=b=c"},
    {link("$BASE&n=Caf%c3%a9%C3%A9"), {{192, 168, 1, 20}}, 47811, "Caféé"},
    {link("$BASE&n=%EA%B1%B0%EC%8B%A4 PC"), {{192, 168, 1, 20}}, 47811, "거실 PC"},
    {link("$BASE&n=거실%F0%9F%98%80"), {{192, 168, 1, 20}}, 47811, "거실😀"},
    // Control characters (C0, DEL and C1) are dropped before the 32 are counted.
    {link("$BASE&n=%0Aab%09c"), {{192, 168, 1, 20}}, 47811, "abc"},
    {link("$BASE&n=%00a%7Fb%C2%80c%C2%9F%C2%A0"), {{192, 168, 1, 20}}, 47811, "abc\u00A0"},
    {link("$BASE&n=" + letters40), {{192, 168, 1, 20}}, 47811, letters40.substr(0, 32)},
    {link("$BASE&n=%01%02%03" + letters40.substr(0, 31) + "%1F" + "%C3%A9xyz"), {{192, 168, 1, 20}}, 47811,
     letters40.substr(0, 31) + "é"},
    {link("$BASE&n=" + repeat("가", 33)), {{192, 168, 1, 20}}, 47811, repeat("가", 32)},
    {link("$BASE&n=" + repeat("%F0%9F%98%80", 40)), {{192, 168, 1, 20}}, 47811, repeat("😀", 32)},
    // Unicode white space around the link is trimmed, inside the name it is kept.
    {" \t\r\n" + link("$BASE&n=PC") + "\n\r\v\f ", {{192, 168, 1, 20}}, 47811, "PC"},
    {"\u3000\u0085\u00A0\u2028" + link("$BASE&n=%20PC%20") + "\u0085\u2029\u202F\u205F\u1680\u2000\u200A",
     {{192, 168, 1, 20}}, 47811, " PC "},
};

TEST(PairLinkParse, AcceptsEveryAllowedForm) {
  for (const Good& good : good_links) {
    SCOPED_TRACE(good.text);
    auto parsed = parse_pair_link(good.text);
    ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
    EXPECT_EQ(parsed->hosts, good.hosts);
    EXPECT_EQ(parsed->port, good.port);
    EXPECT_EQ(parsed->fingerprint, sample_fingerprint());
    EXPECT_EQ(parsed->key, sample_key());
    EXPECT_EQ(parsed->name, good.name);
  }
}

struct Bad {
  std::string text;
  PairLinkError error;
};

std::vector<Bad> bad_links() {
  using E = PairLinkError;
  std::vector<Bad> bad = {
      // Prefix and shape of the query.
      {"", E::BadPrefix},
      {"orvane://pair", E::BadPrefix},
      {expand("ORVANE://pair?$BASE"), E::BadPrefix},
      {expand("orvane://PAIR?$BASE"), E::BadPrefix},
      {expand("orvane:/pair?$BASE"), E::BadPrefix},
      {expand("xorvane://pair?$BASE"), E::BadPrefix},
      {"\uFEFF" + link("$BASE"), E::BadPrefix},  // a byte-order mark is not white space
      {link(""), E::FieldWithoutValue},
      {link("$BASE&"), E::FieldWithoutValue},
      {link("v=1&&h=192.168.1.20&p=47811&c=$C&k=$K"), E::FieldWithoutValue},
      {link("$BASE&n"), E::FieldWithoutValue},
      {link("$BASE&unknown"), E::FieldWithoutValue},
      {link("$BASE") + "\xFF", E::NotUtf8},
      {link("$BASE&x=\xC3"), E::NotUtf8},
      // Hosts off the private ranges.
      {link("v=1&h=172.32.0.1&p=1&c=$C&k=$K"), E::PublicHost},
      {link("v=1&h=172.15.255.255&p=1&c=$C&k=$K"), E::PublicHost},
      {link("v=1&h=192.169.0.1&p=1&c=$C&k=$K"), E::PublicHost},
      {link("v=1&h=192.167.0.1&p=1&c=$C&k=$K"), E::PublicHost},
      {link("v=1&h=8.8.8.8&p=1&c=$C&k=$K"), E::PublicHost},
      {link("v=1&h=127.0.0.1&p=1&c=$C&k=$K"), E::PublicHost},
      {link("v=1&h=169.254.1.1&p=1&c=$C&k=$K"), E::PublicHost},
      {link("v=1&h=0.0.0.0&p=1&c=$C&k=$K"), E::PublicHost},
      {link("v=1&h=255.255.255.255&p=1&c=$C&k=$K"), E::PublicHost},
      {link("v=1&h=11.0.0.1&p=1&c=$C&k=$K"), E::PublicHost},
      // A public host among private ones spoils the whole link.
      {link("v=1&h=10.0.0.1&h=1.1.1.1&p=1&c=$C&k=$K"), E::PublicHost},
      // Host counts.
      {link("v=1&p=1&c=$C&k=$K"), E::HostCount},
      {link("v=1&h=10.0.0.1&h=10.0.0.2&h=10.0.0.3&h=10.0.0.4&h=10.0.0.5&p=1&c=$C&k=$K"), E::HostCount},
      // Ports.
      {link("v=1&h=10.0.0.1&c=$C&k=$K"), E::BadPort},
      {link("$BASE&p=0"), E::BadPort},
      {link("$BASE&p=0000"), E::BadPort},
      {link("$BASE&p=65536"), E::BadPort},
      {link("$BASE&p=99999999999999999999999"), E::BadPort},
      {link("$BASE&p=+80"), E::BadPort},
      {link("$BASE&p=-1"), E::BadPort},
      {link("$BASE&p="), E::BadPort},
      {link("$BASE&p= 80"), E::BadPort},
      {link("$BASE&p=80a"), E::BadPort},
      {link("$BASE&p=0x50"), E::BadPort},
      {link("$BASE&p=%38%30"), E::BadPort},  // only the name is percent-decoded
      {link("$BASE&p=\u0668\u0660"), E::BadPort},  // digits, but not ASCII ones
      // Fingerprints: exactly 43 characters of unpadded, canonical base64url.
      {link("v=1&h=10.0.0.1&p=1&k=$K"), E::BadFingerprint},
      {link("$BASE&c="), E::BadFingerprint},
      {link("$BASE&c=" + C.substr(0, 42)), E::BadFingerprint},
      {link("$BASE&c=" + C + "A"), E::BadFingerprint},
      {link("$BASE&c=" + C + "="), E::BadFingerprint},
      {link("$BASE&c=" + C.substr(0, 42) + "B"), E::BadFingerprint},  // non-zero unused bits
      {link("$BASE&c=+" + C.substr(1)), E::BadFingerprint},
      {link("$BASE&c=/" + C.substr(1)), E::BadFingerprint},
      {link("$BASE&c=$K"), E::BadFingerprint},
      {link("$BASE&c=%41" + C.substr(1)), E::BadFingerprint},
      // One-time keys: exactly 22 characters.
      {link("v=1&h=10.0.0.1&p=1&c=$C"), E::BadKey},
      {link("$BASE&k="), E::BadKey},
      {link("$BASE&k=" + K.substr(0, 21)), E::BadKey},
      {link("$BASE&k=" + K + "A"), E::BadKey},
      {link("$BASE&k=" + K + "=="), E::BadKey},
      {link("$BASE&k=$C"), E::BadKey},
      {link("$BASE&k= " + K.substr(1)), E::BadKey},
      // Versions: the last "v" must be exactly "1".
      {link("h=10.0.0.1&p=1&c=$C&k=$K"), E::BadVersion},
      {link("v=2&h=10.0.0.1&p=1&c=$C&k=$K"), E::BadVersion},
      {link("v=01&h=10.0.0.1&p=1&c=$C&k=$K"), E::BadVersion},
      {link("v=1.0&h=10.0.0.1&p=1&c=$C&k=$K"), E::BadVersion},
      {link("v=&h=10.0.0.1&p=1&c=$C&k=$K"), E::BadVersion},
      {link("v=%31&h=10.0.0.1&p=1&c=$C&k=$K"), E::BadVersion},
      {link("$BASE&v=2"), E::BadVersion},
      {link("$BASE&v=1 &n=PC"), E::BadVersion},
      {link("$BASE&V=1").replace(pair_link_prefix.size(), 4, ""), E::BadVersion},
      // Names: broken escapes and text that is not UTF-8 once decoded.
      {link("$BASE&n=%zz"), E::BadName},
      {link("$BASE&n=%4"), E::BadName},
      {link("$BASE&n=ab%"), E::BadName},
      {link("$BASE&n=%%41"), E::BadName},
      {link("$BASE&n=%C3"), E::BadName},
      {link("$BASE&n=%FF"), E::BadName},
      {link("$BASE&n=%C0%80"), E::BadName},        // overlong
      {link("$BASE&n=%E0%80%AF"), E::BadName},     // overlong
      {link("$BASE&n=%F0%80%80%AF"), E::BadName},  // overlong
      {link("$BASE&n=%ED%A0%80"), E::BadName},     // surrogate
      {link("$BASE&n=%F4%90%80%80"), E::BadName},  // above U+10FFFF
      {link("$BASE&n=%E2%82"), E::BadName},        // cut short
      {link("$BASE&n=good&n=%zz"), E::BadName},
  };
  // Malformed dotted decimal, each in the only "h".
  for (const char* host : {"010.0.0.7", "10.0.0", "10.0.0.256", "10.0.0.7.1", "10..0.1", "10.0.0.", ".10.0.0.1",
                           "10.0.0.00", "10.0.0.+1", "10.0.0.-1", "10.0.0.0x1", "10.0.0.1/8", "10.0.0.1:80", "",
                           " 10.0.0.1", "10.0.0.1 ", "1e1.0.0.1", "10.0.0.1000", "10.0.0.%31", "0xA.0.0.1",
                           "192.168.001.1", "10.0.0.０"}) {
    bad.push_back({link(std::string("v=1&h=") + host + "&p=1&c=$C&k=$K"), E::BadHost});
  }
  return bad;
}

TEST(PairLinkParse, RefusesEveryMalformedLinkWhole) {
  for (const Bad& bad : bad_links()) {
    SCOPED_TRACE(bad.text);
    auto parsed = parse_pair_link(bad.text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), bad.error) << to_string(parsed.error()) << " instead of " << to_string(bad.error);
  }
}

PairLink record(std::vector<Ipv4Address> hosts, std::uint16_t port, std::string name) {
  return PairLink{std::move(hosts), port, sample_fingerprint(), sample_key(), std::move(name)};
}

TEST(PairLinkBuild, WritesTheExactText) {
  PairLink link = record({{10, 0, 0, 7}, {192, 168, 1, 20}}, 47811, "Café PC~-._!");
  link.fingerprint = {};
  link.key = {};
  EXPECT_EQ(build_pair_link(link), "orvane://pair?v=1&h=10.0.0.7&h=192.168.1.20&p=47811&c=" + std::string(43, 'A') +
                                       "&k=" + std::string(22, 'A') + "&n=Caf%C3%A9%20PC~-._%21");
}

TEST(PairLinkBuild, EncodesEveryByteOutsideTheUnreservedSet) {
  std::string name;
  for (int byte = 1; byte < 256; ++byte) name.push_back(static_cast<char>(byte));
  const std::string text = build_pair_link(record({{10, 0, 0, 1}}, 1, name));
  const std::string encoded = text.substr(text.find("&n=") + 3);
  std::string expected;
  for (int byte = 1; byte < 256; ++byte) {
    const bool unreserved = std::isalnum(byte) != 0 && byte < 128;
    if (unreserved || byte == '-' || byte == '.' || byte == '_' || byte == '~') {
      expected.push_back(static_cast<char>(byte));
    } else {
      static constexpr char hex[] = "0123456789ABCDEF";
      expected += {'%', hex[byte >> 4], hex[byte & 15]};
    }
  }
  EXPECT_EQ(encoded, expected);
}

TEST(PairLinkBuild, KeepsTheFirstFourHostsAndAlwaysWritesTheName) {
  const PairLink five = record({{10, 0, 0, 1}, {10, 0, 0, 2}, {10, 0, 0, 3}, {10, 0, 0, 4}, {10, 0, 0, 5}}, 80, "");
  const std::string text = build_pair_link(five);
  EXPECT_EQ(text.find("10.0.0.5"), std::string::npos);
  EXPECT_TRUE(text.ends_with("&n=")) << text;
  auto parsed = parse_pair_link(text);
  ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
  EXPECT_EQ(parsed->hosts, std::vector<Ipv4Address>(five.hosts.begin(), five.hosts.begin() + 4));
}

TEST(PairLinkRoundTrip, ParsesBackWhatItBuilt) {
  const std::vector<PairLink> records = {
      record({{10, 0, 0, 7}}, 1, ""),
      record({{172, 16, 0, 1}, {172, 31, 255, 255}}, 65535, "My PC"),
      record({{192, 168, 0, 1}, {192, 168, 0, 1}, {10, 0, 0, 0}, {10, 255, 255, 255}}, 47815, "거실 PC"),
      record({{10, 1, 2, 3}}, 47811, " !\"#$%&'()*+,/:;<=>?@[\\]^`{|}"),
      record({{10, 1, 2, 3}}, 47811, "  leading and trailing blanks  "),
      record({{10, 1, 2, 3}}, 47811, "\u00A0\u3000😀\U0010FFFF"),
      record({{10, 1, 2, 3}}, 47811, std::string(32, 'z')),
  };
  for (const PairLink& original : records) {
    const std::string text = build_pair_link(original);
    SCOPED_TRACE(text);
    auto parsed = parse_pair_link(text);
    ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error());
    EXPECT_EQ(*parsed, original);
  }
}

// Random records within the parser's rules: names of up to 32 code points from all planes
// except control characters and surrogates.
TEST(PairLinkRoundTrip, RandomRecords) {
  std::mt19937 random(20261219);
  const auto pick = [&](std::uint32_t low, std::uint32_t high) {
    return std::uniform_int_distribution<std::uint32_t>(low, high)(random);
  };
  const auto append_utf8 = [](std::string& out, char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      out += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
              static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      out += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
              static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  };
  for (int round = 0; round < 500; ++round) {
    PairLink original;
    const std::uint32_t count = pick(1, 4);
    for (std::uint32_t i = 0; i < count; ++i) {
      switch (pick(0, 2)) {
        case 0: original.hosts.push_back({10, std::uint8_t(pick(0, 255)), std::uint8_t(pick(0, 255)), std::uint8_t(pick(0, 255))}); break;
        case 1: original.hosts.push_back({172, std::uint8_t(pick(16, 31)), std::uint8_t(pick(0, 255)), std::uint8_t(pick(0, 255))}); break;
        default: original.hosts.push_back({192, 168, std::uint8_t(pick(0, 255)), std::uint8_t(pick(0, 255))}); break;
      }
    }
    original.port = static_cast<std::uint16_t>(pick(1, 65535));
    for (auto& byte : original.fingerprint) byte = static_cast<std::uint8_t>(pick(0, 255));
    for (auto& byte : original.key) byte = static_cast<std::uint8_t>(pick(0, 255));
    const std::uint32_t length = pick(0, 32);
    for (std::uint32_t i = 0; i < length; ++i) {
      char32_t c;
      do {
        const std::uint32_t plane = pick(0, 3);
        c = plane == 0 ? pick(0x20, 0x7E) : plane == 1 ? pick(0xA0, 0x7FF) : plane == 2 ? pick(0x800, 0xFFFF)
                                                                                        : pick(0x10000, 0x10FFFF);
      } while (c >= 0xD800 && c <= 0xDFFF);
      append_utf8(original.name, c);
    }
    const std::string text = build_pair_link(original);
    auto parsed = parse_pair_link(text);
    ASSERT_TRUE(parsed.has_value()) << to_string(parsed.error()) << ": " << text;
    ASSERT_EQ(*parsed, original) << text;
  }
}

}  // namespace
}  // namespace orvane::proto
