#pragma once
// The tray's pictures: choosing and decoding one entry of an .ico file (PNG or bitmap entries),
// the orange tint of the relayed sets and the three animation frames derived from one image.
// Everything here is pixel work on plain bytes; turning pixels into icons is the Win32 side's.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace orvane::app {

// RGBA bytes, 4 per pixel, rows from the top.
struct RgbaImage {
  std::vector<std::uint8_t> rgba;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

// One entry of an .ico directory; width and height 0 in the file mean 256.
struct IcoEntry {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t offset = 0;
  std::uint32_t size = 0;
};

// The directory of an .ico file, checked against the file's length.
std::expected<std::vector<IcoEntry>, std::string> read_ico_directory(std::span<const std::uint8_t> ico);

// Index of the entry to draw at `wanted` pixels: the smallest entry at least that wide, or the
// largest when all are smaller; the earlier entry on a tie. `entries` must not be empty.
std::size_t choose_ico_entry(std::span<const IcoEntry> entries, std::uint32_t wanted);

// The chosen entry decoded to RGBA.
std::expected<RgbaImage, std::string> decode_ico_entry(std::span<const std::uint8_t> ico, std::uint32_t wanted);

// Every coloured pixel recoloured to the orange of the relayed sets; grey and transparent pixels
// stay. A byte count that doesn't fit the size gives the bytes unchanged.
std::vector<std::uint8_t> tint_icon_orange(std::span<const std::uint8_t> rgba, std::uint32_t width,
                                           std::uint32_t height);

// The animation frames: the upper right part cleared and the lower right dimmed (two stages),
// then the image itself. A byte count that doesn't fit the size gives the image alone.
std::vector<std::vector<std::uint8_t>> icon_animation_frames(std::span<const std::uint8_t> rgba,
                                                             std::uint32_t width, std::uint32_t height);

}  // namespace orvane::app
