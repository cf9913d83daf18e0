#include "core/identity/identity_store.hpp"

#include <openssl/crypto.h>

#include <boost/json.hpp>

#include "core/log/log.hpp"
#include "core/storage/json_read.hpp"

namespace orvane::core {
namespace {

constexpr char kIdentityFile[] = "identity.json";
constexpr char kKeyFile[] = "key.protected";
constexpr char kLegacyKeyFile[] = "key.der";
constexpr char kCertFile[] = "cert.der";

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The stored `pcId` when "identity.json" holds one that is a UUID in a usual form.
std::optional<std::string> read_pc_id(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::nullopt;
  auto value = parse_state_json(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  if (!value || !value->is_object()) return std::nullopt;
  auto it = value->as_object().find("pcId");
  if (it == value->as_object().end() || !it->value().is_string()) return std::nullopt;
  std::string id(it->value().as_string().data(), it->value().as_string().size());
  if (!is_uuid_text(id)) return std::nullopt;
  return id;
}

std::expected<std::string, IoError> load_pc_id(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kIdentityFile;
  if (auto stored = read_pc_id(path)) return std::move(*stored);
  std::string id = make_uuid_v4();
  const std::string text = "{\"pcId\":" + json_quote(id) + "}";
  if (auto written = write_atomic(path, bytes_of(text)); !written) return std::unexpected(written.error());
  return id;
}

// The stored key when it belongs to the stored certificate; none when a new pair is needed.
std::optional<ByteVector> stored_key_for(const std::filesystem::path& folder, const ByteVector& certificate) {
  const std::filesystem::path key_path = folder / kKeyFile;
  const std::filesystem::path legacy_path = folder / kLegacyKeyFile;
  if (file_exists(key_path)) {
    auto key = read_protected(key_path);
    if (!key) {
      log::warn(kIdentityLogTarget, "PC 개인 키를 풀 수 없습니다: " + key.error().message);
      return std::nullopt;
    }
    // The protected copy is readable, so the clear-text one must not stay on disk.
    remove_file_quietly(legacy_path);
    if (!check_cert_key(certificate, *key)) return std::nullopt;
    return std::move(*key);
  }
  auto legacy = read_file(legacy_path);
  if (!legacy || !check_cert_key(certificate, *legacy)) return std::nullopt;
  // A failed migration keeps "key.der" for the next start.
  if (write_protected(key_path, *legacy)) remove_file_quietly(legacy_path);
  return std::move(*legacy);
}

std::expected<KeyAndCertificate, IoError> load_key_and_certificate(const std::filesystem::path& folder) {
  if (auto certificate = read_file(folder / kCertFile)) {
    if (auto key = stored_key_for(folder, *certificate)) return KeyAndCertificate{std::move(*certificate), std::move(*key)};
  }
  log::warn(kIdentityLogTarget,
            "TLS 인증서가 없거나 손상되어 새로 만듭니다. 이미 짝 맺은 폰은 다시 짝 맺어야 합니다.");
  auto fresh = generate_key_and_certificate();
  if (!fresh) return std::unexpected(fresh.error());
  if (auto written = write_protected(folder / kKeyFile, fresh->private_key); !written) {
    return std::unexpected(written.error());
  }
  remove_file_quietly(folder / kLegacyKeyFile);
  if (auto written = write_atomic(folder / kCertFile, fresh->certificate); !written) {
    return std::unexpected(written.error());
  }
  return fresh;
}

}  // namespace

IdentityStore::IdentityStore(std::filesystem::path folder_path, RelayKeySender watch)
    : folder(std::move(folder_path)), relay_watch(std::move(watch)) {}

IdentityStore::~IdentityStore() {
  if (!private_key.empty()) OPENSSL_cleanse(private_key.data(), private_key.size());
  if (relay_key) OPENSSL_cleanse(relay_key->data(), relay_key->size());
}

std::expected<std::shared_ptr<IdentityStore>, IoError> load_or_create(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(io_error(ec));

  auto pc_id = load_pc_id(folder);
  if (!pc_id) return std::unexpected(pc_id.error());
  auto pair = load_key_and_certificate(folder);
  if (!pair) return std::unexpected(pair.error());
  auto devices = load_devices(folder);
  if (!devices) return std::unexpected(devices.error());
  Settings settings = load_settings(folder);
  std::optional<proto::Bytes32> relay_key = load_relay_key(folder);

  auto [watch, initial_receiver] = async::make_watch<RelayKeyState>(RelayKeyState{});
  auto store = std::make_shared<IdentityStore>(folder, std::move(watch));
  store->pc_id = std::move(*pc_id);
  store->certificate = std::move(pair->certificate);
  store->private_key = std::move(pair->private_key);
  store->devices = std::move(*devices);
  store->settings = std::move(settings);
  store->relay_key = relay_key;

  if (store->settings.allow_remote && !store->relay_key) {
    if (auto made = rotate_relay_key(*store); !made) return std::unexpected(made.error());
  }
  publish_relay_key(store->relay_watch, current_relay_key_state(*store));
  return store;
}

proto::Bytes32 certificate_fingerprint(const IdentityStore& store) { return proto::sha256_bytes(store.certificate); }

}  // namespace orvane::core
