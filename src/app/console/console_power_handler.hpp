#pragma once
// The console host's power stand-in: a phone's power request is written to the log and nothing
// else happens. The development machine is never locked, suspended, restarted or switched off.

#include "core/platform.hpp"

namespace orvane::app::console {

class ConsolePowerHandler : public core::PowerHandler {
 public:
  void handle_power_request(core::PowerAction action, std::string_view phone_name) override;
};

}  // namespace orvane::app::console
