// PC display name on Linux and other POSIX hosts: the host name.
#include <unistd.h>

#include <array>
#include <string>

#include "core/discovery/discovery.hpp"

namespace orvane::core {

std::string pc_display_name() {
  std::array<char, 256> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) != 0) {
    return normalize_pc_name({});
  }
  return normalize_pc_name(std::string(buffer.data()));
}

}  // namespace orvane::core
