#include "core/storage/json_read.hpp"

#include <cstddef>
#include <limits>
#include <utility>

#include <boost/json/basic_parser_impl.hpp>

namespace orvane::core {
namespace {

JsonValue json_of(JsonValue::Kind kind) {
  JsonValue value;
  value.kind = kind;
  return value;
}

JsonValue json_number(std::uint64_t number) {
  JsonValue value = json_of(JsonValue::Kind::non_negative);
  value.number = number;
  return value;
}

class TreeBuilder {
 public:
  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return open(JsonValue::Kind::object); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code&) { return open(JsonValue::Kind::array); }
  bool on_array_end(std::size_t, error_code&) { return close(); }
  bool on_key_part(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_key(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    keys_.push_back(std::exchange(text_, {}));
    return true;
  }
  bool on_string_part(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_string(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    JsonValue value = json_of(JsonValue::Kind::string);
    value.string = std::exchange(text_, {});
    return add(std::move(value));
  }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t number, string_view, error_code&) {
    if (number < 0) return add(json_of(JsonValue::Kind::negative));
    return add(json_number(static_cast<std::uint64_t>(number)));
  }
  bool on_uint64(std::uint64_t number, string_view, error_code&) {
    return add(json_number(number));
  }
  bool on_double(double, string_view, error_code&) { return add(json_of(JsonValue::Kind::floating)); }
  bool on_bool(bool b, error_code&) {
    JsonValue value = json_of(JsonValue::Kind::boolean);
    value.boolean = b;
    return add(std::move(value));
  }
  bool on_null(error_code&) { return add(json_of(JsonValue::Kind::null)); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  JsonValue take_root() { return std::move(root_); }

 private:
  bool open(JsonValue::Kind kind) {
    open_.push_back(json_of(kind));
    return true;
  }
  bool close() {
    JsonValue done = std::move(open_.back());
    open_.pop_back();
    return add(std::move(done));
  }
  bool add(JsonValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().kind == JsonValue::Kind::object) {
      open_.back().members.push_back(JsonMember{std::move(keys_.back()), std::move(value)});
      keys_.pop_back();
    } else {
      open_.back().items.push_back(std::move(value));
    }
    return true;
  }

  std::vector<JsonValue> open_;
  std::vector<std::string> keys_;
  std::string text_;
  JsonValue root_;
};

}  // namespace

std::expected<JsonValue, std::string> parse_state_json(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = max_state_json_depth;
  boost::json::basic_parser<TreeBuilder> parser{options};
  boost::json::error_code error;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (error) return std::unexpected(error.message());
  if (used != text.size()) return std::unexpected(std::string{"trailing characters"});
  return parser.handler().take_root();
}

std::expected<const JsonValue*, std::string> find_member(const JsonValue& object, std::string_view key) {
  const JsonValue* found = nullptr;
  for (const JsonMember& member : object.members) {
    if (member.key != key) continue;
    if (found != nullptr) return std::unexpected("duplicate field `" + std::string(key) + "`");
    found = &member.value;
  }
  return found;
}

}  // namespace orvane::core
