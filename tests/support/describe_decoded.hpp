#pragma once
// A read message as one comparable text: the message written back, or which failure it gave.

#include <expected>
#include <string>
#include <variant>

#include "proto/message.hpp"

namespace orvane::test {

inline std::string describe(const std::expected<proto::Message, proto::DecodeFailure>& result) {
  if (result) return "message " + proto::encode_message(*result);
  if (const auto* unknown = std::get_if<proto::UnknownType>(&result.error())) return "UnknownType(" + unknown->type + ")";
  return "Malformed";
}

}  // namespace orvane::test
