#include "app/relay_override.hpp"

#include "core/log/log.hpp"
#include "proto/utf8.hpp"

namespace orvane::app {

bool apply_relay_url_override(core::ServiceConfig& config, const std::optional<std::string>& value) {
  if (!config.relay || !value || !proto::is_valid_utf8(*value)) return false;
  core::log::info("orvane_pc", "중계 주소를 환경 변수 값으로 바꿉니다: " + *value);
  config.relay->url = *value;
  return true;
}

}  // namespace orvane::app
