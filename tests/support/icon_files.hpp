#pragma once
// The committed icon files of the program, read from the source tree (found from the test data
// folder that CTest names, or from this file's own place).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace orvane::test {

inline std::filesystem::path icon_folder() {
  if (const char* data = std::getenv("ORVANE_TEST_DATA"); data != nullptr && *data != '\0') {
    return (std::filesystem::path(data) / ".." / ".." / "src" / "app" / "win32" / "icons").lexically_normal();
  }
  return (std::filesystem::path(__FILE__).parent_path() / ".." / ".." / "src" / "app" / "win32" / "icons").lexically_normal();
}

// The file's bytes; empty when it can't be read.
inline std::vector<std::uint8_t> read_icon_file(std::string_view name) {
  std::ifstream in(icon_folder() / std::filesystem::path(name), std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace orvane::test
