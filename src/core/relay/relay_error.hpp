#pragma once
// RelayError: how a relay connection, the registration or a forwarded connection failed. Its text
// is what the relay's log lines show after ": ".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace orvane::core {

namespace relay_error {
// Network, TLS, WebSocket, JSON or a plain message: "io: " + text.
struct Io {
  std::string text;
  friend bool operator==(const Io&, const Io&) = default;
};
// The relay closed the WebSocket, or the stream ended (1006): "중계가 닫음 (code)".
struct RelayClosed {
  std::uint16_t code = 0;
  friend bool operator==(const RelayClosed&, const RelayClosed&) = default;
};
// A forwarding connection did not reach "ready" in time: "시간 초과".
struct TimedOut {
  friend bool operator==(const TimedOut&, const TimedOut&) = default;
};
// The address is refused: "받지 않는 주소: " + text.
struct BadAddress {
  std::string text;
  friend bool operator==(const BadAddress&, const BadAddress&) = default;
};
}  // namespace relay_error

using RelayError =
    std::variant<relay_error::Io, relay_error::RelayClosed, relay_error::TimedOut, relay_error::BadAddress>;

// Close code of a connection that ended without a close frame, or whose frame carried no code.
inline constexpr std::uint16_t relay_code_abnormal = 1006;
// Close code by which the relay says another PC with the same certificate took the place.
inline constexpr std::uint16_t relay_code_same_certificate = 4409;

std::string relay_error_text(const RelayError& error);

// "암호화하지 않은 연결은 이 컴퓨터로만: " + host.
std::string format_plain_ws_error(std::string_view host);

// RelayClosed with the code of the relay's close frame exactly as received; 1006 when it carried
// no code.
RelayError close_code(std::optional<std::uint16_t> code);

}  // namespace orvane::core
