#include "proto/frames.hpp"

#include <algorithm>

namespace orvane::proto {
namespace {

constexpr std::array<std::uint8_t, 4> tunnel_magic{'O', 'V', 'R', '1'};
constexpr std::array<std::uint8_t, 4> view_magic{'O', 'V', 'V', '1'};

std::uint8_t* put_u16(std::uint8_t* at, std::uint16_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value >> 8);
  at[1] = static_cast<std::uint8_t>(value);
  return at + 2;
}

std::uint8_t* put_u32(std::uint8_t* at, std::uint32_t value) noexcept {
  at[0] = static_cast<std::uint8_t>(value >> 24);
  at[1] = static_cast<std::uint8_t>(value >> 16);
  at[2] = static_cast<std::uint8_t>(value >> 8);
  at[3] = static_cast<std::uint8_t>(value);
  return at + 4;
}

std::uint16_t get_u16(const std::uint8_t* at) noexcept {
  return static_cast<std::uint16_t>((at[0] << 8) | at[1]);
}

std::uint32_t get_u32(const std::uint8_t* at) noexcept {
  return (std::uint32_t{at[0]} << 24) | (std::uint32_t{at[1]} << 16) | (std::uint32_t{at[2]} << 8) |
         std::uint32_t{at[3]};
}

}  // namespace

std::array<std::uint8_t, view_frame_header_size> write_view_frame_header(const ViewFrameHeader& header) noexcept {
  std::array<std::uint8_t, view_frame_header_size> bytes{};  // reserved bytes stay zero
  std::uint8_t* at = std::copy(view_magic.begin(), view_magic.end(), bytes.data());
  at = put_u32(at, header.frame_number);
  at = put_u16(at, header.width);
  at = put_u16(at, header.height);
  at = put_u16(at, header.cursor_x);
  at = put_u16(at, header.cursor_y);
  *at = static_cast<std::uint8_t>(header.kind);
  return bytes;
}

std::optional<ViewFrameHeader> read_view_frame_header(std::span<const std::uint8_t> frame) noexcept {
  if (frame.size() < view_frame_header_size) return std::nullopt;
  if (!std::equal(view_magic.begin(), view_magic.end(), frame.begin())) return std::nullopt;
  const std::uint8_t kind = frame[16];
  if (kind > static_cast<std::uint8_t>(FrameKind::Refinement)) return std::nullopt;
  const std::uint8_t* at = frame.data();
  return ViewFrameHeader{get_u32(at + 4), get_u16(at + 8),  get_u16(at + 10),
                         get_u16(at + 12), get_u16(at + 14), static_cast<FrameKind>(kind)};
}

std::vector<std::uint8_t> build_view_frame(const ViewFrameHeader& header, std::span<const std::uint8_t> picture) {
  // Sized up front and copied into: vector::insert of a span trips a false
  // -Wstringop-overflow in GCC 12's optimiser.
  std::vector<std::uint8_t> frame(view_frame_header_size + picture.size());
  const auto head = write_view_frame_header(header);
  std::copy(head.begin(), head.end(), frame.begin());
  std::copy(picture.begin(), picture.end(), frame.begin() + view_frame_header_size);
  return frame;
}

std::optional<std::span<const std::uint8_t>> parse_tunnel_frame(std::span<const std::uint8_t> frame) noexcept {
  if (frame.size() < tunnel_magic_size) return std::nullopt;
  if (!std::equal(tunnel_magic.begin(), tunnel_magic.end(), frame.begin())) return std::nullopt;
  const auto payload = frame.subspan(tunnel_magic_size);
  if (payload.empty() || payload.size() > max_tunnel_payload) return std::nullopt;
  return payload;
}

std::vector<std::uint8_t> build_tunnel_frame(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> frame(tunnel_magic_size + payload.size());
  std::copy(tunnel_magic.begin(), tunnel_magic.end(), frame.begin());
  std::copy(payload.begin(), payload.end(), frame.begin() + tunnel_magic_size);
  return frame;
}

}  // namespace orvane::proto
