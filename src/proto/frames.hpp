#pragma once
// Binary payloads of the phone protocol, one per WebSocket binary message. Neither carries a
// length of its own: a frame's length is that of the message holding it.
//  - Tunnel frame, both ways: "OVR1" then 1 to 32,768 bytes of the Remote Desktop stream.
//  - View frame, PC to phone: a 20-byte "OVV1" header (big-endian fields) then one JPEG picture.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvane::proto {

inline constexpr std::size_t tunnel_magic_size = 4;
inline constexpr std::size_t max_tunnel_payload = 32768;
inline constexpr std::size_t view_frame_header_size = 20;
// Cursor coordinate when the cursor is not inside the picture.
inline constexpr std::uint16_t cursor_outside = 0xFFFF;

// Kind byte of a view frame.
enum class FrameKind : std::uint8_t {
  Changed = 0,     // the picture has changed
  Refinement = 1,  // a finer picture of one that has not changed
};

struct ViewFrameHeader {
  std::uint32_t frame_number = 0;
  std::uint16_t width = 0;  // of the encoded picture
  std::uint16_t height = 0;
  std::uint16_t cursor_x = cursor_outside;
  std::uint16_t cursor_y = cursor_outside;
  FrameKind kind = FrameKind::Changed;
  friend bool operator==(const ViewFrameHeader&, const ViewFrameHeader&) = default;
};

// The 20 header bytes: "OVV1", number, width, height, cursor x, cursor y, kind, three zeros.
[[nodiscard]] std::array<std::uint8_t, view_frame_header_size> write_view_frame_header(const ViewFrameHeader& header) noexcept;

// The header at the front of a view frame; nothing when the bytes are shorter than 20, the
// magic is not "OVV1" or the kind byte is not a `FrameKind`. The reserved bytes are not checked.
[[nodiscard]] std::optional<ViewFrameHeader> read_view_frame_header(std::span<const std::uint8_t> frame) noexcept;

// Header followed by the picture bytes as given (not looked into, size not checked).
[[nodiscard]] std::vector<std::uint8_t> build_view_frame(const ViewFrameHeader& header, std::span<const std::uint8_t> picture);

// The payload of a tunnel frame, as a view into `frame`; nothing unless the frame starts with
// "OVR1" and carries 1 to 32,768 payload bytes.
[[nodiscard]] std::optional<std::span<const std::uint8_t>> parse_tunnel_frame(std::span<const std::uint8_t> frame) noexcept;

// "OVR1" followed by the payload. The caller hands 1 to 32,768 bytes (one read of the local
// Remote Desktop connection), so the frame always passes `parse_tunnel_frame`.
[[nodiscard]] std::vector<std::uint8_t> build_tunnel_frame(std::span<const std::uint8_t> payload);

}  // namespace orvane::proto
