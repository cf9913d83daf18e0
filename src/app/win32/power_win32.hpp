#pragma once
// The Windows power actions behind WinPower. Nothing here runs on its own: lock and sleep run
// when a phone asks, "shutdown.exe" only when a countdown ran out uncancelled.

#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "app/win_power.hpp"
#include "core/platform.hpp"

namespace orvane::app::win32 {

// LockWorkStation; a failure is logged.
void lock_workstation();
// Sleep (not hibernate), returning after the PC woke up; a failure is logged.
void suspend_system();
// Starts %SystemRoot%\System32\shutdown.exe with "/g" (restart) or "/sg" (shut down), "/t", "0";
// lock and sleep start nothing. The error's text when it cannot be started.
std::expected<void, std::string> spawn_shutdown_exe(core::PowerAction action);
// The program spawn_shutdown_exe starts: in "SystemRoot", or "C:\Windows" when it is not set.
std::wstring shutdown_program_path();

// The program's PowerHandler; `show_failure` tells the user that a restart or shut-down could not
// be started and must not block (an informational box on its own thread).
std::shared_ptr<WinPower> make_win_power(std::function<void(std::string text)> show_failure);

}  // namespace orvane::app::win32
