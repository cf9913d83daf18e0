#include "app/icon_art.hpp"

#include <png.h>

#include <cmath>
#include <cstddef>
#include <variant>

namespace orvane::app {
namespace {

// Shapes in picture units: (0, 0) top left, (1, 1) bottom right. Only + - * / and sqrt, so the
// pixels (and the files) come out the same on every compiler and C library.
struct RoundRect {
  double x0, y0, x1, y1, radius;
};
struct Circle {
  double cx, cy, radius;
};
struct Ellipse {
  double cx, cy, rx, ry;
};
// A ring around a centre, kept to the part inside a box.
struct Arc {
  double cx, cy, inner, outer;
  double box_x0, box_y0, box_x1, box_y1;
};
using Shape = std::variant<RoundRect, Circle, Ellipse, Arc>;

struct Colour {
  std::uint8_t r, g, b;
};
struct Layer {
  Shape shape;
  Colour colour;
};

bool inside(const RoundRect& s, double x, double y) {
  if (x < s.x0 || x >= s.x1 || y < s.y0 || y >= s.y1) return false;
  const double cx = x < s.x0 + s.radius ? s.x0 + s.radius : (x > s.x1 - s.radius ? s.x1 - s.radius : x);
  const double cy = y < s.y0 + s.radius ? s.y0 + s.radius : (y > s.y1 - s.radius ? s.y1 - s.radius : y);
  const double dx = x - cx;
  const double dy = y - cy;
  return dx * dx + dy * dy < s.radius * s.radius;
}
bool inside(const Circle& s, double x, double y) {
  const double dx = x - s.cx;
  const double dy = y - s.cy;
  return dx * dx + dy * dy < s.radius * s.radius;
}
bool inside(const Ellipse& s, double x, double y) {
  const double dx = (x - s.cx) / s.rx;
  const double dy = (y - s.cy) / s.ry;
  return dx * dx + dy * dy < 1.0;
}
bool inside(const Arc& s, double x, double y) {
  if (x < s.box_x0 || x >= s.box_x1 || y < s.box_y0 || y >= s.box_y1) return false;
  const double dx = x - s.cx;
  const double dy = y - s.cy;
  const double d = std::sqrt(dx * dx + dy * dy);
  return d >= s.inner && d < s.outer;
}

constexpr Colour blue{37, 99, 235};
constexpr Colour light_blue{96, 156, 245};
constexpr Colour paper{248, 250, 252};
constexpr Colour slate{58, 63, 72};
constexpr Colour ink{30, 41, 59};

// The animation leaves x < 0.565 alone, clears y < 0.49 to its right (keeping the circle of
// radius 0.245 around (0.617, 0.414) in its middle frame) and dims y >= 0.49 there. So the phone
// stays left, the arcs sit upper right (the inner one inside that circle, the outer one beyond
// it) and the PC lower right.
std::vector<Layer> scene(IconArt art) {
  std::vector<Layer> layers;
  // The phone.
  layers.push_back({RoundRect{0.08, 0.10, 0.44, 0.90, 0.08}, blue});
  layers.push_back({RoundRect{0.12, 0.18, 0.40, 0.76, 0.02}, paper});
  layers.push_back({Circle{0.26, 0.83, 0.03}, paper});
  if (art == IconArt::Viewing) {
    // The PC's screen mirrored on the phone.
    layers.push_back({RoundRect{0.15, 0.36, 0.37, 0.56, 0.015}, light_blue});
  }
  // The PC.
  layers.push_back({RoundRect{0.60, 0.55, 0.95, 0.80, 0.03}, slate});
  layers.push_back({RoundRect{0.63, 0.58, 0.92, 0.75, 0.01}, light_blue});
  layers.push_back({RoundRect{0.745, 0.79, 0.805, 0.87, 0.0}, slate});
  layers.push_back({RoundRect{0.68, 0.86, 0.87, 0.90, 0.02}, slate});
  if (art == IconArt::Viewing) {
    layers.push_back({Ellipse{0.775, 0.665, 0.10, 0.06}, paper});
    layers.push_back({Circle{0.775, 0.665, 0.035}, ink});
  }
  if (art != IconArt::Still) {
    // The signal: a source dot beside the phone and two arcs.
    layers.push_back({Circle{0.515, 0.50, 0.04}, blue});
    layers.push_back({Arc{0.52, 0.50, 0.16, 0.22, 0.59, 0.0, 1.0, 0.465}, blue});
    layers.push_back({Arc{0.52, 0.50, 0.385, 0.445, 0.59, 0.0, 1.0, 0.465}, blue});
  }
  return layers;
}

constexpr std::uint32_t samples = 4;  // per axis and pixel

}  // namespace

std::string_view icon_art_file_name(IconArt art) {
  switch (art) {
    case IconArt::Still: return "orvane-still.ico";
    case IconArt::Connected: return "orvane-connected.ico";
    case IconArt::Viewing: return "orvane-viewing.ico";
  }
  return "";
}

RgbaImage draw_icon_art(IconArt art, std::uint32_t size) {
  const std::vector<Layer> layers = scene(art);
  RgbaImage image;
  image.width = size;
  image.height = size;
  image.rgba.resize(std::size_t{size} * size * 4);
  for (std::uint32_t row = 0; row < size; ++row) {
    for (std::uint32_t col = 0; col < size; ++col) {
      std::uint32_t covered = 0;
      std::uint32_t sum[3] = {0, 0, 0};
      for (std::uint32_t sy = 0; sy < samples; ++sy) {
        for (std::uint32_t sx = 0; sx < samples; ++sx) {
          const double x = (col + (sx + 0.5) / samples) / size;
          const double y = (row + (sy + 0.5) / samples) / size;
          const Colour* top = nullptr;
          for (const Layer& layer : layers) {
            if (std::visit([&](const auto& s) { return inside(s, x, y); }, layer.shape)) top = &layer.colour;
          }
          if (top == nullptr) continue;
          ++covered;
          sum[0] += top->r;
          sum[1] += top->g;
          sum[2] += top->b;
        }
      }
      std::uint8_t* px = &image.rgba[(std::size_t{row} * size + col) * 4];
      if (covered == 0) continue;
      for (int c = 0; c < 3; ++c) px[c] = static_cast<std::uint8_t>((sum[c] + covered / 2) / covered);
      constexpr std::uint32_t all = samples * samples;
      px[3] = static_cast<std::uint8_t>((covered * 255 + all / 2) / all);
    }
  }
  return image;
}

std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return std::unexpected(std::string("image size and pixels disagree"));
  }
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  png.width = image.width;
  png.height = image.height;
  png.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (png_image_write_to_memory(&png, nullptr, &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    return std::unexpected(std::string("PNG not written: ") + png.message);
  }
  std::vector<std::uint8_t> out(size);
  if (png_image_write_to_memory(&png, out.data(), &size, 0, image.rgba.data(), 0, nullptr) == 0) {
    return std::unexpected(std::string("PNG not written: ") + png.message);
  }
  out.resize(size);
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> make_ico(const std::vector<RgbaImage>& images) {
  if (images.empty() || images.size() > 0xffff) return std::unexpected(std::string("no images"));
  auto put16 = [](std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  auto put32 = [&](std::vector<std::uint8_t>& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
  };
  std::vector<std::vector<std::uint8_t>> pngs;
  for (const RgbaImage& image : images) {
    if (image.width > 256 || image.height > 256) return std::unexpected(std::string("icon entries end at 256 pixels"));
    auto png = encode_png(image);
    if (!png) return std::unexpected(png.error());
    pngs.push_back(std::move(*png));
  }
  std::vector<std::uint8_t> out;
  put16(out, 0);
  put16(out, 1);
  put16(out, static_cast<std::uint32_t>(images.size()));
  std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (std::size_t i = 0; i < images.size(); ++i) {
    out.push_back(static_cast<std::uint8_t>(images[i].width & 0xff));  // 256 is written as 0
    out.push_back(static_cast<std::uint8_t>(images[i].height & 0xff));
    out.push_back(0);  // no palette
    out.push_back(0);
    put16(out, 1);   // planes
    put16(out, 32);  // bits per pixel
    put32(out, static_cast<std::uint32_t>(pngs[i].size()));
    put32(out, offset);
    offset += static_cast<std::uint32_t>(pngs[i].size());
  }
  for (const auto& png : pngs) out.insert(out.end(), png.begin(), png.end());
  return out;
}

std::expected<std::vector<std::uint8_t>, std::string> icon_art_file(IconArt art) {
  std::vector<RgbaImage> images;
  for (std::uint32_t size : icon_art_sizes) images.push_back(draw_icon_art(art, size));
  return make_ico(images);
}

}  // namespace orvane::app
