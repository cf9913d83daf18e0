#include "app/tray_icons.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvane::app {
namespace {

// Entries bigger than this are refused rather than allocated.
constexpr std::uint32_t max_entry_side = 1024;

std::uint32_t read_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8);
}
std::uint32_t read_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return read_u16(b, at) | (read_u16(b, at + 2) << 16);
}
std::int32_t read_i32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::int32_t>(read_u32(b, at));
}

bool is_png(std::span<const std::uint8_t> data) {
  static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  return data.size() >= sizeof signature && std::memcmp(data.data(), signature, sizeof signature) == 0;
}

std::expected<RgbaImage, std::string> decode_png(std::span<const std::uint8_t> data) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data.data(), data.size()) == 0) {
    return std::unexpected(std::string("PNG entry unreadable: ") + image.message);
  }
  if (image.width == 0 || image.height == 0 || image.width > max_entry_side || image.height > max_entry_side) {
    png_image_free(&image);
    return std::unexpected("PNG entry of " + std::to_string(image.width) + "x" + std::to_string(image.height) + " pixels");
  }
  image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = image.width;
  out.height = image.height;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr) == 0) {
    std::string message = image.message;
    png_image_free(&image);
    return std::unexpected("PNG entry unreadable: " + message);
  }
  return out;
}

// A device-independent bitmap as .ico files store it: the header, a palette for up to 8 bits
// per pixel, the colour rows bottom-up, then a 1-bit transparency mask (both rows padded to
// 4 bytes). The header's height counts both parts.
std::expected<RgbaImage, std::string> decode_bitmap(std::span<const std::uint8_t> data) {
  if (data.size() < 40) return std::unexpected(std::string("bitmap entry too short"));
  const std::uint32_t header_size = read_u32(data, 0);
  const std::int32_t width = read_i32(data, 4);
  const std::int32_t double_height = read_i32(data, 8);
  const std::uint32_t bits = read_u16(data, 14);
  const std::uint32_t compression = read_u32(data, 16);
  const std::uint32_t colours_used = read_u32(data, 32);
  if (header_size < 40 || header_size > data.size()) return std::unexpected(std::string("bitmap header damaged"));
  if (width <= 0 || double_height <= 0 || double_height % 2 != 0 ||
      static_cast<std::uint32_t>(width) > max_entry_side ||
      static_cast<std::uint32_t>(double_height / 2) > max_entry_side) {
    return std::unexpected("bitmap entry of " + std::to_string(width) + "x" + std::to_string(double_height / 2) + " pixels");
  }
  if (compression != 0) return std::unexpected(std::string("compressed bitmap entry"));
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) {
    return std::unexpected("bitmap entry of " + std::to_string(bits) + " bits per pixel");
  }
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(double_height / 2);
  const std::size_t palette_count = bits <= 8 ? (colours_used != 0 ? colours_used : (1u << bits)) : 0;
  if (palette_count > 256) return std::unexpected(std::string("bitmap palette damaged"));
  const std::size_t palette_at = header_size;
  const std::size_t pixels_at = palette_at + palette_count * 4;
  const std::size_t stride = (w * bits + 31) / 32 * 4;
  const std::size_t mask_stride = (w + 31) / 32 * 4;
  const std::size_t mask_at = pixels_at + stride * h;
  // Some files leave the mask out of 32-bit entries; their alpha decides alone then.
  const bool has_mask = data.size() >= mask_at + mask_stride * h;
  if (data.size() < mask_at || (!has_mask && bits != 32)) {
    return std::unexpected(std::string("bitmap entry too short"));
  }

  RgbaImage out;
  out.width = static_cast<std::uint32_t>(w);
  out.height = static_cast<std::uint32_t>(h);
  out.rgba.resize(w * h * 4);
  bool any_alpha = false;
  for (std::size_t row = 0; row < h; ++row) {
    const std::size_t src = pixels_at + (h - 1 - row) * stride;
    for (std::size_t col = 0; col < w; ++col) {
      std::uint8_t* px = &out.rgba[(row * w + col) * 4];
      if (bits == 32 || bits == 24) {
        const std::size_t at = src + col * (bits / 8);
        px[0] = data[at + 2];
        px[1] = data[at + 1];
        px[2] = data[at];
        px[3] = bits == 32 ? data[at + 3] : 255;
        any_alpha = any_alpha || (bits == 32 && px[3] != 0);
      } else {
        const std::size_t bit = col * bits;
        const std::uint32_t byte = data[src + bit / 8];
        const std::uint32_t index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        if (index >= palette_count) return std::unexpected(std::string("bitmap palette index out of range"));
        const std::size_t at = palette_at + index * 4;
        px[0] = data[at + 2];
        px[1] = data[at + 1];
        px[2] = data[at];
        px[3] = 255;
      }
    }
  }
  // A 32-bit entry whose alpha is all zero is an old-style one: the mask alone says what shows.
  const bool use_mask = has_mask && !(bits == 32 && any_alpha);
  if (bits == 32 && !any_alpha && has_mask) {
    for (std::size_t i = 3; i < out.rgba.size(); i += 4) out.rgba[i] = 255;
  }
  if (use_mask) {
    for (std::size_t row = 0; row < h; ++row) {
      const std::size_t src = mask_at + (h - 1 - row) * mask_stride;
      for (std::size_t col = 0; col < w; ++col) {
        if ((data[src + col / 8] >> (7 - col % 8)) & 1) {
          std::memset(&out.rgba[(row * w + col) * 4], 0, 4);
        }
      }
    }
  }
  return out;
}

