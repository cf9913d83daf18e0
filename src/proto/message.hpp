#pragma once
// The phone protocol's text messages: one JSON object per WebSocket text frame or discovery
// datagram, tagged by its member "type". Fields are declared in the order they are written.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/enums.hpp"

namespace orvane::proto {

// --- Discovery and pairing ---

struct Discover {
  std::uint32_t proto = 0;
  std::string nonce{};
  friend bool operator==(const Discover&, const Discover&) = default;
};

struct Announce {
  std::uint32_t proto = 0;
  std::string nonce{};
  std::string pc_id{};
  std::string name{};
  OsKind os = OsKind::Windows;
  std::uint16_t port = 0;
  friend bool operator==(const Announce&, const Announce&) = default;
};

struct PairStart {
  std::uint64_t id = 0;
  std::string device_name{};
  Platform platform = Platform::Android;
  std::string commit{};  // base64url of 32 bytes
  friend bool operator==(const PairStart&, const PairStart&) = default;
};

struct PairChallenge {
  std::uint64_t id = 0;
  std::string server_nonce{};  // base64url of 32 bytes
  friend bool operator==(const PairChallenge&, const PairChallenge&) = default;
};

struct PairReveal {
  std::uint64_t id = 0;
  std::string phone_nonce{};  // base64url of 32 bytes
  friend bool operator==(const PairReveal&, const PairReveal&) = default;
};

struct PairEntered {
  std::uint64_t id = 0;
  friend bool operator==(const PairEntered&, const PairEntered&) = default;
};

struct PairAbort {
  std::uint64_t id = 0;
  friend bool operator==(const PairAbort&, const PairAbort&) = default;
};

struct PairQr {
  std::uint64_t id = 0;
  std::string device_name{};
  Platform platform = Platform::Android;
  std::string secret{};  // base64url of 16 bytes
  std::string nonce{};   // base64url of 32 bytes
  friend bool operator==(const PairQr&, const PairQr&) = default;
};

struct PairOk {
  std::uint64_t id = 0;
  std::string device_id{};
  std::string token{};  // base64url of 32 bytes
  std::string pc_id{};
  std::optional<std::string> bt_address{};  // key left out when absent
  friend bool operator==(const PairOk&, const PairOk&) = default;
};

struct PairDenied {
  std::uint64_t id = 0;
  DenyReason reason = DenyReason::Rejected;
  friend bool operator==(const PairDenied&, const PairDenied&) = default;
};

// --- Session and screen view ---

struct Hello {
  std::uint64_t id = 0;
  std::uint32_t proto = 0;
  std::string device_id{};
  std::string token{};
  friend bool operator==(const Hello&, const Hello&) = default;
};

struct Welcome {
  std::uint64_t id = 0;
  std::uint32_t proto = 0;
  std::string pc_id{};
  std::string name{};
  OsKind os = OsKind::Windows;
  std::vector<std::string> features{};      // always written, "[]" when empty
  std::optional<std::string> bt_address{};  // key left out when absent
  std::vector<std::string> macs{};          // key left out when empty
  friend bool operator==(const Welcome&, const Welcome&) = default;
};

struct Ping {
  std::uint64_t id = 0;
  friend bool operator==(const Ping&, const Ping&) = default;
};

struct Pong {
  std::uint64_t id = 0;
  friend bool operator==(const Pong&, const Pong&) = default;
};

struct Bye {
  ByeReason reason = ByeReason::Replaced;
  friend bool operator==(const Bye&, const Bye&) = default;
};

struct Error {
  std::optional<std::uint64_t> id{};  // written as null when absent
  ErrorCode code = ErrorCode::Unsupported;
  friend bool operator==(const Error&, const Error&) = default;
};

struct ViewStart {
  std::uint64_t id = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t zoom = 0;
  std::optional<std::uint16_t> cursor_min{};  // key left out when absent
  friend bool operator==(const ViewStart&, const ViewStart&) = default;
};

struct ViewStop {
  std::uint64_t id = 0;
  friend bool operator==(const ViewStop&, const ViewStop&) = default;
};

struct ViewState {
  std::optional<std::uint64_t> id{};  // written as null when absent
  ViewStreamState state = ViewStreamState::Streaming;
  friend bool operator==(const ViewState&, const ViewState&) = default;
};

// --- Input, Remote Desktop, power and wake ---

struct MouseMove {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};

struct MouseButton {
  PointerButton button = PointerButton::Left;
  KeyAction action = KeyAction::Press;
  friend bool operator==(const MouseButton&, const MouseButton&) = default;
};

struct MouseScroll {
  std::int32_t steps = 0;
  friend bool operator==(const MouseScroll&, const MouseScroll&) = default;
};

struct Key {
  std::uint16_t usage = 0;     // HID Keyboard/Keypad page
  std::uint8_t modifiers = 0;  // HID modifier byte
  KeyAction action = KeyAction::Press;
  friend bool operator==(const Key&, const Key&) = default;
};

struct Media {
  std::uint16_t usage = 0;  // HID Consumer page
  KeyAction action = KeyAction::Press;
  friend bool operator==(const Media&, const Media&) = default;
};

struct Text {
  std::string text{};
  friend bool operator==(const Text&, const Text&) = default;
};

struct OpenApp {
  std::string app{};
  friend bool operator==(const OpenApp&, const OpenApp&) = default;
};

struct Relay {
  bool enabled = false;
  std::optional<std::string> key{};  // key left out when absent
  friend bool operator==(const Relay&, const Relay&) = default;
};

struct Rdp {
  RdpAvailability state = RdpAvailability::Ready;
  friend bool operator==(const Rdp&, const Rdp&) = default;
};

struct RdpOpen {
  std::uint64_t id = 0;
  friend bool operator==(const RdpOpen&, const RdpOpen&) = default;
};

struct RdpState {
  std::optional<std::uint64_t> id{};         // key left out when absent
  TunnelState state = TunnelState::Open;
  std::optional<TunnelRefusal> reason{};     // key left out when absent
  friend bool operator==(const RdpState&, const RdpState&) = default;
};

struct RdpClose {
  friend bool operator==(const RdpClose&, const RdpClose&) = default;
};

struct Power {
  std::uint64_t id = 0;
  std::string action{};  // "lock", "sleep", "restart", "shutdown"; a plain string on the wire
  friend bool operator==(const Power&, const Power&) = default;
};

struct PowerOk {
  std::uint64_t id = 0;
  friend bool operator==(const PowerOk&, const PowerOk&) = default;
};

struct Wake {
  std::uint64_t id = 0;
  std::uint32_t proto = 0;
  std::string device_id{};
  std::string token{};
  std::string mac{};
  friend bool operator==(const Wake&, const Wake&) = default;
};

struct WakeOk {
  std::uint64_t id = 0;
  std::uint32_t sent = 0;
  friend bool operator==(const WakeOk&, const WakeOk&) = default;
};

// The 35 kinds in declaration order; the index is the kind's number.
using Message = std::variant<Discover, Announce, PairStart, PairChallenge, PairReveal, PairEntered, PairAbort, PairQr,
                             PairOk, PairDenied, Hello, Welcome, Ping, Pong, Bye, Error, ViewStart, ViewStop,
                             ViewState, MouseMove, MouseButton, MouseScroll, Key, Media, Text, OpenApp, Relay, Rdp,
                             RdpOpen, RdpState, RdpClose, Power, PowerOk, Wake, WakeOk>;

// The wire tag of a message's kind ("discover" ... "wake_ok").
[[nodiscard]] std::string_view message_tag(const Message& message) noexcept;

// Why a text is not a `Message`.
// The text is a JSON object whose "type" is a string naming none of the tags (decoded value).
struct UnknownType {
  std::string type{};
  friend bool operator==(const UnknownType&, const UnknownType&) = default;
};
// Anything else that is not a message: not JSON, no "type", a bad or missing field, ...
struct Malformed {
  friend bool operator==(const Malformed&, const Malformed&) = default;
};
using DecodeFailure = std::variant<UnknownType, Malformed>;

// Compact JSON text: "type" first, then the fields in declaration order. Cannot fail. String
// fields are taken to hold UTF-8 (what `decode_message` yields and what the PC builds).
[[nodiscard]] std::string encode_message(const Message& message);

// Reads one whole text (UTF-8). Pure; keeps nothing of the text and reports nothing itself.
[[nodiscard]] std::expected<Message, DecodeFailure> decode_message(std::string_view text);

}  // namespace orvane::proto
