#include "core/identity/relay_key.hpp"

#include "core/identity/identity_store.hpp"
#include "core/log/log.hpp"
#include "core/storage/json_read.hpp"

namespace orvane::core {

std::string format_relay_file(const proto::Bytes32& key) {
  return "{\"key\":\"" + proto::encode_b64url(key) + "\"}";
}

std::optional<proto::Bytes32> parse_relay_file(std::string_view text) {
  auto value = parse_state_json(text);
  if (!value || value->kind != JsonValue::Kind::object) return std::nullopt;
  auto key = find_member(*value, "key");
  if (!key || *key == nullptr || (*key)->kind != JsonValue::Kind::string) return std::nullopt;
  return proto::decode_b64url_32((*key)->string);
}

std::optional<proto::Bytes32> load_relay_key(const ProtectedFile& files) {
  const auto usable = [](std::span<const std::uint8_t> bytes) {
    return parse_relay_file(bytes_text(bytes)).has_value();
  };
  Secret secret = open_protected_file(files, usable);
  if (secret.unprotect_error) {
    log::warn(kIdentityLogTarget, "중계 열쇠를 풀 수 없습니다: " + secret.unprotect_error->message);
    return std::nullopt;
  }
  if (!secret.plain) return std::nullopt;
  return parse_relay_file(bytes_text(*secret.plain));
}

std::expected<void, IoError> rotate_relay_key(IdentityStore& store) {
  store.relay_key = proto::random_32();
  const std::string text = format_relay_file(*store.relay_key);
  if (auto written = write_protected(store.folder / kRelayProtectedFile, text_bytes(text)); !written) return written;
  remove_file_quietly(store.folder / kRelayLegacyFile);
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
