#pragma once
// The request id an error reply carries back to the phone.

#include <cstdint>
#include <optional>
#include <string_view>

#include "proto/message.hpp"

namespace orvane::core {

// The id of a decoded message whose kind carries one (always for requests and their answers,
// when present for error, view_state and rdp_state); none for the kinds without an id.
std::optional<std::uint64_t> message_request_id(const proto::Message& message);

// For a text that is no valid message: the top-level "id" of a JSON object when it is a
// non-negative integer that fits 64 bits; none for anything else (not JSON, not an object, no
// "id", a negative, fractional or text id). The caller bounds the text's size.
std::optional<std::uint64_t> json_request_id(std::string_view text);

}  // namespace orvane::core
