#include "app/qr_code.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::app {
namespace {

// Byte-mode capacities at level M: 14 bytes in a version 1 symbol (21 modules), 26 in version 2
// (25 modules). Level L would fit 17 bytes into version 1, level Q only 11.
TEST(QrCode, SymbolSizeFollowsLevelM) {
  struct Case {
    std::size_t bytes;
    int width;
  };
  for (const auto c : {Case{1, 21}, Case{14, 21}, Case{15, 25}, Case{26, 25}, Case{27, 29}}) {
    SCOPED_TRACE(c.bytes);
    auto code = make_qr_code(std::string(c.bytes, 'a'));
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(code->width, c.width);
    ASSERT_EQ(code->modules.size(), static_cast<std::size_t>(c.width * c.width));
    for (auto m : code->modules) ASSERT_LE(m, 1);
    // The top-left finder pattern's dark corner and the light ring inside it.
    EXPECT_EQ(code->modules[0], 1);
    EXPECT_EQ(code->modules[static_cast<std::size_t>(c.width + 1)], 0);
  }
}

TEST(QrCode, EncodesEveryByteAndRefusesTooMuch) {
  // A zero byte is data, not the text's end.
  const auto with_zero = make_qr_code(std::string("a\0", 2) + std::string(20, 'b'));
  ASSERT_TRUE(with_zero);
  EXPECT_EQ(with_zero->width, 25);
  EXPECT_FALSE(make_qr_code(std::string(2400, 'x')));
}

}  // namespace
}  // namespace orvane::app
