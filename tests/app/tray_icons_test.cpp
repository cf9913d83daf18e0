#include "app/tray_icons.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "app/icon_art.hpp"

namespace orvane::app {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Pixel = std::array<std::uint8_t, 4>;

RgbaImage solid(std::uint32_t size, Pixel p) {
  RgbaImage image;
  image.width = size;
  image.height = size;
  for (std::uint32_t i = 0; i < size * size; ++i) image.rgba.insert(image.rgba.end(), p.begin(), p.end());
  return image;
}

Pixel pixel_at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t col, std::uint32_t row) {
  const std::size_t at = (std::size_t{row} * width + col) * 4;
  return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

void put16(Bytes& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& b, std::uint32_t v) {
  put16(b, v & 0xffff);
  put16(b, v >> 16);
}

// An .ico file with one bitmap entry.
Bytes ico_with_bitmap(std::uint32_t width, std::uint32_t height, std::uint32_t bits, const Bytes& palette,
                      const Bytes& pixels, const Bytes& mask) {
  Bytes dib;
  put32(dib, 40);
  put32(dib, width);
  put32(dib, height * 2);
  put16(dib, 1);
  put16(dib, bits);
  put32(dib, 0);
  put32(dib, 0);
  put32(dib, 0);
  put32(dib, 0);
  put32(dib, static_cast<std::uint32_t>(palette.size() / 4));
  put32(dib, 0);
  dib.insert(dib.end(), palette.begin(), palette.end());
  dib.insert(dib.end(), pixels.begin(), pixels.end());
  dib.insert(dib.end(), mask.begin(), mask.end());
  Bytes ico;
  put16(ico, 0);
  put16(ico, 1);
  put16(ico, 1);
  ico.push_back(static_cast<std::uint8_t>(width));
  ico.push_back(static_cast<std::uint8_t>(height));
  ico.push_back(0);
  ico.push_back(0);
  put16(ico, 1);
  put16(ico, static_cast<std::uint16_t>(bits));
  put32(ico, static_cast<std::uint32_t>(dib.size()));
  put32(ico, 22);
  ico.insert(ico.end(), dib.begin(), dib.end());
  return ico;
}

TEST(DecodeIcoEntry, TakesTheWantedSizeElseTheNextLargerElseTheLargest) {
  // Each entry is one solid colour whose red channel names its size.
  std::vector<RgbaImage> images;
  for (std::uint32_t size : icon_art_sizes) images.push_back(solid(size, {static_cast<std::uint8_t>(size - 1), 0, 0, 255}));
  const auto ico = make_ico(images);
  ASSERT_TRUE(ico.has_value());
  struct Case {
    std::uint32_t wanted;
    std::uint32_t taken;
  };
  for (const Case c : {Case{16, 16}, Case{18, 20}, Case{300, 256}, Case{1, 16}, Case{33, 40}, Case{256, 256}}) {
    const auto image = decode_ico_entry(*ico, c.wanted);
    ASSERT_TRUE(image.has_value()) << image.error();
    EXPECT_EQ(image->width, c.taken) << c.wanted;
    EXPECT_EQ(image->height, c.taken);
    EXPECT_EQ(pixel_at(image->rgba, image->width, 0, 0), (Pixel{static_cast<std::uint8_t>(c.taken - 1), 0, 0, 255}));
  }
}

TEST(DecodeIcoEntry, ChoiceKeepsTheEarlierEntryOnATieAndWorksInAnyOrder) {
  const auto e = [](std::uint32_t w) { return IcoEntry{w, w, 0, 1}; };
  const std::vector<IcoEntry> shuffled = {e(48), e(16), e(32), e(16), e(24)};
  EXPECT_EQ(choose_ico_entry(shuffled, 16), 1u);
  EXPECT_EQ(choose_ico_entry(shuffled, 20), 4u);
  EXPECT_EQ(choose_ico_entry(shuffled, 64), 0u);
  EXPECT_EQ(choose_ico_entry(std::vector<IcoEntry>{e(8)}, 64), 0u);
}

TEST(DecodeIcoEntry, DamagedFilesGiveErrorsNotCrashes) {
  Bytes empty_dir = {0, 0, 1, 0, 0, 0};
  EXPECT_EQ(decode_ico_entry(empty_dir, 16).error(), "empty icon");
  EXPECT_FALSE(decode_ico_entry(Bytes{}, 16).has_value());
  EXPECT_FALSE(decode_ico_entry(Bytes{0, 0, 2, 0, 1, 0}, 16).has_value());  // a cursor file
  EXPECT_FALSE(decode_ico_entry(Bytes{0, 0, 1, 0, 1, 0, 16}, 16).has_value());  // directory cut short

  const auto good = make_ico({solid(16, {1, 2, 3, 255})});
  ASSERT_TRUE(good.has_value());
  Bytes outside = *good;
  outside[21] = 0x7f;  // offset far past the end
  EXPECT_FALSE(decode_ico_entry(outside, 16).has_value());
  Bytes cut = *good;
  cut.resize(cut.size() - 10);  // the entry's size reaches past the end
  EXPECT_FALSE(decode_ico_entry(cut, 16).has_value());
  Bytes corrupt = *good;
  for (std::size_t i = 22 + 40; i < corrupt.size(); ++i) corrupt[i] ^= 0x5a;  // PNG data garbled
  EXPECT_FALSE(decode_ico_entry(corrupt, 16).has_value());
  // A bitmap header that claims more pixels than the entry holds.
  Bytes short_bitmap = ico_with_bitmap(16, 16, 32, {}, Bytes(10, 0), {});
  EXPECT_FALSE(decode_ico_entry(short_bitmap, 16).has_value());
}

TEST(DecodeIcoEntry, BitmapEntriesAreReadBottomUpWithTheirMaskOrAlpha) {
  // 2x2, 32 bits, BGRA rows bottom-up; alpha present, so the mask is not used.
  const Bytes bgra = {
      30, 20, 10, 255, 60, 50, 40, 128,  // bottom row
      3,  2,  1,  0,   6,  5,  4,  255,  // top row
  };
  const Bytes mask(8, 0xff);
  auto image = decode_ico_entry(ico_with_bitmap(2, 2, 32, {}, bgra, mask), 2);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->rgba, (Bytes{1, 2, 3, 0, 4, 5, 6, 255, 10, 20, 30, 255, 40, 50, 60, 128}));

  // 24 bits: the mask decides (bit set: transparent). Rows are padded to 4 bytes.
  const Bytes bgr = {30, 20, 10, 60, 50, 40, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0};
  const Bytes mask24 = {0x40, 0, 0, 0, 0x80, 0, 0, 0};  // bottom right, top left
  image = decode_ico_entry(ico_with_bitmap(2, 2, 24, {}, bgr, mask24), 2);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->rgba, (Bytes{0, 0, 0, 0, 4, 5, 6, 255, 10, 20, 30, 255, 0, 0, 0, 0}));

  // 4 bits with a palette.
  const Bytes palette = {0, 0, 255, 0, 0, 255, 0, 0};  // red, green
  const Bytes nibbles = {0x01, 0, 0, 0, 0x10, 0, 0, 0};
  image = decode_ico_entry(ico_with_bitmap(2, 2, 4, palette, nibbles, Bytes(8, 0)), 2);
  ASSERT_TRUE(image.has_value()) << image.error();
  EXPECT_EQ(image->rgba, (Bytes{0, 255, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 0, 255, 0, 255}));
  // A palette index past the palette is an error.
  EXPECT_FALSE(decode_ico_entry(ico_with_bitmap(2, 2, 4, palette, Bytes{0x23, 0, 0, 0, 0, 0, 0, 0}, Bytes(8, 0)), 2)
                   .has_value());
}

