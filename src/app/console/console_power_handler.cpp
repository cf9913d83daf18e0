#include "app/console/console_power_handler.hpp"

#include <string>

#include "core/log/log.hpp"

namespace orvane::app::console {

void ConsolePowerHandler::handle_power_request(core::PowerAction action, std::string_view phone_name) {
  core::log::info("orvane_pc::console",
                  "전원 요청: " + std::string(core::power_action_name(action)) + " (" + std::string(phone_name) + ")");
}

}  // namespace orvane::app::console
