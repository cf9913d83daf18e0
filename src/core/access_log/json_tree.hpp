#pragma once
// The JSON tree the access-log reader works on.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::core {

// A parsed JSON value that keeps every member of an object, repeated keys included, so that the
// reader can refuse them.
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

// The tree of one JSON text; an error describes the first fault, trailing text included.
std::expected<JsonValue, std::string> parse_json(std::string_view text);

}  // namespace orvane::core
