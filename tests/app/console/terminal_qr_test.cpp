// The terminal QR code: read back from its colours and half-block characters, it must be a
// well-formed QR symbol (size, quiet zone, the three finder patterns) drawn dark on light
// whatever the terminal's theme, so that a phone can scan it.

#include "app/console/terminal_qr.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using orvane::app::console::qr_colour_reset;
using orvane::app::console::qr_line_colours;
using orvane::app::console::render_terminal_qr;

// true = light. Each character cell holds two rows of modules; the blocks are drawn in the
// foreground colour (black), blanks show the background (white).
std::vector<std::vector<bool>> read_back(const std::string& text) {
  std::vector<std::vector<bool>> rows;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end == std::string::npos ? text.size() : end + 1;
    if (!line.starts_with(qr_line_colours) || !line.ends_with(qr_colour_reset)) {
      ADD_FAILURE() << "a line without its explicit colours: " << line;
      return {};
    }
    line.remove_prefix(qr_line_colours.size());
    line.remove_suffix(qr_colour_reset.size());
    std::vector<bool> top;
    std::vector<bool> bottom;
    for (std::size_t i = 0; i < line.size();) {
      if (line[i] == ' ') {
        top.push_back(true), bottom.push_back(true), ++i;
      } else if (line.compare(i, 3, "\u2588") == 0) {
        top.push_back(false), bottom.push_back(false), i += 3;
      } else if (line.compare(i, 3, "\u2580") == 0) {
        top.push_back(false), bottom.push_back(true), i += 3;
      } else if (line.compare(i, 3, "\u2584") == 0) {
        top.push_back(true), bottom.push_back(false), i += 3;
      } else {
        ADD_FAILURE() << "unexpected character in line: " << line;
        return {};
      }
    }
    rows.push_back(top);
    rows.push_back(bottom);
  }
  return rows;
}

// A 7x7 finder pattern (dark ring, light ring, dark 3x3 core) with its top-left module at (x, y).
bool finder_at(const std::vector<std::vector<bool>>& m, std::size_t x, std::size_t y) {
  for (std::size_t dy = 0; dy < 7; ++dy) {
    for (std::size_t dx = 0; dx < 7; ++dx) {
      const bool ring = dx == 0 || dy == 0 || dx == 6 || dy == 6;
      const bool core = dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4;
      const bool dark = ring || core;
      if (m[y + dy][x + dx] == dark) return false;
    }
  }
  return true;
}

TEST(TerminalQr, DrawsAScannableSymbolWithQuietZone) {
  const std::vector<std::string> texts = {
      "orvane://pair?v=1&h=192.168.0.10&p=47811&c=AAAA&k=BBBB&n=PC",
      std::string(300, 'x'),
      "짧은 이름",
  };
  std::size_t previous_size = 0;
  for (const auto& text : texts) {
    auto drawn = render_terminal_qr(text);
    ASSERT_TRUE(drawn) << drawn.error();
    const auto m = read_back(*drawn);
    ASSERT_FALSE(m.empty());
    const std::size_t width = m[0].size();
    for (const auto& row : m) ASSERT_EQ(row.size(), width);
    const std::size_t size = width - 8;  // four light modules of quiet zone on each side
    ASSERT_GE(size, 21u);
    EXPECT_EQ((size - 21) % 4, 0u) << "QR sizes are 21 + 4 per version";
    ASSERT_GE(m.size(), size + 8);  // an odd size leaves one padding row at the bottom
    for (std::size_t q = 0; q < 4; ++q) {
      for (std::size_t i = 0; i < size + 8; ++i) {
        EXPECT_TRUE(m[q][i] && m[size + 4 + q][i]) << "quiet zone row";
        EXPECT_TRUE(m[i][q] && m[i][size + 4 + q]) << "quiet zone column";
      }
    }
    EXPECT_TRUE(finder_at(m, 4, 4));
    EXPECT_TRUE(finder_at(m, 4 + size - 7, 4));
    EXPECT_TRUE(finder_at(m, 4, 4 + size - 7));
    EXPECT_FALSE(finder_at(m, 4 + size - 7, 4 + size - 7));
    if (text.size() == 300) {
      EXPECT_GT(size, previous_size);
    }
    previous_size = size;
  }
}

TEST(TerminalQr, RefusesATextTooLongForAnyQrCode) {
  EXPECT_FALSE(render_terminal_qr(std::string(4000, 'x')));
}

}  // namespace
