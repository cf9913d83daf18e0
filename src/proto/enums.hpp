#pragma once
// The enumerations of the phone protocol that travel as strings, with their wire texts.
// A value's position in its declaration is its number within the type.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace orvane::proto {

// A phone's platform.
enum class Platform : std::uint8_t { Android, Ios, Test };
// Why pairing was refused.
enum class DenyReason : std::uint8_t { Rejected, Timeout, Busy, Closed };
// Why the PC ends a session.
enum class ByeReason : std::uint8_t { Replaced, Shutdown, Timeout, Unpaired };
// The code of an `error` reply.
enum class ErrorCode : std::uint8_t { Unsupported, Unauthorized, ProtoUnsupported, TooLarge, BadRequest, RateLimited };
// The state of the screen view.
enum class ViewStreamState : std::uint8_t { Streaming, Denied, Unavailable, Stopped };
// The PC's operating system.
enum class OsKind : std::uint8_t { Windows, Macos, Linux };
enum class PointerButton : std::uint8_t { Left, Right, Middle };
// "press" is down then up.
enum class KeyAction : std::uint8_t { Press, Down, Up };
// Whether the Remote Desktop tunnel can be used.
enum class RdpAvailability : std::uint8_t { Ready, Off, Unsupported, Disabled };
enum class TunnelState : std::uint8_t { Open, Refused, Closed };
// Why a tunnel was refused ("local" is read but never sent by the PC).
enum class TunnelRefusal : std::uint8_t { Off, Unsupported, Disabled, Busy, Failed, TooMany, Local };

// Wire texts of each enumeration, indexed by the value's position.
template <class E>
struct WireNames;

template <>
struct WireNames<Platform> {
  static constexpr std::array<std::string_view, 3> names{"android", "ios", "test"};
};
template <>
struct WireNames<DenyReason> {
  static constexpr std::array<std::string_view, 4> names{"rejected", "timeout", "busy", "closed"};
};
template <>
struct WireNames<ByeReason> {
  static constexpr std::array<std::string_view, 4> names{"replaced", "shutdown", "timeout", "unpaired"};
};
template <>
struct WireNames<ErrorCode> {
  static constexpr std::array<std::string_view, 6> names{"unsupported", "unauthorized", "proto_unsupported",
                                                         "too_large",   "bad_request",  "rate_limited"};
};
template <>
struct WireNames<ViewStreamState> {
  static constexpr std::array<std::string_view, 4> names{"streaming", "denied", "unavailable", "stopped"};
};
template <>
struct WireNames<OsKind> {
  static constexpr std::array<std::string_view, 3> names{"windows", "macos", "linux"};
};
template <>
struct WireNames<PointerButton> {
  static constexpr std::array<std::string_view, 3> names{"left", "right", "middle"};
};
template <>
struct WireNames<KeyAction> {
  static constexpr std::array<std::string_view, 3> names{"press", "down", "up"};
};
template <>
struct WireNames<RdpAvailability> {
  static constexpr std::array<std::string_view, 4> names{"ready", "off", "unsupported", "disabled"};
};
template <>
struct WireNames<TunnelState> {
  static constexpr std::array<std::string_view, 3> names{"open", "refused", "closed"};
};
template <>
struct WireNames<TunnelRefusal> {
  static constexpr std::array<std::string_view, 7> names{"off",    "unsupported", "disabled", "busy",
                                                         "failed", "too_many",    "local"};
};

template <class E>
concept WireEnum = requires { WireNames<E>::names; };

// The wire text of a value; a value outside the declaration (a cast number) gives "".
template <WireEnum E>
constexpr std::string_view to_wire(E value) noexcept {
  const auto index = static_cast<std::size_t>(value);
  return index < WireNames<E>::names.size() ? WireNames<E>::names[index] : std::string_view{};
}

// The value whose wire text is exactly `text` (case matters, nothing trimmed).
template <WireEnum E>
constexpr std::optional<E> from_wire(std::string_view text) noexcept {
  const auto& names = WireNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return static_cast<E>(i);
  }
  return std::nullopt;
}

}  // namespace orvane::proto
