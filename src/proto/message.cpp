#include "proto/message.hpp"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

#include <cstring>
#include <exception>
#include <type_traits>
#include <utility>

#include "proto/json_writer.hpp"
#include "proto/message_schema.hpp"

namespace orvane::proto {
namespace {

namespace bj = boost::json;
using schema::Absent;
using schema::Field;
using schema::Layout;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <>
struct IsList<std::vector<std::string>> : std::true_type {};

template <class T>
concept Integer = std::is_integral_v<T> && !std::is_same_v<T, bool>;

// ---------------------------------------------------------------- writing

template <class T>
std::size_t size_hint(const T& value) {
  if constexpr (std::is_same_v<T, std::string>) {
    return value.size() + 8;  // quotes and a few escapes
  } else if constexpr (IsList<T>::value) {
    std::size_t total = 2;
    for (const auto& item : value) total += item.size() + 9;
    return total;
  } else if constexpr (IsOptional<T>::value) {
    return value ? size_hint(*value) : 4;
  } else {
    return 20;  // numbers, booleans and enumeration texts
  }
}

template <class T>
void write_value(std::string& out, const T& value) {
  if constexpr (std::is_same_v<T, bool>) {
    out.append(value ? "true" : "false");
  } else if constexpr (Integer<T> && std::is_signed_v<T>) {
    json::append_signed(out, value);
  } else if constexpr (Integer<T>) {
    json::append_unsigned(out, value);
  } else if constexpr (std::is_same_v<T, std::string>) {
    json::append_string(out, value);
  } else if constexpr (IsList<T>::value) {
    out.push_back('[');
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i != 0) out.push_back(',');
      json::append_string(out, value[i]);
    }
    out.push_back(']');
  } else if constexpr (WireEnum<T>) {
    json::append_string(out, to_wire(value));
  } else if constexpr (IsOptional<T>::value) {
    if (value) {
      write_value(out, *value);
    } else {
      out.append("null");
    }
  } else {
    static_assert(!sizeof(T), "field type without a JSON form");
  }
}

template <class R, class T>
void write_field(std::string& out, const R& record, const Field<R, T>& field) {
  const T& value = record.*(field.member);
  if constexpr (IsOptional<T>::value) {
    if (!value && field.absent == Absent::LeaveOut) return;
  }
  if constexpr (IsList<T>::value) {
    if (value.empty() && field.absent == Absent::LeaveOutEmpty) return;
  }
  // Keys, tags and enumeration texts are plain ASCII without escapes.
  out.append(",\"");
  out.append(field.key);
  out.append("\":");
  write_value(out, value);
}

template <class R>
void write_record(std::string& out, const R& record) {
  constexpr auto& fields = Layout<R>::fields;
  std::size_t hint = Layout<R>::tag.size() + 12;
  std::apply([&](const auto&... field) { ((hint += field.key.size() + 4 + size_hint(record.*(field.member))), ...); },
             fields);
  out.reserve(hint);
  out.append("{\"type\":\"");
  out.append(Layout<R>::tag);
  out.push_back('"');
  std::apply([&](const auto&... field) { (write_field(out, record, field), ...); }, fields);
  out.push_back('}');
}

// ---------------------------------------------------------------- reading

std::string_view view_of(const bj::string& s) noexcept { return {s.data(), s.size()}; }

template <WireEnum E>
bool read_enum(const bj::value& value, E& out) {
  std::optional<E> found;
  if (const auto* text = value.if_string()) {
    found = from_wire<E>(view_of(*text));
  } else if (const auto* object = value.if_object()) {
    // The single-member object form: {"busy":null} or {"busy":{}}.
    if (object->size() != 1) return false;
    const auto& member = *object->begin();
    const auto& inner = member.value();
    const bool empty_payload = inner.is_null() || (inner.is_object() && inner.get_object().empty());
    if (!empty_payload) return false;
    found = from_wire<E>(std::string_view(member.key().data(), member.key().size()));
  }
  if (!found) return false;
  out = *found;
  return true;
}

template <Integer T>
bool read_integer(const bj::value& value, T& out) {
  // Only JSON integers arrive as int64/uint64; anything with a fraction or exponent, and
  // integers beyond 64 bits, are doubles and refused.
  if (const auto* n = value.if_int64()) {
    if (!std::in_range<T>(*n)) return false;
    out = static_cast<T>(*n);
    return true;
  }
  if (const auto* n = value.if_uint64()) {
    if (!std::in_range<T>(*n)) return false;
    out = static_cast<T>(*n);
    return true;
  }
  return false;
}

