#pragma once
// The one JSON reader of the state files and the access logs. It keeps every member of an object
// in text order, a repeated key included, so that each reader refuses a key given twice among the
// ones it reads and skips every other member, whatever that holds. The text must be JSON and
// nothing else (white space may follow); strings are well-formed UTF-8 once read.
//
//   auto root = parse_state_json(text);
//   if (!root || root->kind != JsonValue::Kind::object) return none;
//   auto id = find_member(*root, "pcId");  // an error when "pcId" is given twice
//   if (!id || *id == nullptr || (*id)->kind != JsonValue::Kind::string) return none;

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

struct JsonMember;

struct JsonValue {
  enum class Kind { null, boolean, negative, non_negative, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t number = 0;  // the value of a non-negative integer
  std::string string;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in text order
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Nesting deeper than this is refused (the parser recurses once per level); no file the system
// writes comes near it.
inline constexpr std::size_t max_state_json_depth = 1000;

// The tree of one JSON text; an error describes the first fault, trailing text included.
std::expected<JsonValue, std::string> parse_state_json(std::string_view text);

// The value of the member `key` of an object (names compared byte for byte): null when there is
// none, an error when the key is given more than once.
std::expected<const JsonValue*, std::string> find_member(const JsonValue& object, std::string_view key);

}  // namespace orvane::core
