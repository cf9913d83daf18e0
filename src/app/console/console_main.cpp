// Linux console host: stands in for the Windows tray application during development.
#include <cstdio>

int main() {
  std::puts("Orvane PC (console host): the PC side of the Orvane phone remote control.");
  return 0;
}
