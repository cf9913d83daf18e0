#include "proto/codes.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <memory>

namespace orvane::proto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Value of one base64url character, or -1 outside the alphabet.
int b64url_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '-') return 62;
  if (c == '_') return 63;
  return -1;
}

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> decode_exact(std::string_view text) {
  // Unpadded length of N bytes; any other length cannot decode to N bytes.
  constexpr std::size_t expected_len = (N * 8 + 5) / 6;
  if (text.size() != expected_len) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  std::uint32_t acc = 0;
  int bits = 0;
  std::size_t pos = 0;
  for (char c : text) {
    int v = b64url_value(c);
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[pos++] = static_cast<std::uint8_t>(acc >> bits);
      acc &= (1u << bits) - 1;
    }
  }
  // Leftover bits of the last character must be zero (canonical form only).
  if (pos != N || acc != 0) return std::nullopt;
  return out;
}

[[noreturn]] void random_failed() {
  std::fputs("orvane: the cryptographic random generator failed\n", stderr);
  std::abort();
}

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

Bytes32 sha256_parts(std::initializer_list<std::span<const std::uint8_t>> parts) {
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  Bytes32 out{};
  unsigned int len = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) == 1;
  for (auto part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &len) == 1 && len == out.size();
  if (!ok) {
    // Only an allocation failure gets here; a wrong digest must never be returned.
    std::fputs("orvane: SHA-256 failed\n", stderr);
    std::abort();
  }
  return out;
}

std::span<const std::uint8_t> label(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string encode_b64url(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve((bytes.size() * 8 + 5) / 6);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::uint8_t b : bytes) {
    acc = (acc << 8) | b;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(acc >> bits) & 0x3F]);
    }
    acc &= (1u << bits) - 1;
  }
  if (bits > 0) out.push_back(kAlphabet[(acc << (6 - bits)) & 0x3F]);
  return out;
}

std::optional<Bytes32> decode_b64url_32(std::string_view text) { return decode_exact<32>(text); }
std::optional<Bytes16> decode_b64url_16(std::string_view text) { return decode_exact<16>(text); }

Bytes32 random_32() {
  Bytes32 out{};
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) random_failed();
  return out;
}

Bytes16 random_16() {
  // OpenSSL keeps a per-thread generator, seeded and reseeded from the operating system.
  Bytes16 out{};
  if (RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) random_failed();
  return out;
}

Bytes32 sha256_array(const Bytes32& bytes) { return sha256_parts({bytes}); }

Bytes32 sha256_bytes(std::span<const std::uint8_t> bytes) { return sha256_parts({bytes}); }

Bytes32 compute_commitment(const Bytes32& phone_nonce) {
  return sha256_parts({label("OVPC-commit-v1"), phone_nonce});
}

std::string compute_sas_code(const Bytes32& fingerprint, const Bytes32& phone_nonce, const Bytes32& server_nonce) {
  return digest_to_code(sha256_parts({label("OVPC-sas-v1"), fingerprint, phone_nonce, server_nonce}), 6);
}

std::string compute_qr_check_code(const Bytes32& fingerprint, const Bytes16& secret, const Bytes32& qr_nonce) {
  return digest_to_code(sha256_parts({label("OVPC-qr-v1"), fingerprint, secret, qr_nonce}), 4);
}

std::string digest_to_code(const Bytes32& digest, int digits) {
  std::uint32_t n = (std::uint32_t{digest[0]} << 24) | (std::uint32_t{digest[1]} << 16) |
                    (std::uint32_t{digest[2]} << 8) | std::uint32_t{digest[3]};
  std::uint32_t modulus = 1;
  for (int i = 0; i < digits; ++i) modulus *= 10;
  std::string out(static_cast<std::size_t>(digits), '0');
  std::uint32_t rest = n % modulus;
  for (int i = digits - 1; i >= 0 && rest > 0; --i) {
    out[static_cast<std::size_t>(i)] = static_cast<char>('0' + rest % 10);
    rest /= 10;
  }
  return out;
}

}  // namespace orvane::proto
