// Whether the test runs as a Windows program under Wine. The Windows tests run under Wine in
// CI; a few system functions behave differently there than on Windows (DPAPI blobs, binding to
// addresses of no local interface, Bluetooth). A check that only real Windows can answer skips
// itself with GTEST_SKIP() when this is true, saying what Wine lacks.
#pragma once

#ifdef _WIN32
#include <windows.h>
#endif

namespace orvane::test {

inline bool under_wine() {
#ifdef _WIN32
  // Wine's ntdll exports wine_get_version; Windows' never does.
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace orvane::test
