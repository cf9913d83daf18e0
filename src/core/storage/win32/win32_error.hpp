#pragma once
// The calling thread's last Windows error as an IoError with the system's own text.

#include <windows.h>

#include "core/storage/protected_storage.hpp"

namespace orvane::core {

IoError win32_error(DWORD code);
inline IoError last_win32_error() { return win32_error(GetLastError()); }

}  // namespace orvane::core
