#include "core/identity/settings.hpp"

#include <array>

#include "core/identity/identity_store.hpp"
#include "core/storage/json_read.hpp"
#include "proto/json_writer.hpp"
#include "proto/utf8.hpp"

namespace orvane::core {
namespace {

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
    if (i == kFirewallNoticePlace) line(kFirewallNotice, proto::json::quote(settings.firewall_notice), false);
    line(kFlags[i].key, settings.*kFlags[i].field ? "true" : "false", i + 1 == kFlags.size());
  }
  out += "}";
  return out;
}

std::optional<Settings> parse_settings(std::string_view text) {
  auto value = parse_state_json(text);
  if (!value || value->kind != JsonValue::Kind::object) return std::nullopt;
  Settings out;
  for (const Flag& flag : kFlags) {
    auto member = find_member(*value, flag.key);
    if (!member) return std::nullopt;
    if (*member == nullptr) continue;
    if ((*member)->kind != JsonValue::Kind::boolean) return std::nullopt;
    out.*flag.field = (*member)->boolean;
  }
  auto notice = find_member(*value, kFirewallNotice);
  if (!notice) return std::nullopt;
  if (*notice != nullptr) {
    if ((*notice)->kind != JsonValue::Kind::string) return std::nullopt;
    out.firewall_notice = (*notice)->string;
  }
  return out;
}

Settings load_settings(const std::optional<std::string>& text) {
  if (!text) return Settings{};
  return parse_settings(*text).value_or(Settings{});
}

Settings read_settings(const IdentityStore& store) { return store.settings; }

std::expected<void, IoError> save_settings(IdentityStore& store, const Settings& settings) {
  if (settings.allow_remote && !store.relay_key) {
    if (auto made = rotate_relay_key(store); !made) return made;
  }
  // The settings kept are the ones the file gives back at the next start.
  Settings saved = settings;
  saved.firewall_notice = proto::replace_invalid_utf8(saved.firewall_notice);
  if (auto written = write_text_atomic(store.folder / kSettingsFile, format_settings(saved)); !written) {
    return written;
  }
  store.settings = std::move(saved);
  publish_relay_key(store.relay_watch, current_relay_key_state(store));
  return {};
}

}  // namespace orvane::core
