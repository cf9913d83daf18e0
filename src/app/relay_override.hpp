#pragma once
// A start-up step of both hosts (the Windows program and the console stand-in): the relay address
// from ORVANE_RELAY_URL.

#include <optional>
#include <string>

#include "core/service/service_config.hpp"

namespace orvane::app {

inline constexpr const char* relay_url_variable = "ORVANE_RELAY_URL";

// When the configuration has relay settings and `value` (the variable's bytes, none when unset)
// is valid UTF-8, logs INFO "중계 주소를 환경 변수 값으로 바꿉니다: {value}" and makes it the
// whole relay address, unchanged (a bad one shows later as the relay's address error). Returns
// whether it did.
bool apply_relay_url_override(core::ServiceConfig& config, const std::optional<std::string>& value);

}  // namespace orvane::app
