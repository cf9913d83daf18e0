#pragma once
// JSON reading for the state files: a text is accepted only when it is JSON and no object in it
// names a key twice (the library itself would silently keep the last one).

#include <optional>
#include <string_view>

#include <boost/json/value.hpp>

namespace orvane::core {

std::optional<boost::json::value> parse_state_json(std::string_view text);

// The JSON text of a string value (quotes added, escaped only where JSON requires it).
std::string json_quote(std::string_view text);

}  // namespace orvane::core
