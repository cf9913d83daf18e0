#include "core/view/view_stream.hpp"

#include "core/view/view_stream_loop.hpp"

namespace orvane::core {

std::expected<ViewCapture, ScreenError> capture_for_view(ScreenSource& screen, const ViewRequest& request,
                                                         const std::optional<ScreenRect>& kept, Pixels& pixels) {
  auto cursor = screen.cursor_monitor();
  if (!cursor) return std::unexpected(std::move(cursor.error()));
  const auto monitors = screen.list_monitors();
  const auto region = view_capture_region(cursor->monitor, cursor->cursor.x, cursor->cursor.y, request.width,
                                          request.height, request.zoom, monitors, kept);
  auto captured = screen.capture_with_cursor(region.rect, region.out_width, region.out_height, request.cursor_min,
                                             request.zoom, pixels);
  if (!captured) return std::unexpected(std::move(captured.error()));
  return ViewCapture{*cursor, region};
}

std::expected<FrameBuffer, std::string> encode_for_view(ViewEncoder& encoder, std::span<const std::uint8_t> pixels,
                                                        std::uint32_t width, std::uint32_t height,
                                                        std::uint32_t target_width, std::uint32_t target_height,
                                                        int quality) {
  constexpr std::uint32_t max_side = 0xFFFF;  // the header's 16-bit fields
  if (std::uint64_t{width} * height * 4 != pixels.size()) {
    return std::unexpected(std::string("pixel buffer does not match the picture size"));
  }
  if (target_width == 0 || target_height == 0) return std::unexpected(std::string("empty target size"));
  if (target_width > max_side || target_height > max_side) {
    return std::unexpected(std::string("target side above 65535"));
  }
  std::span<const std::uint8_t> source = pixels;
  if (target_width != width || target_height != height) {
    if (!downscale_area_average(pixels, width, height, target_width, target_height, encoder.scaled)) {
      return std::unexpected(std::string("pixel buffer too short"));
    }
    source = encoder.scaled;
  }
  if (source.size() != std::uint64_t{target_width} * target_height * 4) {
    return std::unexpected(std::string("no pixels to encode"));
  }
  const auto room = JpegEncoder::max_size(target_width, target_height);
  if (!room) return std::unexpected(std::string("picture size not encodable"));
  FrameBuffer frame = encoder.frames->acquire(proto::view_frame_header_size + *room);
  auto length = encoder.jpeg.encode(source, target_width, target_height, quality,
                                    {frame.data() + proto::view_frame_header_size, *room});
  if (!length) return std::unexpected(std::move(length.error()));
  frame.set_size(proto::view_frame_header_size + *length);
  return frame;
}

boost::asio::awaitable<void> view_stream_loop(async::WatchReceiver<ViewRequest> request, ViewTaskInputs inputs) {
  return basic_view_stream_loop<std::chrono::steady_clock>(std::move(request), std::move(inputs));
}

ViewHandle start_view_task(const boost::asio::any_io_executor& ex, const ViewRequest& request, ViewTaskInputs inputs) {
  auto [sender, receiver] = async::make_watch<ViewRequest>(request);
  auto task = async::spawn(ex, view_stream_loop(std::move(receiver), std::move(inputs)));
  return ViewHandle{std::move(sender), std::move(task)};
}

bool stop_view_task(std::optional<ViewHandle>& handle) {
  auto taken = std::exchange(handle, std::nullopt);
  if (!taken) return false;
  taken->task.abort();
  return true;
}

}  // namespace orvane::core
