#include "jpeg_probe.hpp"

#include <algorithm>
#include <vector>

#include <turbojpeg.h>

namespace orvane::test {

std::optional<JpegFacts> probe_jpeg(std::span<const std::uint8_t> jpeg) {
  tjhandle tj = tjInitDecompress();
  if (!tj) return std::nullopt;
  JpegFacts facts;
  int subsampling = 0, colorspace = 0;
  bool ok = tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &facts.width,
                                &facts.height, &subsampling, &colorspace) == 0;
  if (ok) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(facts.width) * facts.height * 4);
    ok = tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), pixels.data(), facts.width, 0,
                       facts.height, TJPF_BGRX, 0) == 0;
    const std::size_t centre = (static_cast<std::size_t>(facts.height / 2) * facts.width + facts.width / 2) * 4;
    if (ok) std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(centre), 3, facts.centre);
  }
  tjDestroy(tj);
  if (!ok) return std::nullopt;

  // Walk the markers up to the first scan.
  std::size_t i = 2;
  while (i + 4 <= jpeg.size() && jpeg[i] == 0xFF) {
    const std::uint8_t marker = jpeg[i + 1];
    const std::size_t length = std::size_t{jpeg[i + 2]} << 8 | jpeg[i + 3];
    const std::size_t body = i + 4;
    if (marker == 0xDB && facts.luma_dc_quant == 0 && body + 1 < jpeg.size()) facts.luma_dc_quant = jpeg[body + 1];
    if (marker == 0xC0) {
      facts.baseline = true;
      if (body + 14 < jpeg.size() && jpeg[body + 5] == 3) {
        facts.chroma_420 = jpeg[body + 7] == 0x22 && jpeg[body + 10] == 0x11 && jpeg[body + 13] == 0x11;
      }
    }
    if (marker == 0xC2) facts.baseline = false;
    if (marker == 0xDA) break;
    i += 2 + length;
  }
  return facts;
}

int luma_dc_quant_for(int quality) {
  const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
  return std::clamp((16 * scale + 50) / 100, 1, 255);
}

}  // namespace orvane::test