std::uint8_t round_channel(float value) {
  return static_cast<std::uint8_t>(std::clamp(std::round(value), 0.0f, 255.0f));
}

bool fits(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height) {
  return static_cast<std::uint64_t>(width) * height * 4 == rgba.size();
}

}  // namespace

std::expected<std::vector<IcoEntry>, std::string> read_ico_directory(std::span<const std::uint8_t> ico) {
  if (ico.size() < 6 || read_u16(ico, 0) != 0 || read_u16(ico, 2) != 1) {
    return std::unexpected(std::string("not an icon file"));
  }
  const std::uint32_t count = read_u16(ico, 4);
  if (count == 0) return std::unexpected(std::string("empty icon"));
  if (ico.size() < 6 + std::size_t{count} * 16) return std::unexpected(std::string("icon directory cut short"));
  std::vector<IcoEntry> entries;
  entries.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 6 + std::size_t{i} * 16;
    IcoEntry entry;
    entry.width = ico[at] == 0 ? 256 : ico[at];
    entry.height = ico[at + 1] == 0 ? 256 : ico[at + 1];
    entry.size = read_u32(ico, at + 8);
    entry.offset = read_u32(ico, at + 12);
    if (entry.offset > ico.size() || entry.size > ico.size() - entry.offset || entry.size == 0) {
      return std::unexpected("icon entry " + std::to_string(i) + " lies outside the file");
    }
    entries.push_back(entry);
  }
  return entries;
}

std::size_t choose_ico_entry(std::span<const IcoEntry> entries, std::uint32_t wanted) {
  // Rank: (smaller than wanted, distance); the lowest rank wins, the earlier one on a tie.
  auto rank = [wanted](const IcoEntry& e) {
    const bool smaller = e.width < wanted;
    const std::uint32_t distance = smaller ? wanted - e.width : e.width - wanted;
    return std::pair{smaller, distance};
  };
  std::size_t best = 0;
  for (std::size_t i = 1; i < entries.size(); ++i) {
    if (rank(entries[i]) < rank(entries[best])) best = i;
  }
  return best;
}

std::expected<RgbaImage, std::string> decode_ico_entry(std::span<const std::uint8_t> ico, std::uint32_t wanted) {
  auto entries = read_ico_directory(ico);
  if (!entries) return std::unexpected(entries.error());
  const IcoEntry& entry = (*entries)[choose_ico_entry(*entries, wanted)];
  const auto data = ico.subspan(entry.offset, entry.size);
  return is_png(data) ? decode_png(data) : decode_bitmap(data);
}

std::vector<std::uint8_t> tint_icon_orange(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height) {
  std::vector<std::uint8_t> out(rgba.begin(), rgba.end());
  if (!fits(rgba, width, height)) return out;
  for (std::size_t i = 0; i < out.size(); i += 4) {
    std::uint8_t* px = &out[i];
    if (px[3] == 0) continue;
    const std::uint8_t max = std::max({px[0], px[1], px[2]});
    const std::uint8_t min = std::min({px[0], px[1], px[2]});
    const int chroma = max - min;
    if (chroma < 20) continue;
    const float s = static_cast<float>(chroma) / static_cast<float>(max);
    const float w = std::min(s / 0.7f, 1.0f);
    const float k = std::min(static_cast<float>(max) / 140.0f, 1.0f);
    const float grey = (1.0f - w) * static_cast<float>(max);
    px[0] = round_channel(k * 251.0f * w + grey);
    px[1] = round_channel(k * 140.0f * w + grey);
    px[2] = round_channel(grey);
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> icon_animation_frames(std::span<const std::uint8_t> rgba,
                                                             std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> full(rgba.begin(), rgba.end());
  if (!fits(rgba, width, height)) {
    std::vector<std::vector<std::uint8_t>> one;
    one.push_back(std::move(full));
    return one;
  }
  std::vector<std::uint8_t> a = full;
  std::vector<std::uint8_t> b = full;
  for (std::uint32_t row = 0; row < height; ++row) {
    const double y = (row + 0.5) / height;
    for (std::uint32_t col = 0; col < width; ++col) {
      const double x = (col + 0.5) / width;
      const std::size_t at = (std::size_t{row} * width + col) * 4;
      if (x < 0.565 || full[at + 3] == 0) continue;
      if (y < 0.49) {
        const double dx = x - 0.617;
        const double dy = y - 0.414;
        std::memset(&a[at], 0, 4);
        if (std::sqrt(dx * dx + dy * dy) >= 0.245) std::memset(&b[at], 0, 4);
      } else {
        for (std::size_t c = 0; c < 3; ++c) {
          a[at + c] = round_channel(static_cast<float>(full[at + c]) * 0.45f);
          b[at + c] = round_channel(static_cast<float>(full[at + c]) * 0.72f);
        }
      }
    }
  }
  std::vector<std::vector<std::uint8_t>> frames;
  frames.push_back(std::move(a));
  frames.push_back(std::move(b));
  frames.push_back(std::move(full));
  return frames;
}

}  // namespace orvane::app
