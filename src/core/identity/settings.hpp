#pragma once
// The nine user settings of "settings.json".

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/storage/protected_storage.hpp"

namespace orvane::core {

class IdentityStore;

inline constexpr char kSettingsFile[] = "settings.json";

struct Settings {
  // Kind of the firewall notice shown last: "public", "domain", "rule", "narrow" or empty.
  std::string firewall_notice;
  bool allow_screen_view = true;
  bool launch_at_login = true;
  bool view_notice_shown = false;
  bool allow_remote = false;
  bool remote_explained = false;
  // Read, kept and written back; nothing changes it.
  bool remote_notice_shown = false;
  bool allow_rdp = false;
  bool first_qr_shown = false;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// The pretty "settings.json" text: nine keys in file order, two-space indentation, no final
// line break.
std::string format_settings(const Settings& settings);

// Every key optional (default when missing), unknown keys skipped; not JSON, not an object, a
// key given twice or a wrong-typed value (null included) gives none.
std::optional<Settings> parse_settings(std::string_view text);

// The loader's step, given the content of "settings.json" (none: no such file): its settings, or
// the defaults when there is no file or its content is unreadable. Nothing is logged or written.
Settings load_settings(const std::optional<std::string>& text);

// With the store's lock held.
Settings read_settings(const IdentityStore& store);

// With the store's lock held (from the matching read_settings on). Makes a relay key first when
// outside access is switched on and none exists, writes "settings.json", then takes the new
// settings over and publishes the relay-key state. After an error neither the file nor the
// store's settings have changed.
std::expected<void, IoError> save_settings(IdentityStore& store, const Settings& settings);

}  // namespace orvane::core
