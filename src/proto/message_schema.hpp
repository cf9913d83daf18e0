#pragma once
// The wire layout of every message kind: its tag and its fields in writing order, each with its
// JSON key and the rule for an absent value. The writer and the reader both walk these tables,
// so the order and the keys live in one place.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "proto/message.hpp"

namespace orvane::proto::schema {

// How a field without a value is written (and whether it may be missing when read).
enum class Absent {
  Required,     // always written; missing gives Malformed
  WriteNull,    // optional; written as null when absent
  LeaveOut,     // optional; key left out when absent
  LeaveOutEmpty // list; key left out when empty, missing reads as empty, null is refused
};

template <class Record, class T>
struct Field {
  std::string_view key;
  T Record::*member;
  Absent absent;
};

template <class Record, class T>
constexpr Field<Record, T> field(std::string_view key, T Record::*member, Absent absent = Absent::Required) {
  return {key, member, absent};
}

template <class Record>
struct Layout;

#define ORVANE_LAYOUT(Record, Tag, ...)                          \
  template <>                                                     \
  struct Layout<Record> {                                         \
    static constexpr std::string_view tag = Tag;                  \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__); \
  }

ORVANE_LAYOUT(Discover, "discover", field("proto", &Discover::proto), field("nonce", &Discover::nonce));
ORVANE_LAYOUT(Announce, "announce", field("proto", &Announce::proto), field("nonce", &Announce::nonce),
              field("pcId", &Announce::pc_id), field("name", &Announce::name), field("os", &Announce::os),
              field("port", &Announce::port));
ORVANE_LAYOUT(PairStart, "pair_start", field("id", &PairStart::id), field("deviceName", &PairStart::device_name),
              field("platform", &PairStart::platform), field("commit", &PairStart::commit));
ORVANE_LAYOUT(PairChallenge, "pair_challenge", field("id", &PairChallenge::id),
              field("serverNonce", &PairChallenge::server_nonce));
ORVANE_LAYOUT(PairReveal, "pair_reveal", field("id", &PairReveal::id),
              field("phoneNonce", &PairReveal::phone_nonce));
ORVANE_LAYOUT(PairEntered, "pair_entered", field("id", &PairEntered::id));
ORVANE_LAYOUT(PairAbort, "pair_abort", field("id", &PairAbort::id));
ORVANE_LAYOUT(PairQr, "pair_qr", field("id", &PairQr::id), field("deviceName", &PairQr::device_name),
              field("platform", &PairQr::platform), field("secret", &PairQr::secret),
              field("nonce", &PairQr::nonce));
ORVANE_LAYOUT(PairOk, "pair_ok", field("id", &PairOk::id), field("deviceId", &PairOk::device_id),
              field("token", &PairOk::token), field("pcId", &PairOk::pc_id),
              field("btAddress", &PairOk::bt_address, Absent::LeaveOut));
ORVANE_LAYOUT(PairDenied, "pair_denied", field("id", &PairDenied::id), field("reason", &PairDenied::reason));
ORVANE_LAYOUT(Hello, "hello", field("id", &Hello::id), field("proto", &Hello::proto),
              field("deviceId", &Hello::device_id), field("token", &Hello::token));
ORVANE_LAYOUT(Welcome, "welcome", field("id", &Welcome::id), field("proto", &Welcome::proto),
              field("pcId", &Welcome::pc_id), field("name", &Welcome::name), field("os", &Welcome::os),
              field("features", &Welcome::features), field("btAddress", &Welcome::bt_address, Absent::LeaveOut),
              field("macs", &Welcome::macs, Absent::LeaveOutEmpty));
ORVANE_LAYOUT(Ping, "ping", field("id", &Ping::id));
ORVANE_LAYOUT(Pong, "pong", field("id", &Pong::id));
ORVANE_LAYOUT(Bye, "bye", field("reason", &Bye::reason));
ORVANE_LAYOUT(Error, "error", field("id", &Error::id, Absent::WriteNull), field("code", &Error::code));
ORVANE_LAYOUT(ViewStart, "view_start", field("id", &ViewStart::id), field("width", &ViewStart::width),
              field("height", &ViewStart::height), field("zoom", &ViewStart::zoom),
              field("cursorMin", &ViewStart::cursor_min, Absent::LeaveOut));
ORVANE_LAYOUT(ViewStop, "view_stop", field("id", &ViewStop::id));
ORVANE_LAYOUT(ViewState, "view_state", field("id", &ViewState::id, Absent::WriteNull),
              field("state", &ViewState::state));
ORVANE_LAYOUT(MouseMove, "mouse_move", field("dx", &MouseMove::dx), field("dy", &MouseMove::dy));
ORVANE_LAYOUT(MouseButton, "mouse_button", field("button", &MouseButton::button),
              field("action", &MouseButton::action));
ORVANE_LAYOUT(MouseScroll, "mouse_scroll", field("steps", &MouseScroll::steps));
ORVANE_LAYOUT(Key, "key", field("usage", &Key::usage), field("modifiers", &Key::modifiers),
              field("action", &Key::action));
ORVANE_LAYOUT(Media, "media", field("usage", &Media::usage), field("action", &Media::action));
ORVANE_LAYOUT(Text, "text", field("text", &Text::text));
ORVANE_LAYOUT(OpenApp, "open_app", field("app", &OpenApp::app));
ORVANE_LAYOUT(Relay, "relay", field("enabled", &Relay::enabled), field("key", &Relay::key, Absent::LeaveOut));
ORVANE_LAYOUT(Rdp, "rdp", field("state", &Rdp::state));
ORVANE_LAYOUT(RdpOpen, "rdp_open", field("id", &RdpOpen::id));
ORVANE_LAYOUT(RdpState, "rdp_state", field("id", &RdpState::id, Absent::LeaveOut), field("state", &RdpState::state),
              field("reason", &RdpState::reason, Absent::LeaveOut));
template <>
struct Layout<RdpClose> {
  static constexpr std::string_view tag = "rdp_close";
  static constexpr auto fields = std::tuple<>{};
};
ORVANE_LAYOUT(Power, "power", field("id", &Power::id), field("action", &Power::action));
ORVANE_LAYOUT(PowerOk, "power_ok", field("id", &PowerOk::id));
ORVANE_LAYOUT(Wake, "wake", field("id", &Wake::id), field("proto", &Wake::proto), field("deviceId", &Wake::device_id),
              field("token", &Wake::token), field("mac", &Wake::mac));
ORVANE_LAYOUT(WakeOk, "wake_ok", field("id", &WakeOk::id), field("sent", &WakeOk::sent));

#undef ORVANE_LAYOUT

inline constexpr std::size_t kind_count = std::variant_size_v<Message>;

template <std::size_t... I>
constexpr std::array<std::string_view, sizeof...(I)> make_tags(std::index_sequence<I...>) {
  return {Layout<std::variant_alternative_t<I, Message>>::tag...};
}

// Tag of each kind, by variant index.
inline constexpr std::array<std::string_view, kind_count> tags = make_tags(std::make_index_sequence<kind_count>{});

}  // namespace orvane::proto::schema