TEST(TintIconOrange, ColouredPixelsTakeTheOrangeHueAndGreyOrClearOnesStay) {
  struct Case {
    Pixel in;
    Pixel out;
  };
  const std::vector<Case> cases = {
      {{100, 100, 100, 255}, {100, 100, 100, 255}},
      {{0, 0, 200, 255}, {251, 140, 0, 255}},
      {{0, 0, 70, 255}, {126, 70, 0, 255}},
      {{110, 100, 100, 255}, {110, 100, 100, 255}},  // chroma 10: grey
      {{0, 0, 200, 0}, {0, 0, 200, 0}},              // transparent
      {{0, 0, 200, 77}, {251, 140, 0, 77}},          // alpha stays
  };
  for (const Case& c : cases) {
    const Bytes out = tint_icon_orange(Bytes(c.in.begin(), c.in.end()), 1, 1);
    EXPECT_EQ(out, Bytes(c.out.begin(), c.out.end())) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
  }
  // A byte count that doesn't fit the size is handed back unchanged.
  const Bytes odd = {0, 0, 200, 255, 0};
  EXPECT_EQ(tint_icon_orange(odd, 1, 1), odd);
  EXPECT_EQ(tint_icon_orange(Bytes{0, 0, 200, 255}, 2, 1), (Bytes{0, 0, 200, 255}));
}

TEST(IconAnimationFrames, UpperRightBuildsUpAndLowerRightBrightens) {
  constexpr std::uint32_t n = 100;
  RgbaImage image = solid(n, {200, 100, 50, 255});
  // A transparent pixel with colour bytes in the part that is cleared.
  const std::size_t clear_at = (std::size_t{10} * n + 90) * 4;
  image.rgba[clear_at + 3] = 0;
  const auto frames = icon_animation_frames(image.rgba, n, n);
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2], image.rgba);

  struct Case {
    std::uint32_t col, row;
    Pixel a, b;
  };
  const Pixel full = {200, 100, 50, 255};
  const Pixel cleared = {0, 0, 0, 0};
  const std::vector<Case> cases = {
      {10, 10, full, full},                            // left
      {55, 90, full, full},                            // x = 0.555
      {61, 41, cleared, full},                         // upper right, circle centre
      {75, 30, cleared, full},                         // inside the circle
      {95, 5, cleared, cleared},                       // outside it
      {80, 48, cleared, full},                         // y = 0.485
      {80, 49, {90, 45, 23, 255}, {144, 72, 36, 255}},  // y = 0.495: lower right
      {99, 99, {90, 45, 23, 255}, {144, 72, 36, 255}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pixel_at(frames[0], n, c.col, c.row), c.a) << c.col << "," << c.row;
    EXPECT_EQ(pixel_at(frames[1], n, c.col, c.row), c.b) << c.col << "," << c.row;
  }
  for (const auto& frame : frames) {
    EXPECT_EQ(Bytes(frame.begin() + clear_at, frame.begin() + clear_at + 4), (Bytes{200, 100, 50, 0}));
  }

  const Bytes odd(10, 7);
  const auto one = icon_animation_frames(odd, 2, 2);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0], odd);
}

}  // namespace
}  // namespace orvane::app
