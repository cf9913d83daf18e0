#include "core/identity/identity_store.hpp"

#include <openssl/crypto.h>

#include "core/log/log.hpp"
#include "core/storage/json_read.hpp"
#include "core/storage/protected_file.hpp"
#include "proto/json_writer.hpp"

namespace orvane::core {
namespace {

constexpr char kIdentityFile[] = "identity.json";
constexpr char kKeyFile[] = "key.protected";
constexpr char kLegacyKeyFile[] = "key.der";
constexpr char kCertFile[] = "cert.der";

// Every file the loader reads, read before anything is written: a file that cannot be read (as
// opposed to one that is missing or damaged) stops the start with nothing changed.
struct StoredFiles {
  std::optional<std::string> identity;
  std::optional<ByteVector> certificate;
  ProtectedFile key;
  std::optional<std::string> devices;
  std::optional<std::string> settings;
  ProtectedFile relay;
};

std::expected<StoredFiles, IoError> read_stored_files(const std::filesystem::path& folder) {
  auto identity = read_text_file(folder / kIdentityFile);
  if (!identity) return std::unexpected(identity.error());
  auto certificate = read_state_file(folder / kCertFile);
  if (!certificate) return std::unexpected(certificate.error());
  auto key = read_protected_file(folder / kKeyFile, folder / kLegacyKeyFile);
  if (!key) return std::unexpected(key.error());
  auto devices = read_text_file(folder / kDevicesFile);
  if (!devices) return std::unexpected(devices.error());
  auto settings = read_text_file(folder / kSettingsFile);
  if (!settings) return std::unexpected(settings.error());
  auto relay = read_protected_file(folder / kRelayProtectedFile, folder / kRelayLegacyFile);
  if (!relay) return std::unexpected(relay.error());
  return StoredFiles{std::move(*identity), std::move(*certificate), std::move(*key),
                     std::move(*devices),  std::move(*settings),    std::move(*relay)};
}

std::expected<std::string, IoError> load_pc_id(const std::filesystem::path& folder,
                                               const std::optional<std::string>& text) {
  if (text) {
    auto stored = parse_identity_file(*text);
    if (stored && is_uuid_text(*stored)) return std::move(*stored);
  }
  std::string id = make_uuid_v4();
  if (auto written = write_text_atomic(folder / kIdentityFile, format_identity_file(id)); !written) {
    return std::unexpected(written.error());
  }
  return id;
}

// The stored key when it belongs to the stored certificate; none when a new pair is needed.
std::optional<ByteVector> stored_key_for(const ByteVector& certificate, const ProtectedFile& key_file) {
  const auto belongs = [&](std::span<const std::uint8_t> key) { return check_cert_key(certificate, key); };
  Secret key = open_protected_file(key_file, belongs);
  if (key.unprotect_error) {
    log::warn(kIdentityLogTarget, "PC 개인 키를 풀 수 없습니다: " + key.unprotect_error->message);
    return std::nullopt;
  }
  if (!key.plain || !belongs(*key.plain)) return std::nullopt;
  return std::move(key.plain);
}

std::expected<KeyAndCertificate, IoError> load_key_and_certificate(const std::filesystem::path& folder,
                                                                   std::optional<ByteVector> certificate,
                                                                   const ProtectedFile& key_file) {
  if (certificate) {
    if (auto key = stored_key_for(*certificate, key_file)) {
      return KeyAndCertificate{std::move(*certificate), std::move(*key)};
    }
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

std::string format_identity_file(std::string_view pc_id) { return "{\"pcId\":" + proto::json::quote(pc_id) + "}"; }

std::optional<std::string> parse_identity_file(std::string_view text) {
  auto value = parse_state_json(text);
  if (!value || value->kind != JsonValue::Kind::object) return std::nullopt;
  auto id = find_member(*value, "pcId");
  if (!id || *id == nullptr || (*id)->kind != JsonValue::Kind::string) return std::nullopt;
  return (*id)->string;
}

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

  auto files = read_stored_files(folder);
  if (!files) return std::unexpected(files.error());
  auto pc_id = load_pc_id(folder, files->identity);
  if (!pc_id) return std::unexpected(pc_id.error());
  auto pair = load_key_and_certificate(folder, std::move(files->certificate), files->key);
  if (!pair) return std::unexpected(pair.error());
  auto devices = load_devices(folder, files->devices);
  if (!devices) return std::unexpected(devices.error());
  Settings settings = load_settings(files->settings);
  std::optional<proto::Bytes32> relay_key = load_relay_key(files->relay);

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
