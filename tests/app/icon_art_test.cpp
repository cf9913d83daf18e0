// The committed icon files are this generator's output. Run with ORVANE_REWRITE_ICONS=1 after
// changing the drawing to write them again (the test then checks the rewritten files).

#include "app/icon_art.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <utility>

#include "app/tray_icons.hpp"
#include "support/icon_files.hpp"

namespace orvane::app {
namespace {

constexpr IconArt all_art[] = {IconArt::Still, IconArt::Connected, IconArt::Viewing};

// Drawing is the slow part: each picture is drawn once per size for all tests.
const RgbaImage& drawn(IconArt art, std::uint32_t size) {
  static std::map<std::pair<IconArt, std::uint32_t>, RgbaImage> cache;
  auto [it, added] = cache.try_emplace({art, size});
  if (added) it->second = draw_icon_art(art, size);
  return it->second;
}

TEST(IconArt, CommittedFilesAreTheGeneratorsOutputByteForByte) {
  const bool rewrite = std::getenv("ORVANE_REWRITE_ICONS") != nullptr;
  for (IconArt art : all_art) {
    const auto made = icon_art_file(art);
    ASSERT_TRUE(made.has_value()) << made.error();
    if (rewrite) {
      std::ofstream out(test::icon_folder() / std::filesystem::path(icon_art_file_name(art)),
                        std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(made->data()), static_cast<std::streamsize>(made->size()));
    }
    const auto committed = test::read_icon_file(icon_art_file_name(art));
    ASSERT_FALSE(committed.empty()) << icon_art_file_name(art) << " missing under " << test::icon_folder();
    EXPECT_TRUE(committed == *made) << icon_art_file_name(art) << " differs from the generator's output";
  }
}

TEST(IconArt, EveryFileHoldsTheEightSizesAsPngEntriesThatDecodeToTheDrawing) {
  for (IconArt art : all_art) {
    const auto file = std::optional(test::read_icon_file(icon_art_file_name(art)));
    const auto entries = read_ico_directory(*file);
    ASSERT_TRUE(entries.has_value()) << entries.error();
    ASSERT_EQ(entries->size(), std::size(icon_art_sizes));
    for (std::size_t i = 0; i < entries->size(); ++i) {
      const IcoEntry& entry = (*entries)[i];
      EXPECT_EQ(entry.width, icon_art_sizes[i]);
      EXPECT_EQ(entry.height, icon_art_sizes[i]);
      EXPECT_EQ((*file)[entry.offset + 1], 'P');
      const auto decoded = decode_ico_entry(*file, icon_art_sizes[i]);
      ASSERT_TRUE(decoded.has_value()) << decoded.error();
      EXPECT_TRUE(*decoded == drawn(art, icon_art_sizes[i])) << icon_art_sizes[i];
    }
  }
}

// Counts opaque pixels by where the animation rule puts them.
struct Regions {
  std::size_t left = 0;
  std::size_t upper_inside = 0;   // shown from the middle frame on
  std::size_t upper_outside = 0;  // shown in the full frame only
  std::size_t lower = 0;          // dimmed in the first two frames
};

Regions regions_of(const RgbaImage& image) {
  Regions r;
  for (std::uint32_t row = 0; row < image.height; ++row) {
    for (std::uint32_t col = 0; col < image.width; ++col) {
      if (image.rgba[(std::size_t{row} * image.width + col) * 4 + 3] < 128) continue;
      const double x = (col + 0.5) / image.width;
      const double y = (row + 0.5) / image.height;
      if (x < 0.565) {
        ++r.left;
      } else if (y < 0.49) {
        const double d = std::sqrt((x - 0.617) * (x - 0.617) + (y - 0.414) * (y - 0.414));
        ++(d < 0.245 ? r.upper_inside : r.upper_outside);
      } else {
        ++r.lower;
      }
    }
  }
  return r;
}

TEST(IconArt, AnimatedPicturesHaveShapesInEveryPartTheFramesTreatApart) {
  for (IconArt art : {IconArt::Connected, IconArt::Viewing}) {
    const Regions r = regions_of(drawn(art, 256));
    EXPECT_GT(r.left, 5000u);
    EXPECT_GT(r.upper_inside, 500u);
    EXPECT_GT(r.upper_outside, 1000u);
    EXPECT_GT(r.lower, 3000u);
  }
  // The still picture has nothing that would vanish.
  const Regions still = regions_of(drawn(IconArt::Still, 256));
  EXPECT_EQ(still.upper_inside + still.upper_outside, 0u);

  const RgbaImage& connected = drawn(IconArt::Connected, 64);
  EXPECT_FALSE(connected == drawn(IconArt::Viewing, 64));
  EXPECT_FALSE(connected == drawn(IconArt::Still, 64));
  // Coloured enough for the relayed sets to look orange.
  EXPECT_NE(tint_icon_orange(connected.rgba, 64, 64), connected.rgba);
}

}  // namespace
}  // namespace orvane::app
