#include "core/identity/devices.hpp"

#include <algorithm>

#include <boost/json.hpp>

#include "core/identity/identity_store.hpp"
#include "core/log/log.hpp"
#include "core/storage/json_read.hpp"

namespace orvane::core {
namespace {

namespace json = boost::json;

constexpr char kDevicesFile[] = "devices.json";
constexpr char kBrokenFile[] = "devices.json.broken";

std::optional<std::string> string_of(const json::value& v) {
  if (!v.is_string()) return std::nullopt;
  return std::string(v.as_string().data(), v.as_string().size());
}

// "ios", or the object {"ios": null} with that one key.
std::optional<proto::Platform> platform_of(const json::value& v) {
  if (v.is_string()) return proto::from_wire<proto::Platform>(std::string_view(v.as_string().data(), v.as_string().size()));
  if (v.is_object() && v.as_object().size() == 1) {
    const auto& member = *v.as_object().begin();
    if (!member.value().is_null()) return std::nullopt;
    return proto::from_wire<proto::Platform>(std::string_view(member.key().data(), member.key().size()));
  }
  return std::nullopt;
}

std::optional<std::uint64_t> paired_at_of(const json::value& v) {
  if (v.is_uint64()) return v.as_uint64();
  if (v.is_int64() && v.as_int64() >= 0) return static_cast<std::uint64_t>(v.as_int64());
  return std::nullopt;
}

std::optional<PairedDevice> device_of(const json::value& v) {
  if (!v.is_object()) return std::nullopt;
  const json::object& obj = v.as_object();
  auto field = [&](const char* key) -> const json::value* {
    auto it = obj.find(key);
    return it == obj.end() ? nullptr : &it->value();
  };
  const json::value* id = field("deviceId");
  const json::value* name = field("name");
  const json::value* platform = field("platform");
  const json::value* hash = field("tokenHash");
  const json::value* paired_at = field("pairedAt");
  if (!id || !name || !platform || !hash || !paired_at) return std::nullopt;

  PairedDevice out;
  auto id_text = string_of(*id);
  auto name_text = string_of(*name);
  auto hash_text = string_of(*hash);
  auto plat = platform_of(*platform);
  auto when = paired_at_of(*paired_at);
  if (!id_text || !name_text || !hash_text || !plat || !when) return std::nullopt;
  auto hash_bytes = proto::decode_b64url_32(*hash_text);
  if (!hash_bytes) return std::nullopt;
  out.device_id = std::move(*id_text);
  out.name = std::move(*name_text);
  out.token_hash = *hash_bytes;
  out.paired_at = *when;
  out.platform = *plat;
  return out;
}

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::string format_devices(const std::vector<PairedDevice>& devices) {
  if (devices.empty()) return "[]";
  std::string out = "[\n";
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const PairedDevice& d = devices[i];
    out += "  {\n";
    out += "    \"deviceId\": " + json_quote(d.device_id) + ",\n";
    out += "    \"name\": " + json_quote(d.name) + ",\n";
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
  if (!value || !value->is_array()) return std::nullopt;
  std::vector<PairedDevice> out;
  out.reserve(value->as_array().size());
  for (const json::value& element : value->as_array()) {
    auto device = device_of(element);
    if (!device) return std::nullopt;
    out.push_back(std::move(*device));
  }
  return out;
}

std::expected<std::vector<PairedDevice>, IoError> load_devices(const std::filesystem::path& folder) {
  const std::filesystem::path path = folder / kDevicesFile;
  if (!file_exists(path)) return std::vector<PairedDevice>{};
  std::optional<std::vector<PairedDevice>> devices;
  if (auto bytes = read_file(path)) {
    devices = parse_devices(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
  }
  if (devices) return std::move(*devices);
  log::warn(kIdentityLogTarget, "devices.json이 손상되어 devices.json.broken으로 옮깁니다.");
  if (auto moved = replace_file(path, folder / kBrokenFile); !moved) return std::unexpected(moved.error());
  return std::vector<PairedDevice>{};
}

std::expected<void, IoError> save_devices(IdentityStore& store, std::vector<PairedDevice> devices) {
  const std::string text = format_devices(devices);
  if (auto written = write_atomic(store.folder / kDevicesFile, bytes_of(text)); !written) return written;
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

std::optional<PairedDevice> find_device(const IdentityStore& store, std::string_view device_id,
                                        const proto::Bytes32& token) {
  const proto::Bytes32 hash = proto::sha256_array(token);
  for (const PairedDevice& d : store.devices) {
    if (d.device_id == device_id && d.token_hash == hash) return d;
  }
  return std::nullopt;
}

bool has_device(const IdentityStore& store, std::string_view device_id) {
  return std::any_of(store.devices.begin(), store.devices.end(),
                     [&](const PairedDevice& d) { return d.device_id == device_id; });
}

std::vector<PairedDevice> list_devices(const IdentityStore& store) { return store.devices; }

}  // namespace orvane::core
