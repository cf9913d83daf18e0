#include "core/session/request_ids.hpp"

#include <exception>
#include <type_traits>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parser.hpp>
#include <boost/json/value.hpp>

namespace orvane::core {
namespace bj = boost::json;

std::optional<std::uint64_t> message_request_id(const proto::Message& message) {
  return std::visit(
      [](const auto& m) -> std::optional<std::uint64_t> {
        if constexpr (requires { m.id; }) {
          return m.id;  // std::uint64_t or std::optional<std::uint64_t>
        } else {
          return std::nullopt;
        }
      },
      message);
}

std::optional<std::uint64_t> json_request_id(std::string_view text) {
  try {
    alignas(std::max_align_t) unsigned char value_buffer[4096];
    unsigned char parser_buffer[2048];
    bj::monotonic_resource resource(value_buffer, sizeof value_buffer);
    bj::parse_options options;
    options.max_depth = 32;
    bj::parser parser(bj::storage_ptr(), options, parser_buffer, sizeof parser_buffer);
    parser.reset(&resource);
    bj::error_code ec;
    parser.write(text.data(), text.size(), ec);
    if (ec) return std::nullopt;
    const bj::value root = parser.release();
    const bj::object* object = root.if_object();
    if (object == nullptr) return std::nullopt;
    const bj::value* id = object->if_contains("id");
    if (id == nullptr) return std::nullopt;
    if (const auto* u = id->if_uint64()) return *u;
    if (const auto* i = id->if_int64(); i != nullptr && *i >= 0) return static_cast<std::uint64_t>(*i);
    return std::nullopt;
  } catch (const std::exception&) {
    // Only an allocation failure gets here; the reply then carries no id.
    return std::nullopt;
  }
}

}  // namespace orvane::core
