#pragma once
// The phone's input messages onto the InputSink, and the power actions a phone may ask for.

#include <optional>
#include <string_view>

#include "core/platform.hpp"
#include "proto/message.hpp"

namespace orvane::core {

// The home page opened for an open_app key; none for any other key. Keys are compared byte for
// byte: "Netflix" and "netflix " are not "netflix".
std::optional<std::string_view> streaming_site_address(std::string_view app);

// Makes the one InputSink call that an input message asks for; an open_app with an unknown key,
// and any message that is not input, makes none. Nothing is answered.
void dispatch_input(InputSink& sink, const proto::Message& message);

// "lock", "sleep", "restart" or "shutdown", exactly (letter case counts); none otherwise.
std::optional<PowerAction> parse_power_action(std::string_view text);

}  // namespace orvane::core
