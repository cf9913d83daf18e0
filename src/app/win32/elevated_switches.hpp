#pragma once
// The program's second life: started with --firewall-fix or --rdp-port-close (by its own elevated
// relaunch) it makes that one change and ends, before anything else of the start-up happens.

#include <cstdio>
#include <optional>
#include <span>
#include <string_view>

namespace orvane::app {

// With a switch among the arguments: runs its change, writes a failure's text and a line break to
// `errors`, and gives the exit code (0 or 1). Without one: none.
std::optional<int> run_elevated_switch(std::span<const std::wstring_view> arguments, std::FILE* errors);

// The same for the process's own command line and standard error; for main:
//   if (auto code = orvane::app::run_elevated_switch_from_command_line()) return *code;
std::optional<int> run_elevated_switch_from_command_line();

}  // namespace orvane::app
