#include "core/relay/relay_error.hpp"

namespace orvane::core {

std::string relay_error_text(const RelayError& error) {
  struct Text {
    std::string operator()(const relay_error::Io& e) const { return "io: " + e.text; }
    std::string operator()(const relay_error::RelayClosed& e) const {
      return "중계가 닫음 (" + std::to_string(e.code) + ")";
    }
    std::string operator()(const relay_error::TimedOut&) const { return "시간 초과"; }
    std::string operator()(const relay_error::BadAddress& e) const { return "받지 않는 주소: " + e.text; }
  };
  return std::visit(Text{}, error);
}

std::string format_plain_ws_error(std::string_view host) {
  return "암호화하지 않은 연결은 이 컴퓨터로만: " + std::string(host);
}

RelayError close_code(std::optional<std::uint16_t> code) {
  return relay_error::RelayClosed{code.value_or(relay_code_abnormal)};
}

}  // namespace orvane::core
