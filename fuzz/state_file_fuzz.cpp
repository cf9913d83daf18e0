// Feeds arbitrary text to every reader of the state files ("devices.json", "settings.json", the
// relay key record, "identity.json"). None may crash; whatever one accepts must come back equal
// through its writer.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/identity/identity_store.hpp"
#include "core/storage/json_read.hpp"

namespace core = orvane::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)core::parse_state_json(text);

  if (auto devices = core::parse_devices(text)) {
    auto again = core::parse_devices(core::format_devices(*devices));
    if (!again || *again != *devices) __builtin_trap();
  }
  if (auto settings = core::parse_settings(text)) {
    auto again = core::parse_settings(core::format_settings(*settings));
    if (!again || *again != *settings) __builtin_trap();
  }
  if (auto key = core::parse_relay_file(text)) {
    auto again = core::parse_relay_file(core::format_relay_file(*key));
    if (!again || *again != *key) __builtin_trap();
  }
  if (auto pc_id = core::parse_identity_file(text)) {
    auto again = core::parse_identity_file(core::format_identity_file(*pc_id));
    if (!again || *again != *pc_id) __builtin_trap();
  }
  return 0;
}
