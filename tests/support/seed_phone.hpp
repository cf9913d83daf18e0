#pragma once
// A paired phone written straight into a settings folder's "devices.json" before the service
// starts, and the credentials that phone says hello with.

#include <cstdint>
#include <filesystem>
#include <string>

#include "proto/codes.hpp"

namespace orvane::test {

struct PhoneCredentials {
  std::string device_id;
  proto::Bytes32 token{};
  // The token as the phone sends it (base64url).
  std::string token_text() const { return proto::encode_b64url(token); }
};

// Adds the phone (named "Test phone", platform "android") to the folder's "devices.json",
// creating the folder and the file as needed; phones already listed stay. Fails the running test
// when the file cannot be written or an existing one cannot be read.
PhoneCredentials seed_phone(const std::filesystem::path& folder, const std::string& device_id,
                            const proto::Bytes32& token);

// The same with a fresh random token.
PhoneCredentials seed_phone(const std::filesystem::path& folder,
                            const std::string& device_id = "5f0c2b7e-3d1a-4c8e-9b6f-1a2d3e4f5a6b");

}  // namespace orvane::test
