#pragma once
// Baseline JPEG from 32-bit BGRX pixels (the alpha byte is ignored), 4:2:0 chroma, through
// TurboJPEG. One encoder per view stream: it keeps its TurboJPEG handle between frames and is used
// by one job at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace orvane::core {

class JpegEncoder {
 public:
  JpegEncoder();
  ~JpegEncoder();
  JpegEncoder(JpegEncoder&&) noexcept;
  JpegEncoder& operator=(JpegEncoder&&) noexcept;

  // The most bytes a picture of this size can take; none when TurboJPEG cannot tell (a side of 0,
  // or too large). The encoder writes up to this many bytes, so the output must hold them.
  static std::optional<std::size_t> max_size(std::uint32_t width, std::uint32_t height);

  // Encodes width * height BGRX pixels (rows top-down, no padding) at `quality` (1-100) into
  // `out`, which must hold max_size(width, height) bytes; returns the length written or the
  // encoder's message.
  std::expected<std::size_t, std::string> encode(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                 std::uint32_t height, int quality, std::span<std::uint8_t> out);

 private:
  struct Handle;
  std::unique_ptr<Handle> handle_;  // created on first use
};

}  // namespace orvane::core
