#pragma once
// What the tests check of a view frame's JPEG: that it decodes, its size, that it is baseline
// with 4:2:0 chroma, and the quality it was written at (read back from its luminance table).

#include <cstdint>
#include <optional>
#include <span>

namespace orvane::test {

struct JpegFacts {
  int width = 0;
  int height = 0;
  bool baseline = false;       // a SOF0 frame, no progressive SOF2
  bool chroma_420 = false;     // the first component sampled 2x2, the others 1x1
  int luma_dc_quant = 0;       // first entry of the first quantisation table
  std::uint8_t centre[3] = {};  // blue, green, red of the decoded centre pixel
};

// None when TurboJPEG cannot decode the picture.
std::optional<JpegFacts> probe_jpeg(std::span<const std::uint8_t> jpeg);

// The first luminance table entry libjpeg writes for a quality (1-100): 16 scaled.
int luma_dc_quant_for(int quality);

}  // namespace orvane::test