template <class T>
bool read_value(const bj::value& value, T& out) {
  if constexpr (std::is_same_v<T, bool>) {
    const auto* b = value.if_bool();
    if (!b) return false;
    out = *b;
    return true;
  } else if constexpr (Integer<T>) {
    return read_integer(value, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    const auto* s = value.if_string();
    if (!s) return false;
    out.assign(s->data(), s->size());
    return true;
  } else if constexpr (IsList<T>::value) {
    const auto* array = value.if_array();
    if (!array) return false;
    out.clear();
    out.reserve(array->size());
    for (const auto& item : *array) {
      const auto* s = item.if_string();
      if (!s) return false;
      out.emplace_back(s->data(), s->size());
    }
    return true;
  } else if constexpr (WireEnum<T>) {
    return read_enum(value, out);
  } else {
    static_assert(!sizeof(T), "field type without a JSON form");
  }
}

template <class R, class T>
bool read_field(const bj::object& object, R& record, const Field<R, T>& field) {
  T& out = record.*(field.member);
  const bj::value* value = object.if_contains(bj::string_view(field.key.data(), field.key.size()));
  if constexpr (IsOptional<T>::value) {
    if (value == nullptr || value->is_null()) {
      out.reset();
      return true;
    }
    typename T::value_type inner{};
    if (!read_value(*value, inner)) return false;
    out = std::move(inner);
    return true;
  } else {
    // A missing list that may be left out reads as empty; null is never a list.
    if (value == nullptr) return field.absent == Absent::LeaveOutEmpty;
    return read_value(*value, out);
  }
}

using DecodeResult = std::expected<Message, DecodeFailure>;

template <std::size_t I>
DecodeResult read_kind(const bj::object& object) {
  using R = std::variant_alternative_t<I, Message>;
  R record{};
  const bool ok =
      std::apply([&](const auto&... field) { return (read_field(object, record, field) && ...); }, Layout<R>::fields);
  if (!ok) return std::unexpected(DecodeFailure{Malformed{}});
  return Message(std::in_place_index<I>, std::move(record));
}

using KindReader = DecodeResult (*)(const bj::object&);

template <std::size_t... I>
constexpr std::array<KindReader, sizeof...(I)> make_readers(std::index_sequence<I...>) {
  return {&read_kind<I>...};
}

constexpr auto kind_readers = make_readers(std::make_index_sequence<schema::kind_count>{});

// Tags grouped by length, so finding a tag is one table step and a few compares.
constexpr std::size_t max_tag_length = 14;
constexpr std::size_t bucket_width = 8;
using TagBuckets = std::array<std::array<std::int8_t, bucket_width>, max_tag_length + 1>;

constexpr TagBuckets make_tag_buckets() {
  TagBuckets buckets{};
  for (auto& bucket : buckets) bucket.fill(-1);
  for (std::size_t kind = 0; kind < schema::kind_count; ++kind) {
    auto& bucket = buckets[schema::tags[kind].size()];
    std::size_t slot = 0;
    while (bucket[slot] >= 0) ++slot;  // a full bucket fails constant evaluation
    bucket[slot] = static_cast<std::int8_t>(kind);
  }
  return buckets;
}

constexpr TagBuckets tag_buckets = make_tag_buckets();

int find_kind(std::string_view tag) noexcept {
  if (tag.size() > max_tag_length) return -1;
  for (const std::int8_t kind : tag_buckets[tag.size()]) {
    if (kind < 0) break;
    if (std::memcmp(schema::tags[kind].data(), tag.data(), tag.size()) == 0) return kind;
  }
  return -1;
}

// 127 nested arrays or objects are accepted (the outer object counts), 128 are not.
constexpr std::size_t max_nesting = 127;

DecodeResult decode_parsed(const bj::value& root) {
  const auto* object = root.if_object();
  if (object == nullptr) return std::unexpected(DecodeFailure{Malformed{}});
  const bj::value* type = object->if_contains("type");
  if (type == nullptr || !type->is_string()) return std::unexpected(DecodeFailure{Malformed{}});
  const std::string_view tag = view_of(type->get_string());
  const int kind = find_kind(tag);
  if (kind < 0) return std::unexpected(DecodeFailure{UnknownType{std::string(tag)}});
  return kind_readers[static_cast<std::size_t>(kind)](*object);
}

}  // namespace

std::string_view message_tag(const Message& message) noexcept { return schema::tags[message.index()]; }

std::string encode_message(const Message& message) {
  std::string out;
  std::visit([&out](const auto& record) { write_record(out, record); }, message);
  return out;
}

DecodeResult decode_message(std::string_view text) {
  try {
    // Typical messages parse entirely inside these stack buffers.
    alignas(std::max_align_t) unsigned char value_buffer[4096];
    unsigned char parser_buffer[2048];
    bj::monotonic_resource resource(value_buffer, sizeof value_buffer);
    bj::parse_options options;
    options.max_depth = max_nesting;
    bj::parser parser(bj::storage_ptr(), options, parser_buffer, sizeof parser_buffer);
    parser.reset(&resource);
    bj::error_code ec;
    // write() also refuses anything but blanks after the value, and an incomplete text.
    parser.write(text.data(), text.size(), ec);
    if (ec) return std::unexpected(DecodeFailure{Malformed{}});
    const bj::value root = parser.release();
    return decode_parsed(root);
  } catch (const std::exception&) {
    // Only allocation failures can get here; the text is then not readable as a message.
    return std::unexpected(DecodeFailure{Malformed{}});
  }
}

}  // namespace orvane::proto
