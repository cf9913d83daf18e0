#include "core/relay/relay_messages.hpp"

#include <climits>
#include <cstring>
#include <limits>
#include <memory>

#include <boost/json/object.hpp>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/x509.h>

namespace orvane::core {
namespace {

constexpr std::string_view signed_prefix = "orvane-relay-v1|register|";

template <auto Fn>
struct Free {
  template <class T>
  void operator()(T* p) const {
    Fn(p);
  }
};

// A JSON integer that is not negative, or none (a fraction or exponent makes a double).
std::optional<std::uint64_t> unsigned_integer(const boost::json::value* value) {
  if (value == nullptr) return std::nullopt;
  if (value->is_uint64()) return value->get_uint64();
  if (value->is_int64() && value->get_int64() >= 0) return static_cast<std::uint64_t>(value->get_int64());
  return std::nullopt;
}

// The OpenSSL error queue's newest entry as text, emptied; `fallback` when it holds none.
std::string openssl_reason(std::string_view fallback) {
  std::string text(fallback);
  if (unsigned long e = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(e, buffer, sizeof buffer);
    text = buffer;
  }
  ERR_clear_error();
  return text;
}

}  // namespace

std::string message_type(const boost::json::value& message) {
  const auto* object = message.if_object();
  if (object == nullptr) return {};
  const auto* type = object->if_contains("type");
  if (type == nullptr || !type->is_string()) return {};
  return std::string(type->get_string());
}

std::optional<proto::Bytes32> read_challenge(const boost::json::value& message) {
  if (message_type(message) != "challenge") return std::nullopt;
  const auto* nonce = message.get_object().if_contains("nonce");
  if (nonce == nullptr || !nonce->is_string()) return std::nullopt;
  return proto::decode_b64url_32(nonce->get_string());
}

ViewLimits read_view_limits(const boost::json::value& message) {
  ViewLimits limits;
  const auto* object = message.if_object();
  const auto* view = object ? object->if_contains("view") : nullptr;
  if (view == nullptr || !view->is_object()) return limits;
  const auto& members = view->get_object();
  limits.bytes_per_sec = unsigned_integer(members.if_contains("bytesPerSec"));
  if (auto side = unsigned_integer(members.if_contains("maxSide"));
      side && *side <= std::numeric_limits<std::uint32_t>::max()) {
    limits.max_side = static_cast<std::uint32_t>(*side);
  }
  return limits;
}

std::optional<RelayAnnouncement> read_incoming(const boost::json::value& message) {
  if (message_type(message) != "incoming") return std::nullopt;
  const auto* session = message.get_object().if_contains("session");
  if (session == nullptr || !session->is_string()) return std::nullopt;
  return RelayAnnouncement{std::string(session->get_string()), read_view_limits(message)};
}

bool is_valid_session_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::vector<std::uint8_t> register_signed_bytes(const proto::Bytes32& nonce) {
  // Sized once and filled: g++ 12 warns falsely about an insert after a range construction.
  std::vector<std::uint8_t> out(signed_prefix.size() + nonce.size());
  std::memcpy(out.data(), signed_prefix.data(), signed_prefix.size());
  std::memcpy(out.data() + signed_prefix.size(), nonce.data(), nonce.size());
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> sign_register_nonce(std::span<const std::uint8_t> private_key,
                                                                          const proto::Bytes32& nonce) {
  using Pkcs8 = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Free<PKCS8_PRIV_KEY_INFO_free>>;
  using Pkey = std::unique_ptr<EVP_PKEY, Free<EVP_PKEY_free>>;
  using DigestContext = std::unique_ptr<EVP_MD_CTX, Free<EVP_MD_CTX_free>>;
  constexpr std::string_view unreadable = "인증서 키를 읽을 수 없습니다: ";

  ERR_clear_error();
  if (private_key.empty() || private_key.size() > static_cast<std::size_t>(LONG_MAX)) {
    return std::unexpected(std::string(unreadable) + "empty or oversized key");
  }
  const unsigned char* in = private_key.data();
  Pkcs8 p8(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &in, static_cast<long>(private_key.size())));
  if (!p8) return std::unexpected(std::string(unreadable) + openssl_reason("not a PKCS#8 key"));
  Pkey key(EVP_PKCS82PKEY(p8.get()));
  if (!key) return std::unexpected(std::string(unreadable) + openssl_reason("unusable PKCS#8 key"));
  char group[64] = {};
  std::size_t group_len = 0;
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_EC ||
      EVP_PKEY_get_group_name(key.get(), group, sizeof group, &group_len) != 1 ||
      std::string_view(group, group_len) != SN_X9_62_prime256v1) {
    ERR_clear_error();
    return std::unexpected(std::string(unreadable) + "not an ECDSA P-256 key");
  }

  const auto message = register_signed_bytes(nonce);
  DigestContext ctx(EVP_MD_CTX_new());
  std::size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1) {
    ERR_clear_error();
    return std::unexpected(std::string("서명하지 못했습니다"));
  }
  std::vector<std::uint8_t> signature(length);
  if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1) {
    ERR_clear_error();
    return std::unexpected(std::string("서명하지 못했습니다"));
  }
  signature.resize(length);
  return signature;
}

std::string format_register_text(std::span<const std::uint8_t> certificate, const proto::Bytes32& relay_key,
                                 std::span<const std::uint8_t> signature) {
  // Base64url needs no JSON escaping, so the text is put together as it stands.
  return R"({"cert":")" + proto::encode_b64url(certificate) + R"(","relayKey":")" + proto::encode_b64url(relay_key) +
         R"(","sig":")" + proto::encode_b64url(signature) + R"(","type":"register"})";
}

}  // namespace orvane::core
