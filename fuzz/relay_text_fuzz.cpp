// Feeds arbitrary bytes to the reading of one relay text, as the relay client reads every text
// the relay sends: JSON, then the challenge check, the message type, an "incoming" announcement
// with its view limits and the session name check. Nothing may crash, and what is accepted must
// keep the rules.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include <boost/json/parse.hpp>

#include "core/relay/relay_address.hpp"
#include "core/relay/relay_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = orvane::core;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  boost::system::error_code ec;
  const auto message = boost::json::parse(text, ec);
  if (ec) return 0;

  const auto type = core::message_type(message);
  if (core::read_challenge(message) && type != "challenge") __builtin_trap();
  if (auto announced = core::read_incoming(message)) {
    if (type != "incoming") __builtin_trap();
    if (core::is_valid_session_name(announced->session)) {
      if (announced->session.empty() || announced->session.size() > 64) __builtin_trap();
      const auto address = core::forward_address("wss://relay.example/orvane/relay/v1", announced->session);
      // A valid name joins the address as a path segment of its own, never as a new host or query.
      auto parsed = core::parse_relay_address(address);
      if (!parsed || parsed->host != "relay.example" ||
          parsed->target != "/orvane/relay/v1/pc/session/" + announced->session) {
        __builtin_trap();
      }
    }
  }
  (void)core::read_view_limits(message);
  return 0;
}
