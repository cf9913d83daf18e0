#include "core/identity/settings.hpp"

#include <array>

#include <boost/json.hpp>

#include "core/identity/identity_store.hpp"
#include "core/storage/json_read.hpp"

namespace orvane::core {
namespace {

namespace json = boost::json;

// The eight flags with their file keys, in file order (firewallNotice sits between the third and
// the fourth).
struct Flag {
  const char* key;
  bool Settings::*field;
};
constexpr std::array<Flag, 8> kFlags{{
    {"allowScreenView", &Settings::allow_screen_view},
    {"launchAtLogin", &Settings::launch_at_login},
    {"viewNoticeShown", &Settings::view_notice_shown},
    {"allowRemote", &Settings::allow_remote},
    {"remoteExplained", &Settings::remote_explained},
    {"remoteNoticeShown", &Settings::remote_notice_shown},
    {"allowRdp", &Settings::allow_rdp},
    {"firstQrShown", &Settings::first_qr_shown},
}};
constexpr char kFirewallNotice[] = "firewallNotice";
constexpr std::size_t kFirewallNoticePlace = 3;

}  // namespace

std::string format_settings(const Settings& settings) {
  std::string out = "{\n";
  auto line = [&](std::string_view key, std::string_view value, bool last) {
    out += "  \"";
    out += key;
    out += "\": ";
    out += value;
    out += last ? "\n" : ",\n";
  };
  for (std::size_t i = 0; i < kFlags.size(); ++i) {
    if (i == kFirewallNoticePlace) line(kFirewallNotice, json_quote(settings.firewall_notice), false);
    line(kFlags[i].key, settings.*kFlags[i].field ? "true" : "false", i + 1 == kFlags.size());
  }
  out += "}";
  return out;
}

std::optional<Settings> parse_settings(std::string_view text) {
  auto value = parse_state_json(text);
  if (!value || !value->is_object()) return std::nullopt;
  const json::object& obj = value->as_object();
  Settings out;
  for (const Flag& flag : kFlags) {
    auto it = obj.find(flag.key);
    if (it == obj.end()) continue;
    if (!it->value().is_bool()) return std::nullopt;
    out.*flag.field = it->value().as_bool();
  }
  if (auto it = obj.find(kFirewallNotice); it != obj.end()) {
    if (!it->value().is_string()) return std::nullopt;
    const json::string& s = it->value().as_string();
    out.firewall_notice.assign(s.data(), s.size());
  }
  return out;
}

Settings load_settings(const std::filesystem::path& folder) {
  auto bytes = read_file(folder / "settings.json");
  if (!bytes) return Settings{};
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return parse_settings(text).value_or(Settings{});
}

Settings read_settings(const IdentityStore& store) { return store.settings; }

std::expected<void, IoError> save_settings(IdentityStore& store, const Settings& settings) {
  if (settings.allow_remote && !store.relay_key) {
    if (auto made = rotate_relay_key(store); !made) return made;
  }
  const std::string text = format_settings(settings);
  auto written = write_atomic(store.folder / "settings.json",
                              {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!written) return written;
  store.settings = settings;
  publish_relay_key(store.relay_watch, current_relay_key_state(store));
  return {};
}

}  // namespace orvane::core
