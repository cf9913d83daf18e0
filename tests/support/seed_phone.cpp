#include "seed_phone.hpp"

#include <gtest/gtest.h>

#include <system_error>
#include <vector>

#include "core/identity/devices.hpp"
#include "support/temp_folder.hpp"

namespace orvane::test {

PhoneCredentials seed_phone(const std::filesystem::path& folder, const std::string& device_id,
                            const proto::Bytes32& token) {
  const auto file = folder / "devices.json";
  std::vector<core::PairedDevice> devices;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (std::filesystem::exists(file, ec)) {
    auto listed = core::parse_devices(read_text(file));
    if (!listed) ADD_FAILURE() << "unreadable " << file;
    if (listed) devices = std::move(*listed);
  }
  devices.push_back(core::PairedDevice{device_id, "Test phone", proto::sha256_array(token), 1734567890,
                                       proto::Platform::Android});
  write_text(file, core::format_devices(devices));
  if (read_text(file) != core::format_devices(devices)) ADD_FAILURE() << "could not write " << file;
  return PhoneCredentials{device_id, token};
}

PhoneCredentials seed_phone(const std::filesystem::path& folder, const std::string& device_id) {
  return seed_phone(folder, device_id, proto::random_32());
}

}  // namespace orvane::test
