#include "core/view/screen.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace orvane::core {
namespace {

constexpr std::int32_t i32_min = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t i32_max = std::numeric_limits<std::int32_t>::max();
constexpr std::uint32_t u32_max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t out = 0xFFFF;

const ScreenRect full_hd{0, 0, 1920, 1080};
const ScreenRect right_of_full_hd{1920, 0, 1280, 1024};

TEST(ClampViewRequest, SidesAndZoomIntoRange) {
  EXPECT_EQ(clamp_view_request(0, 5000, 9, std::nullopt), (ViewRequest{1, 1280, 5, std::nullopt}));
  EXPECT_EQ(clamp_view_request(1280, 1, 5, 24), (ViewRequest{1280, 1, 5, 24}));
  EXPECT_EQ(clamp_view_request(1281, u32_max, 255, 0), (ViewRequest{1280, 1280, 5, 0}));
}

struct RegionCase {
  const char* name;
  ScreenRect monitor;
  std::int32_t cx, cy;
  std::uint32_t w, h;
  std::uint8_t zoom;
  std::vector<ScreenRect> monitors;
  std::optional<ScreenRect> kept;
  CaptureRegion expected;
};

const RegionCase region_cases[] = {
    {"Zoom2NearTheCorner", full_hd, 10, 10, 1280, 720, 2, {full_hd}, {}, {{0, 0, 640, 360}, 1280, 720, 20, 20}},
    {"Zoom1ClampedIntoTheMonitor", full_hd, 1900, 1070, 1280, 720, 1, {full_hd}, {},
     {{640, 360, 1280, 720}, 1280, 720, 1260, 710}},
    {"ZoomAboveFiveCountsAsFive", full_hd, 960, 540, 1280, 720, 9, {full_hd}, {},
     {{832, 468, 256, 144}, 1280, 720, 640, 360}},
    {"RequestBelowZoomIsOnePixelWide", full_hd, 960, 540, 3, 720, 5, {full_hd}, {},
     {{960, 468, 1, 144}, 5, 720, 0, 360}},
    {"WindowCrossesOntoTheNeighbourInTheCursorsRow", full_hd, 1900, 500, 1280, 720, 1, {full_hd, right_of_full_hd}, {},
     {{1260, 140, 1280, 720}, 1280, 720, 640, 360}},
    {"WithoutMonitorListTheCursorsMonitorIsTheExtent", full_hd, 1900, 500, 1280, 720, 1, {}, {},
     {{640, 140, 1280, 720}, 1280, 720, 1260, 360}},
    {"MonitorLeftOfThePrimary", {-1280, 0, 1280, 1024}, -10, 1000, 1280, 720, 2, {}, {},
     {{-640, 664, 640, 360}, 1280, 720, 1260, 672}},
    {"Zoom0FullHd", full_hd, 960, 540, 1280, 720, 0, {full_hd}, {}, {full_hd, 1280, 720, 640, 360}},
    {"Zoom0FiveByFour", {0, 0, 1280, 1024}, 0, 1023, 1280, 720, 0, {}, {}, {{0, 0, 1280, 1024}, 900, 720, 0, 719}},
    {"Zoom0NeverEnlarges", {0, 0, 800, 600}, 400, 300, 1280, 720, 0, {}, {}, {{0, 0, 800, 600}, 800, 600, 400, 300}},
    {"Zoom0CursorOffTheMonitor", full_hd, 1920, -1, 1280, 720, 0, {}, {}, {full_hd, 1280, 720, out, out}},
    // Kept monitor: 30 pixels onto the right-hand monitor the left one stays, at 48 it switches.
    {"KeptMonitorStaysWithin47", right_of_full_hd, 1949, 500, 1280, 720, 0, {full_hd, right_of_full_hd}, full_hd,
     {full_hd, 1280, 720, out, 333}},
    {"KeptMonitorAt47", right_of_full_hd, 1966, 500, 1280, 720, 0, {full_hd, right_of_full_hd}, full_hd,
     {full_hd, 1280, 720, out, 333}},
    {"KeptMonitorLetGoAt48", right_of_full_hd, 1967, 500, 1280, 720, 0, {full_hd, right_of_full_hd}, full_hd,
     {right_of_full_hd, 900, 720, 33, 351}},
    {"KeptMonitorGoneFromTheList", right_of_full_hd, 1925, 500, 1280, 720, 0, {right_of_full_hd}, full_hd,
     {right_of_full_hd, 900, 720, 3, 351}},
    // Extreme coordinates: every sum and product exact in 64 bits.
    {"HugeMonitorZoom1AtTheRightEdge", {i32_min, i32_min, u32_max, u32_max}, i32_max, i32_max, 1280, 720, 1, {}, {},
     {{i32_max - 1280, i32_max - 720, 1280, 720}, 1280, 720, out, out}},
    {"HugeMonitorZoom0", {i32_min, i32_min, u32_max, u32_max}, 0, 0, 1280, 720, 0, {}, {},
     {{i32_min, i32_min, u32_max, u32_max}, 720, 720, 360, 360}},
    {"FarKeptMonitorIsLetGo", {i32_max - 9, 0, 10, 10}, i32_max, 0, 8, 8, 0, {{i32_min, 0, 10, 10}, {i32_max - 9, 0, 10, 10}},
     ScreenRect{i32_min, 0, 10, 10}, {{i32_max - 9, 0, 10, 10}, 8, 8, 7, 0}},
    {"HugeRequestZoom5", {0, 0, u32_max, u32_max}, 1 << 30, 1 << 30, u32_max, u32_max, 5, {}, {},
     {{644245095, 644245095, 858993459, 858993459}, 4294967295u, 4294967295u, out, out}},
    // Degenerate sizes: never a zero output side; the zero-wide monitor then fails to capture.
    {"Zoom0MonitorOfZeroWidth", {100, 0, 0, 1080}, 100, 10, 1280, 720, 0, {}, {}, {{100, 0, 0, 1080}, 1, 720, 0, 6}},
    {"Zoom0MonitorOfZeroSize", {0, 0, 0, 0}, 0, 0, 1280, 720, 0, {}, {}, {{0, 0, 0, 0}, 1, 1, 0, 0}},
    {"Zoom0RequestOfZeroSize", full_hd, 960, 540, 0, 0, 0, {}, {}, {full_hd, 1, 1, 0, 0}},
    {"Zoom2MonitorOfZeroWidth", {0, 0, 0, 1080}, 0, 500, 1280, 720, 2, {}, {}, {{0, 320, 1, 360}, 2, 720, 0, 360}},
};

class ViewCaptureRegion : public ::testing::TestWithParam<RegionCase> {};

TEST_P(ViewCaptureRegion, Gives) {
  const auto& c = GetParam();
  EXPECT_EQ(view_capture_region(c.monitor, c.cx, c.cy, c.w, c.h, c.zoom, c.monitors, c.kept), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ViewCaptureRegion, ::testing::ValuesIn(region_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FitCase {
  const char* name;
  CaptureRegion region;
  std::uint32_t longest;
  std::uint32_t w, h;
  std::uint16_t cx, cy;
};

const FitCase fit_cases[] = {
    {"HalvesAndKeepsTheCursorInside", {{}, 1280, 720, 1279, 719}, 640, 640, 360, 639, 359},
    {"SmallEnoughIsUnchanged", {{}, 640, 360, out, 12}, 640, 640, 360, out, 12},
    {"LongestSideZeroCountsAsOne", {{}, 1280, 720, 5, 5}, 0, 1, 1, 0, 0},
    {"NegativeAsSigned16IsOutside", {{}, 1280, 720, 0x8000, 0x7FFF}, 640, 640, 360, out, 359},
    {"ThinPictureKeepsOnePixel", {{}, 2000, 1, 1000, 0}, 100, 100, 1, 50, 0},
    {"OldSideZeroDividesByOne", {{}, 0, 2000, 5, 1000}, 100, 1, 100, 0, 50},
    {"HugeSidesExact", {{}, u32_max, 1, 0x7FFF, 0}, 65535, 65535, 1, 0, 0},
};

class FitToMaxSide : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitToMaxSide, Gives) {
  const auto& c = GetParam();
  const auto fitted = fit_to_max_side(c.region, c.longest);
  EXPECT_EQ(fitted.out_width, c.w);
  EXPECT_EQ(fitted.out_height, c.h);
  EXPECT_EQ(fitted.cursor_x, c.cx);
  EXPECT_EQ(fitted.cursor_y, c.cy);
  EXPECT_EQ(fitted.rect, c.region.rect);
}

INSTANTIATE_TEST_SUITE_P(Cases, FitToMaxSide, ::testing::ValuesIn(fit_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Invariants over many random layouts: sides never 0, never above what was asked, cursors inside.
TEST(ViewCaptureRegion, RandomLayoutsKeepTheInvariants) {
  std::mt19937_64 random(20260117);
  auto pick = [&](std::int64_t lo, std::int64_t hi) { return std::uniform_int_distribution<std::int64_t>(lo, hi)(random); };
  for (int round = 0; round < 20000; ++round) {
    const bool wild = round % 4 == 0;  // every fourth layout with extreme values
    const auto coordinate = [&] { return static_cast<std::int32_t>(wild ? pick(i32_min, i32_max) : pick(-4000, 4000)); };
    const auto size = [&] { return static_cast<std::uint32_t>(wild ? pick(0, u32_max) : pick(0, 4000)); };
    std::vector<ScreenRect> monitors(static_cast<std::size_t>(pick(0, 3)));
    for (auto& m : monitors) m = {coordinate(), coordinate(), size(), size()};
    const ScreenRect monitor{coordinate(), coordinate(), size(), size()};
    const std::int32_t cx = coordinate(), cy = coordinate();
    const auto request = clamp_view_request(static_cast<std::uint32_t>(pick(0, 2000)),
                                            static_cast<std::uint32_t>(pick(0, 2000)),
                                            static_cast<std::uint8_t>(pick(0, 7)), std::nullopt);
    std::optional<ScreenRect> kept;
    if (pick(0, 1) && !monitors.empty()) kept = monitors[static_cast<std::size_t>(pick(0, static_cast<std::int64_t>(monitors.size()) - 1))];
    const std::uint8_t zoom = static_cast<std::uint8_t>(pick(0, 7));

    const auto r = view_capture_region(monitor, cx, cy, request.width, request.height, zoom, monitors, kept);
    SCOPED_TRACE(::testing::Message() << "round " << round);
    ASSERT_GE(r.out_width, 1u);
    ASSERT_GE(r.out_height, 1u);
    if (zoom == 0) {
      ASSERT_LE(r.out_width, request.width);
      ASSERT_LE(r.out_height, request.height);
      ASSERT_LE(r.out_width, std::max(r.rect.width, 1u));
      ASSERT_LE(r.out_height, std::max(r.rect.height, 1u));
      ASSERT_TRUE(r.rect == monitor || (kept && r.rect == *kept));
    } else {
      const std::uint32_t z = std::min<std::uint32_t>(zoom, 5);
      ASSERT_EQ(r.out_width, r.rect.width * z);
      ASSERT_EQ(r.out_height, r.rect.height * z);
      ASSERT_LE(r.rect.width, std::max({request.width / z, 1u}));
      ASSERT_LE(r.rect.width, std::max(monitor.width, 1u));
      // Inside the extent of the monitors in the cursor's row, as far as the window fits in it.
      std::int64_t left = monitor.x, right = std::int64_t{monitor.x} + monitor.width;
      for (const auto& m : monitors) {
        if (m.y <= cy && cy < std::int64_t{m.y} + m.height) {
          left = std::min<std::int64_t>(left, m.x);
          right = std::max<std::int64_t>(right, std::int64_t{m.x} + m.width);
        }
      }
      ASSERT_GE(r.rect.x, left);
      ASSERT_LE(std::int64_t{r.rect.x} + r.rect.width, std::max(right, left + r.rect.width));
    }
    ASSERT_TRUE(r.cursor_x == out || r.cursor_x < r.out_width);
    ASSERT_TRUE(r.cursor_y == out || r.cursor_y < r.out_height);

    const auto longest = static_cast<std::uint32_t>(pick(0, 1500));
    const auto f = fit_to_max_side(r, longest);
    ASSERT_GE(f.out_width, 1u);
    ASSERT_GE(f.out_height, 1u);
    ASSERT_LE(f.out_width, r.out_width);
    ASSERT_LE(f.out_height, r.out_height);
    if (std::max(r.out_width, r.out_height) > std::max(longest, 1u)) {
      ASSERT_LE(std::max(f.out_width, f.out_height), std::max(longest, 1u));
    } else {
      ASSERT_EQ(f, r);
    }
    ASSERT_TRUE(f.cursor_x == out || f.cursor_x < f.out_width);
    ASSERT_TRUE(f.cursor_y == out || f.cursor_y < f.out_height);
  }
}

TEST(FrameChangeKey, FnvOverEveryEighthByteXorLength) {
  EXPECT_EQ(frame_change_key({}), 0xcbf29ce484222325ull);
  const std::vector<std::uint8_t> a{'a'};
  EXPECT_EQ(frame_change_key(a), 0xaf63dc4c8601ec8cull ^ 1);
  // Eight bytes: only the first byte and the length count.
  std::vector<std::uint8_t> eight{'a', 1, 2, 3, 4, 5, 6, 7};
  const auto key = frame_change_key(eight);
  EXPECT_EQ(key, 0xaf63dc4c8601ec8cull ^ 8);
  for (std::size_t i = 1; i < 8; ++i) eight[i] = 0xEE;
  EXPECT_EQ(frame_change_key(eight), key);
  eight[0] = 'b';
  EXPECT_NE(frame_change_key(eight), key);
  // A ninth byte is sampled again; a longer buffer of the same samples differs by its length.
  eight[0] = 'a';
  eight.push_back(9);
  EXPECT_NE(frame_change_key(eight), key);
}

TEST(DownscaleSpans, Table) {
  EXPECT_EQ(downscale_spans(2, 3), (std::vector<Span>{{0, 1}, {1, 3}}));
  EXPECT_EQ(downscale_spans(3, 2), (std::vector<Span>{{0, 1}, {0, 1}, {1, 2}}));
  EXPECT_EQ(downscale_spans(1, 4200), (std::vector<Span>{{0, 4200}}));
  EXPECT_EQ(downscale_spans(2, 1), (std::vector<Span>{{0, 1}, {0, 1}}));
  EXPECT_TRUE(downscale_spans(5, 0).empty());
  EXPECT_TRUE(downscale_spans(0, 5).empty());
  // i * m in 64 bits.
  EXPECT_EQ(downscale_spans(3, u32_max),
            (std::vector<Span>{{0, 1431655765}, {1431655765, 2863311530u}, {2863311530u, u32_max}}));
}

Pixels picture(std::uint32_t w, std::uint32_t h, std::uint64_t seed) {
  std::mt19937_64 random(seed);
  Pixels p(std::size_t{w} * h * 4);
  for (auto& b : p) b = static_cast<std::uint8_t>(random());
  return p;
}

// The box filter written out plainly: 64-bit sums, one division per channel.
Pixels reference_downscale(const Pixels& src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh) {
  const auto cols = downscale_spans(dw, sw);
  const auto rows = downscale_spans(dh, sh);
  Pixels dst(std::size_t{dw} * dh * 4);
  for (std::uint32_t y = 0; y < dh; ++y) {
    for (std::uint32_t x = 0; x < dw; ++x) {
      for (int ch = 0; ch < 4; ++ch) {
        std::uint64_t sum = 0;
        for (auto r = rows[y].start; r < rows[y].end; ++r)
          for (auto c = cols[x].start; c < cols[x].end; ++c) sum += src[(std::size_t{r} * sw + c) * 4 + ch];
        const std::uint64_t count = std::uint64_t{rows[y].end - rows[y].start} * (cols[x].end - cols[x].start);
        dst[(std::size_t{y} * dw + x) * 4 + ch] = static_cast<std::uint8_t>(sum / count);
      }
    }
  }
  return dst;
}

TEST(DownscaleAreaAverage, SmallCases) {
  // 3 -> 2: the first pixel as it is, the second the average of the other two (truncated).
  const Pixels row{1, 2, 3, 255, 10, 20, 30, 255, 13, 23, 34, 253};
  Pixels result;
  ASSERT_TRUE(downscale_area_average(row, 3, 1, 2, 1, result));
  EXPECT_EQ(result, (Pixels{1, 2, 3, 255, 11, 21, 32, 254}));
  // 2 -> 3 enlarges by repeating.
  const Pixels two{1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(downscale_area_average(two, 2, 1, 3, 1, result));
  EXPECT_EQ(result, (Pixels{1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(DownscaleAreaAverage, CopiesForEqualOrZeroSizes) {
  const Pixels src = picture(5, 3, 1);
  Pixels result{9, 9};
  ASSERT_TRUE(downscale_area_average(src, 5, 3, 5, 3, result));
  EXPECT_EQ(result, src);
  for (auto [sw, sh, dw, dh] : {std::array<std::uint32_t, 4>{0, 3, 2, 2}, {5, 0, 2, 2}, {5, 3, 0, 2}, {5, 3, 2, 0}}) {
    result = {9};
    ASSERT_TRUE(downscale_area_average(src, sw, sh, dw, dh, result));
    EXPECT_EQ(result, src);
  }
}

TEST(DownscaleAreaAverage, RefusesAShortSource) {
  const Pixels src = picture(5, 3, 2);
  Pixels result{7, 7, 7};
  EXPECT_FALSE(downscale_area_average(std::span(src).first(src.size() - 1), 5, 3, 2, 2, result));
  EXPECT_EQ(result, (Pixels{7, 7, 7}));
  EXPECT_FALSE(downscale_area_average({}, u32_max, u32_max, 2, 2, result));
  EXPECT_FALSE(downscale_area_average(src, 5, 4, 2, 2, result));
  // A longer one is read up to its picture.
  Pixels longer = src;
  longer.resize(src.size() + 40, 0xAB);
  ASSERT_TRUE(downscale_area_average(longer, 5, 3, 2, 2, result));
  EXPECT_EQ(result, reference_downscale(src, 5, 3, 2, 2));
}

TEST(DownscaleAreaAverage, MatchesThePlainReference) {
  struct Size {
    std::uint32_t sw, sh, dw, dh;
  };
  const Size sizes[] = {{1, 1, 1, 1},     {3, 1, 2, 1},     {3, 3, 2, 2},     {1921, 1081, 641, 359},
                        {1920, 1080, 960, 540}, {1920, 1080, 1280, 720}, {1280, 720, 640, 360},
                        {5, 3, 7, 8},     {7, 9, 3, 17},    {17, 5, 1, 1},    {1, 1, 4, 3},
                        {4099, 1, 1, 1},  {4200, 2, 1, 1},  {33, 1001, 32, 3},
                        // halvings across whose row ends fall to the narrower paths, blocks 1 to 3 high
                        {26, 3, 13, 3},   {38, 9, 19, 3},   {26, 8, 13, 4},   {18, 5, 9, 5},
                        // blocks of one or two columns, with a tail
                        {39, 5, 26, 4},   {1280, 1024, 900, 720}};
  std::uint64_t seed = 7;
  for (const auto& s : sizes) {
    SCOPED_TRACE(::testing::Message() << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh);
    const Pixels src = picture(s.sw, s.sh, seed++);
    Pixels result;
    ASSERT_TRUE(downscale_area_average(src, s.sw, s.sh, s.dw, s.dh, result));
    EXPECT_EQ(result, reference_downscale(src, s.sw, s.sh, s.dw, s.dh));
  }
}

// 4,200 x 4,200 pixels in one block: 32-bit channel sums would wrap.
TEST(DownscaleAreaAverage, HugeBlockOfWhiteStaysWhite) {
  constexpr std::uint32_t side = 4200;
  const Pixels white(std::size_t{side} * side * 4, 255);
  Pixels result;
  ASSERT_TRUE(downscale_area_average(white, side, side, 1, 1, result));
  EXPECT_EQ(result, (Pixels{255, 255, 255, 255}));
}

}  // namespace
}  // namespace orvane::core
