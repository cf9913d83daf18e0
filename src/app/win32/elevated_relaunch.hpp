#pragma once
// Starting a copy of the program with administrator rights ("runas", the user's consent) for one
// of the two firewall changes, and waiting for its exit code. Blocking: worker threads only.

#include <chrono>
#include <filesystem>

#include "app/elevation.hpp"

namespace orvane::app {

// Refused in a packaged installation; otherwise the running executable with the change's switch.
RelaunchResult relaunch_elevated(ElevatedChange change);

// `executable` started elevated and hidden with the change's switch as its only argument; waits at
// most `wait_limit`, then reads the exit code whatever state the copy is in.
RelaunchResult relaunch_elevated_at(const std::filesystem::path& executable, ElevatedChange change,
                                    std::chrono::milliseconds wait_limit = elevated_wait_limit);

}  // namespace orvane::app
