#include "core/view/jpeg_encoder.hpp"

#include <limits>

#include <turbojpeg.h>

namespace orvane::core {

struct JpegEncoder::Handle {
  tjhandle tj = nullptr;
  ~Handle() {
    if (tj) tjDestroy(tj);
  }
};

JpegEncoder::JpegEncoder() = default;
JpegEncoder::~JpegEncoder() = default;
JpegEncoder::JpegEncoder(JpegEncoder&&) noexcept = default;
JpegEncoder& JpegEncoder::operator=(JpegEncoder&&) noexcept = default;

std::optional<std::size_t> JpegEncoder::max_size(std::uint32_t width, std::uint32_t height) {
  constexpr auto int_max = static_cast<std::uint32_t>(std::numeric_limits<int>::max());
  if (width == 0 || height == 0 || width > int_max || height > int_max) return std::nullopt;
  // (unsigned long)-1 is TurboJPEG's error value (32 bits wide on Windows).
  const unsigned long size = tjBufSize(static_cast<int>(width), static_cast<int>(height), TJSAMP_420);
  if (size == static_cast<unsigned long>(-1)) return std::nullopt;
  return static_cast<std::size_t>(size);
}

std::expected<std::size_t, std::string> JpegEncoder::encode(std::span<const std::uint8_t> pixels, std::uint32_t width,
                                                            std::uint32_t height, int quality,
                                                            std::span<std::uint8_t> out) {
  const auto room = max_size(width, height);
  if (!room) return std::unexpected(std::string("picture size not encodable"));
  if (pixels.size() / 4 / width < height) return std::unexpected(std::string("fewer pixels than the picture size"));
  // With TJFLAG_NOREALLOC TurboJPEG takes the buffer to be max_size long, whatever it is told.
  if (out.size() < *room) return std::unexpected(std::string("output buffer below the worst-case size"));
  if (!handle_) {
    auto handle = std::make_unique<Handle>();
    handle->tj = tjInitCompress();
    if (!handle->tj) return std::unexpected(std::string(tjGetErrorStr2(nullptr)));
    handle_ = std::move(handle);
  }
  unsigned char* destination = out.data();
  unsigned long length = static_cast<unsigned long>(*room);
  // Baseline (no TJFLAG_PROGRESSIVE), written in place.
  if (tjCompress2(handle_->tj, pixels.data(), static_cast<int>(width), 0, static_cast<int>(height), TJPF_BGRX,
                  &destination, &length, TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0) {
    return std::unexpected(std::string(tjGetErrorStr2(handle_->tj)));
  }
  return static_cast<std::size_t>(length);
}

}  // namespace orvane::core
