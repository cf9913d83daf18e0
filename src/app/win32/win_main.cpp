// Windows entry point of the tray application. Per-monitor DPI awareness and the asInvoker
// execution level come from the application manifest (orvane-pc.rc), before any window exists.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return 0; }
