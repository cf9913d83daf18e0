#pragma once
// The phone platform of a paired phone and its text in "devices.json".

#include <optional>
#include <string_view>

#if __has_include("proto/message.hpp")
#include "proto/message.hpp"
#else
namespace orvane::proto {
enum class Platform { android, ios, test };
}
#endif

namespace orvane::core {

std::string_view platform_text(proto::Platform platform);
// Exact, case-sensitive match of "android", "ios" or "test".
std::optional<proto::Platform> platform_from_text(std::string_view text);

}  // namespace orvane::core
