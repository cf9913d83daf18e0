#pragma once
// Our three icon files, drawn from geometry: the still picture (also the program's icon), the
// connected picture and the viewing picture. The connected and viewing pictures put their signal
// arcs where the animation clears and their PC where it dims, so the frames visibly build up.
// The files under src/app/win32/icons are this code's output; a test keeps them in step.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "app/tray_icons.hpp"

namespace orvane::app {

enum class IconArt : std::uint8_t { Still, Connected, Viewing };

// The entry sizes of every file, in file order.
inline constexpr std::uint32_t icon_art_sizes[] = {16, 20, 24, 32, 40, 48, 64, 256};

// File name of each picture under src/app/win32/icons.
std::string_view icon_art_file_name(IconArt art);

// The picture at `size` pixels square (anti-aliased, transparent around the shapes).
RgbaImage draw_icon_art(IconArt art, std::uint32_t size);

// PNG bytes of an RGBA image.
std::expected<std::vector<std::uint8_t>, std::string> encode_png(const RgbaImage& image);

// An .ico file holding the images as PNG entries, in the given order.
std::expected<std::vector<std::uint8_t>, std::string> make_ico(const std::vector<RgbaImage>& images);

// The whole .ico file of one picture, every size of `icon_art_sizes`.
std::expected<std::vector<std::uint8_t>, std::string> icon_art_file(IconArt art);

}  // namespace orvane::app
