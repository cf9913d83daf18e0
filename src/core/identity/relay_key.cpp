#include "core/identity/relay_key.hpp"

#include <boost/json.hpp>

#include "core/identity/identity_store.hpp"
#include "core/log/log.hpp"
#include "core/storage/json_read.hpp"

namespace orvane::core {
namespace {

constexpr char kProtectedFile[] = "relay.protected";
constexpr char kLegacyFile[] = "relay.json";

std::string_view text_of(const ByteVector& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

std::string format_relay_file(const proto::Bytes32& key) {
  return "{\"key\":\"" + proto::encode_b64url(key) + "\"}";
}

std::optional<proto::Bytes32> parse_relay_file(std::string_view text) {
  auto value = parse_state_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->as_object().find("key");
  if (it == value->as_object().end() || !it->value().is_string()) return std::nullopt;
  const auto& s = it->value().as_string();
  return proto::decode_b64url_32(std::string_view(s.data(), s.size()));
}

std::optional<proto::Bytes32> load_relay_key(const std::filesystem::path& folder) {
  const std::filesystem::path protected_path = folder / kProtectedFile;
  const std::filesystem::path legacy_path = folder / kLegacyFile;
  if (file_exists(protected_path)) {
    auto plain = read_protected(protected_path);
    if (!plain) {
      log::warn(kIdentityLogTarget, "중계 열쇠를 풀 수 없습니다: " + plain.error().message);
      return std::nullopt;
    }
    // The protected copy is readable, so the clear-text one must not stay on disk.
    remove_file_quietly(legacy_path);
    return parse_relay_file(text_of(*plain));
  }
  auto legacy = read_file(legacy_path);
  if (!legacy) return std::nullopt;
  auto key = parse_relay_file(text_of(*legacy));
  if (!key) return std::nullopt;
  // The bytes as read, not a re-encoded record.
  if (write_protected(protected_path, *legacy)) remove_file_quietly(legacy_path);
  return key;
}

std::expected<void, IoError> rotate_relay_key(IdentityStore& store) {
  store.relay_key = proto::random_32();
  const std::string text = format_relay_file(*store.relay_key);
  auto blob = dpapi_protect({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!blob) return std::unexpected(blob.error());
  if (auto written = write_atomic(store.folder / kProtectedFile, *blob); !written) return written;
  remove_file_quietly(store.folder / kLegacyFile);
  return {};
}

RelayKeyState current_relay_key_state(const IdentityStore& store) {
  if (store.settings.allow_remote && store.relay_key) return RelayKeyState{store.relay_key};
  return RelayKeyState{};
}

bool publish_relay_key(RelayKeySender& watch, const RelayKeyState& state) {
  return watch.send_if_modified([&](RelayKeyState& current) {
    if (current == state) return false;
    current = state;
    return true;
  });
}

}  // namespace orvane::core
