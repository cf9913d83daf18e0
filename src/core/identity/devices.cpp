#include "core/identity/devices.hpp"

#include <algorithm>

#include <openssl/crypto.h>

#include "core/async/blocking.hpp"
#include "core/identity/identity_store.hpp"
#include "core/log/log.hpp"
#include "core/storage/json_read.hpp"
#include "proto/json_writer.hpp"
#include "proto/utf8.hpp"

namespace orvane::core {
namespace {

constexpr char kBrokenFile[] = "devices.json.broken";

using Kind = JsonValue::Kind;

// "ios", or the object {"ios": null} with that one key.
std::optional<proto::Platform> platform_of(const JsonValue& v) {
  if (v.kind == Kind::string) return proto::from_wire<proto::Platform>(v.string);
  if (v.kind == Kind::object && v.members.size() == 1) {
    const JsonMember& member = v.members.front();
    if (member.value.kind != Kind::null) return std::nullopt;
    return proto::from_wire<proto::Platform>(member.key);
  }
  return std::nullopt;
}

std::optional<PairedDevice> device_of(const JsonValue& v) {
  if (v.kind != Kind::object) return std::nullopt;
  // Each of the five once; other members are skipped whatever they hold.
  const JsonValue* fields[5] = {};
  constexpr const char* keys[5] = {"deviceId", "name", "platform", "tokenHash", "pairedAt"};
  for (std::size_t i = 0; i < 5; ++i) {
    auto found = find_member(v, keys[i]);
    if (!found || *found == nullptr) return std::nullopt;
    fields[i] = *found;
  }
  const auto& [id, name, platform, hash, paired_at] = fields;
  if (id->kind != Kind::string || name->kind != Kind::string || hash->kind != Kind::string ||
      paired_at->kind != Kind::non_negative) {
    return std::nullopt;
  }
  auto plat = platform_of(*platform);
  auto hash_bytes = proto::decode_b64url_32(hash->string);
  if (!plat || !hash_bytes) return std::nullopt;
  return PairedDevice{id->string, name->string, *hash_bytes, paired_at->number, *plat};
}

}  // namespace

std::string format_devices(const std::vector<PairedDevice>& devices) {
  if (devices.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const PairedDevice& d = devices[i];
    out += "  {\n";
    out += "    \"deviceId\": " + proto::json::quote(d.device_id) + ",\n";
    out += "    \"name\": " + proto::json::quote(d.name) + ",\n";
    out += "    \"platform\": \"" + std::string(proto::to_wire(d.platform)) + "\",\n";
    out += "    \"tokenHash\": \"" + proto::encode_b64url(d.token_hash) + "\",\n";
    out += "    \"pairedAt\": " + std::to_string(d.paired_at) + "\n";
    out += i + 1 == devices.size() ? "  }\n" : "  },\n";
  }
  out += "]";
  return out;
}

std::optional<std::vector<PairedDevice>> parse_devices(std::string_view text) {
  auto value = parse_state_json(text);
  if (!value || value->kind != Kind::array) return std::nullopt;
  std::vector<PairedDevice> out;
  out.reserve(value->items.size());
  for (const JsonValue& element : value->items) {
    auto device = device_of(element);
    if (!device) return std::nullopt;
    out.push_back(std::move(*device));
  }
  return out;
}

std::expected<std::vector<PairedDevice>, IoError> load_devices(const std::filesystem::path& folder,
                                                               const std::optional<std::string>& text) {
  if (!text) return std::vector<PairedDevice>{};
  if (auto devices = parse_devices(*text)) return std::move(*devices);
  log::warn(kIdentityLogTarget, "devices.json이 손상되어 devices.json.broken으로 옮깁니다.");
  if (auto moved = replace_file(folder / kDevicesFile, folder / kBrokenFile); !moved) {
    return std::unexpected(moved.error());
  }
  return std::vector<PairedDevice>{};
}

std::expected<void, IoError> save_devices(IdentityStore& store, std::vector<PairedDevice> devices) {
  // The list kept is the list the file gives back at the next start.
  for (PairedDevice& d : devices) {
    d.device_id = proto::replace_invalid_utf8(d.device_id);
    d.name = proto::replace_invalid_utf8(d.name);
  }
  if (auto written = write_text_atomic(store.folder / kDevicesFile, format_devices(devices)); !written) {
    return written;
  }
  store.devices = std::move(devices);
  return {};
}

std::expected<void, IoError> add_device(IdentityStore& store, const PairedDevice& device) {
  std::vector<PairedDevice> next = store.devices;
  std::erase_if(next, [&](const PairedDevice& d) { return d.device_id == device.device_id; });
  next.push_back(device);
  return save_devices(store, std::move(next));
}

std::expected<bool, IoError> remove_device(IdentityStore& store, std::string_view device_id) {
  std::vector<PairedDevice> next = store.devices;
  std::erase_if(next, [&](const PairedDevice& d) { return d.device_id == device_id; });
  if (next.size() == store.devices.size()) return false;
  if (auto saved = save_devices(store, std::move(next)); !saved) return std::unexpected(saved.error());
  // A new relay key locks the removed phone out of the relay as well.
  if (store.relay_key) {
    if (auto rotated = rotate_relay_key(store); !rotated) {
      log::error(kIdentityLogTarget,
                 "중계 열쇠를 새로 저장하지 못했습니다(다시 시작하면 옛 열쇠로 돌아갑니다): " + rotated.error().message);
    }
    publish_relay_key(store.relay_watch, current_relay_key_state(store));
  }
  return true;
}

boost::asio::awaitable<std::expected<void, IoError>> add_device(boost::asio::thread_pool& pool,
                                                                std::shared_ptr<IdentityStore> store,
                                                                PairedDevice device) {
  // A named job: GCC 12 destroys a temporary lambda argument of a co_await twice.
  auto job = [store = std::move(store), device = std::move(device)] {
    auto lock = store->lock();
    return add_device(*store, device);
  };
  co_return co_await async::run_blocking(pool, std::move(job));
}

boost::asio::awaitable<std::expected<bool, IoError>> remove_device(boost::asio::thread_pool& pool,
                                                                   std::shared_ptr<IdentityStore> store,
                                                                   std::string device_id) {
  auto job = [store = std::move(store), device_id = std::move(device_id)] {
    auto lock = store->lock();
    return remove_device(*store, device_id);
  };
  co_return co_await async::run_blocking(pool, std::move(job));
}

std::optional<PairedDevice> find_device(const IdentityStore& store, std::string_view device_id,
                                        const proto::Bytes32& token) {
  const proto::Bytes32 hash = proto::sha256_array(token);
  for (const PairedDevice& d : store.devices) {
    // The hashes are compared in constant time, so timing tells nothing about the stored one.
    if (d.device_id == device_id && CRYPTO_memcmp(d.token_hash.data(), hash.data(), hash.size()) == 0) return d;
  }
  return std::nullopt;
}

bool has_device(const IdentityStore& store, std::string_view device_id) {
  return std::any_of(store.devices.begin(), store.devices.end(),
                     [&](const PairedDevice& d) { return d.device_id == device_id; });
}

std::vector<PairedDevice> list_devices(const IdentityStore& store) { return store.devices; }

}  // namespace orvane::core
