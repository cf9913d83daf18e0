#include "proto/codes.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace orvane::proto {
namespace {

// Expected values were computed independently with Python's base64 and hashlib modules.

template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t b) {
  std::array<std::uint8_t, N> a{};
  a.fill(b);
  return a;
}

template <std::size_t N>
std::array<std::uint8_t, N> counting() {
  std::array<std::uint8_t, N> a{};
  for (std::size_t i = 0; i < N; ++i) a[i] = static_cast<std::uint8_t>(i);
  return a;
}

std::string hex(const Bytes32& b) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (auto x : b) {
    out.push_back(digits[x >> 4]);
    out.push_back(digits[x & 15]);
  }
  return out;
}

Bytes32 big_endian_index(std::uint32_t i) {
  Bytes32 b{};
  for (int k = 0; k < 4; ++k) b[31 - k] = static_cast<std::uint8_t>(i >> (8 * k));
  return b;
}

TEST(Base64Url, EncodesWithUrlAlphabetAndNoPadding) {
  struct Case {
    std::string input;
    std::string text;
  };
  const Case cases[] = {
      {"", ""},           {"f", "Zg"},         {"fo", "Zm8"},          {"foo", "Zm9v"},
      {"foob", "Zm9vYg"}, {"fooba", "Zm9vYmE"}, {"foobar", "Zm9vYmFy"}, {"\xfb\xff", "-_8"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> bytes(c.input.begin(), c.input.end());
    EXPECT_EQ(encode_b64url(bytes), c.text) << c.input;
  }
  EXPECT_EQ(encode_b64url(counting<32>()), "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8");
  EXPECT_EQ(encode_b64url(counting<16>()), "AAECAwQFBgcICQoLDA0ODw");
  EXPECT_EQ(encode_b64url(filled<32>(0xFF)), "__________________________________________8");
}

TEST(Base64Url, DecodesExactLengthsAndRoundTrips) {
  EXPECT_EQ(decode_b64url_32("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"), counting<32>());
  EXPECT_EQ(decode_b64url_16("AAECAwQFBgcICQoLDA0ODw"), counting<16>());
  EXPECT_EQ(decode_b64url_32("__________________________________________8"), filled<32>(0xFF));
  for (int i = 0; i < 50; ++i) {
    Bytes32 a = random_32();
    Bytes16 b = random_16();
    EXPECT_EQ(decode_b64url_32(encode_b64url(a)), a);
    EXPECT_EQ(decode_b64url_16(encode_b64url(b)), b);
  }
}

TEST(Base64Url, RefusesEverythingButTheCanonicalForm) {
  const std::string good32 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";
  const std::string good16 = "AAECAwQFBgcICQoLDA0ODw";
  const std::string bad32[] = {
      good32 + "A",                             // 44 characters
      good32 + "=",                             // padding
      good32.substr(0, 42),                     // too short
      "+" + good32.substr(1),                   // standard alphabet
      good32.substr(0, 20) + "/" + good32.substr(21),
      " " + good32.substr(1),                   // blank
      good32.substr(0, 42) + "\n",
      good32.substr(0, 42) + "9",               // unused low bits set ("8" is canonical)
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh9",
      std::string(42, 'A') + "B",               // only A, E, I, ... may end a 32-byte text
      good16,                                   // 16 bytes are not 32
      std::string("AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdH\0h", 43),
      "",
  };
  for (const std::string& t : bad32) EXPECT_FALSE(decode_b64url_32(t).has_value()) << t;
  const std::string bad16[] = {good32, good16 + "=", good16.substr(0, 21) + "x", good16.substr(0, 21) + "=",
                               "AAECAwQFBgcICQoLDA0ODx", "AAECAwQFBgcICQoLDA0OD*", ""};
  for (const std::string& t : bad16) EXPECT_FALSE(decode_b64url_16(t).has_value()) << t;
}

TEST(Sha256, MatchesKnownDigests) {
  EXPECT_EQ(hex(sha256_bytes({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::string abc = "abc";
  EXPECT_EQ(hex(sha256_bytes({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()})),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(sha256_array(counting<32>())), "630dcd2966c4336691125448bbb25b4ff412a49c732db2c8abc1b8581bd710dd");
  EXPECT_EQ(sha256_array(counting<32>()), sha256_bytes(counting<32>()));
}

TEST(PairingCodes, MatchIndependentVectors) {
  EXPECT_EQ(hex(compute_commitment(counting<32>())),
            "e70c02eacf233562377160640ae6227925f43a481b5b4d4049b80151409d08ec");
  const Bytes32 fp = filled<32>(0x11), phone = filled<32>(0x22), server = filled<32>(0x33);
  EXPECT_EQ(compute_sas_code(fp, phone, server), "134344");
  // The order of the hashed parts is part of the format.
  EXPECT_EQ(compute_sas_code(fp, server, phone), "040082");
  const Bytes16 secret = filled<16>(0x44);
  const Bytes32 qr_nonce = filled<32>(0x55);
  EXPECT_EQ(compute_qr_check_code(fp, secret, qr_nonce), "3042");
  // Hashing the nonce before the secret would have given 6593.
  EXPECT_NE(compute_qr_check_code(fp, secret, qr_nonce), "6593");
}

TEST(PairingCodes, KeepLeadingZeros) {
  const Bytes32 fp = filled<32>(0x11), server = filled<32>(0x33);
  EXPECT_EQ(compute_sas_code(fp, big_endian_index(1210), server), "000124");
  EXPECT_EQ(compute_qr_check_code(fp, filled<16>(0x44), big_endian_index(1369)), "0009");
  for (std::uint32_t i = 0; i < 200; ++i) {
    std::string sas = compute_sas_code(fp, big_endian_index(i), server);
    std::string qr = compute_qr_check_code(fp, filled<16>(0x44), big_endian_index(i));
    ASSERT_EQ(sas.size(), 6u);
    ASSERT_EQ(qr.size(), 4u);
    ASSERT_EQ(sas.find_first_not_of("0123456789"), std::string::npos);
    ASSERT_EQ(qr.find_first_not_of("0123456789"), std::string::npos);
  }
}

TEST(PairingCodes, DigestToCodeEdges) {
  struct Case {
    std::array<std::uint8_t, 4> head;
    std::string six;
    std::string four;
  };
  const Case cases[] = {
      {{0x00, 0x0F, 0x42, 0x40}, "000000", "0000"},  // 1,000,000
      {{0xFF, 0xFF, 0xFF, 0xFF}, "967295", "7295"},  // 4,294,967,295
      {{0x00, 0x00, 0x00, 0x00}, "000000", "0000"},
      {{0x00, 0x00, 0x00, 0x07}, "000007", "0007"},
      {{0x00, 0x0F, 0x42, 0x3F}, "999999", "9999"},  // 999,999
      {{0x01, 0x02, 0x03, 0x04}, "909060", "9060"},  // 16,909,060 (read backwards: 305985)
  };
  for (const Case& c : cases) {
    Bytes32 digest = filled<32>(0xAB);  // the bytes after the fourth do not count
    std::copy(c.head.begin(), c.head.end(), digest.begin());
    EXPECT_EQ(digest_to_code(digest, 6), c.six);
    EXPECT_EQ(digest_to_code(digest, 4), c.four);
  }
}

TEST(RandomBytes, AreFreshEachCall) {
  std::set<Bytes32> seen32;
  std::set<Bytes16> seen16;
  for (int i = 0; i < 100; ++i) {
    seen32.insert(random_32());
    seen16.insert(random_16());
  }
  EXPECT_EQ(seen32.size(), 100u);
  EXPECT_EQ(seen16.size(), 100u);
}

}  // namespace
}  // namespace orvane::proto
