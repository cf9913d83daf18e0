// Reads arbitrary bytes as a message. Whatever reads must write a text that reads back as the
// same message, and writing that again must give the same text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proto/message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace orvane::proto;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto first = decode_message(text);
  if (!first) return 0;
  const std::string written = encode_message(*first);
  const auto second = decode_message(written);
  if (!second || !(*second == *first)) {
    std::fprintf(stderr, "written text does not read back: %s\n", written.c_str());
    std::abort();
  }
  if (encode_message(*second) != written) {
    std::fprintf(stderr, "writing is not stable: %s\n", written.c_str());
    std::abort();
  }
  return 0;
}
