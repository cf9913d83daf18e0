// Scaling, the pairing window's rectangles, the QR layout and the small texts.

#include "app/window_geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvane::app {
namespace {

using namespace std::chrono_literals;

TEST(WindowGeometry, ScaleAndPixels) {
  EXPECT_EQ(dpi_scale(96), 1.0f);
  EXPECT_EQ(dpi_scale(72), 1.0f);  // below 96 the window keeps its DIP sizes
  EXPECT_EQ(dpi_scale(0), 1.0f);
  EXPECT_EQ(dpi_scale(144), 1.5f);
  EXPECT_EQ(dip(249.2, 1.5f), 373);
  EXPECT_EQ(dip(680, 1.5f), 1020);
  EXPECT_EQ(to_pixels(-1.9), -1);  // toward zero
  EXPECT_EQ(to_pixels(std::nan("")), 0);
  EXPECT_EQ(to_pixels(1e300), std::numeric_limits<int>::max());
  EXPECT_EQ(to_pixels(-1e300), std::numeric_limits<int>::min());
  EXPECT_EQ(to_pixels(std::numeric_limits<double>::infinity()), std::numeric_limits<int>::max());
}

TEST(WindowGeometry, CentredInTheWorkArea) {
  EXPECT_EQ(centred_origin({0, 0, 1280, 760}, 680, 470), (PixelPoint{300, 145}));
  EXPECT_EQ(centred_origin({1920, 40, 3200, 1064}, 1020, 705), (PixelPoint{2050, 199}));
  // Larger than the work area: the window starts left of and above it, toward zero.
  EXPECT_EQ(centred_origin({0, 0, 100, 100}, 201, 301), (PixelPoint{-50, -100}));
  EXPECT_EQ(centred_origin({0, 0, 100, 100}, std::numeric_limits<int>::max(), 0).y, 50);
}

TEST(WindowGeometry, PairWindowRectanglesAt96And144Dpi) {
  struct Case {
    float s;
    PixelRect client;
    ConfirmButtons confirm;
    PixelRect close;
    PixelRect remaining;
    PixelRect square;
    PixelRect countdown;
  };
  const Case cases[] = {
      {1.0f,
       {0, 0, 664, 431},
       {{32, 347, 324, 403}, {340, 347, 632, 403}},
       {514, 367, 644, 413},
       {338, 210, 648, 238},
       {28, 70, 318, 360},
       {222, 351, 442, 407}},
      // 1.5 x every value; the odd client width halves toward zero.
      {1.5f,
       {0, 0, 997, 646},
       {{48, 520, 486, 604}, {510, 520, 949, 604}},
       {772, 550, 967, 619},
       {507, 315, 973, 357},
       {42, 105, 477, 540},
       {333, 526, 663, 610}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s);
    EXPECT_EQ(confirm_button_rects(c.client, c.s), c.confirm);
    EXPECT_EQ(close_button_rect(c.client, c.s), c.close);
    EXPECT_EQ(remaining_time_rect(c.client, c.s), c.remaining);
    EXPECT_EQ(qr_square_rect(c.client, c.s), c.square);
    EXPECT_EQ(countdown_button_rect(c.client, c.s), c.countdown);
  }
  // A client rectangle that does not start at 0 moves every rectangle with it.
  EXPECT_EQ(close_button_rect({10, 20, 674, 451}, 1.0f), (PixelRect{524, 387, 654, 433}));
}

TEST(WindowGeometry, QrLayout) {
  EXPECT_EQ(qr_square_size(1.0f), 290);
  EXPECT_EQ(qr_square_size(1.5f), 435);
  EXPECT_EQ(qr_layout(25, 290), (QrLayout{33, 8, 13}));
  EXPECT_EQ(qr_layout(25, 435), (QrLayout{33, 13, 3}));
  EXPECT_EQ(qr_layout(177, 290), (QrLayout{185, 1, 52}));  // below two pixels a module is one
  EXPECT_EQ(qr_layout(21, 58), (QrLayout{29, 2, 0}));
}

TEST(WindowGeometry, Texts) {
  EXPECT_EQ(remaining_time_text(125s), "2:05");
  EXPECT_EQ(remaining_time_text(125s + 999ms), "2:05");  // whole seconds
  EXPECT_EQ(remaining_time_text(600s), "10:00");
  EXPECT_EQ(remaining_time_text(0s), "0:00");
  EXPECT_EQ(remaining_time_text(-3s), "0:00");
  EXPECT_EQ(phone_label("A&B"), "\"A&B\" 폰");
  EXPECT_EQ(code_window_text("012345"), "012 345");
  EXPECT_EQ(spaced_check_code("0427"), "0 4 2 7");
  EXPECT_EQ(join_addresses({}), "");
  EXPECT_EQ(join_addresses({{192, 168, 0, 5}, {10, 0, 0, 255}}), "192.168.0.5, 10.0.0.255");
}

}  // namespace
}  // namespace orvane::app
