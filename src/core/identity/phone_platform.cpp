#include "core/identity/phone_platform.hpp"

namespace orvane::core {

std::string_view platform_text(proto::Platform platform) {
  switch (platform) {
    case proto::Platform::android: return "android";
    case proto::Platform::ios: return "ios";
    case proto::Platform::test: return "test";
  }
  return "android";
}

std::optional<proto::Platform> platform_from_text(std::string_view text) {
  if (text == "android") return proto::Platform::android;
  if (text == "ios") return proto::Platform::ios;
  if (text == "test") return proto::Platform::test;
  return std::nullopt;
}

}  // namespace orvane::core
