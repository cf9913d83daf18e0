// Feeds arbitrary text to the access-log reader. It may refuse the text but never crash; a file it
// accepts, written again and read again, must give the same entries, and the writer's own text
// must not change on a second round.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/access_log/log_file.hpp"

namespace core = orvane::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto file = core::parse_log_file(text);
  if (!file) return 0;
  const std::string written = core::format_log_file(*file);
  auto again = core::parse_log_file(written);
  if (!again || *again != *file) __builtin_trap();
  if (core::format_log_file(*again) != written) __builtin_trap();
  return 0;
}
