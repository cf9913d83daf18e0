// Binary frames: the view-frame header byte by byte, and which tunnel frames are accepted.

#include "proto/frames.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace orvane::proto {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct HeaderCase {
  ViewFrameHeader header;
  Bytes bytes;
};

const HeaderCase header_cases[] = {
    {{.frame_number = 1, .width = 640, .height = 360, .cursor_x = 0xFFFF, .cursor_y = 0xFFFF,
      .kind = FrameKind::Changed},
     {'O', 'V', 'V', '1', 0x00, 0x00, 0x00, 0x01, 0x02, 0x80, 0x01, 0x68, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, 0}},
    {{.frame_number = 0x01020304, .width = 0x0506, .height = 0x0708, .cursor_x = 0x090A, .cursor_y = 0x0B0C,
      .kind = FrameKind::Refinement},
     {'O', 'V', 'V', '1', 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x01, 0, 0, 0}},
    {{.frame_number = 0xFFFFFFFF, .width = 0xFFFF, .height = 0xFFFF, .cursor_x = 0, .cursor_y = 0,
      .kind = FrameKind::Changed},
     {'O', 'V', 'V', '1', 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0x00, 0, 0, 0}},
    {{.frame_number = 0, .width = 1, .height = 256, .cursor_x = 255, .cursor_y = 0x8000, .kind = FrameKind::Refinement},
     {'O', 'V', 'V', '1', 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0xFF, 0x80, 0x00, 0x01, 0, 0, 0}},
};

TEST(ViewFrame, HeaderBytesAreExactAndReadBack) {
  for (const auto& c : header_cases) {
    SCOPED_TRACE(c.header.frame_number);
    const auto head = write_view_frame_header(c.header);
    EXPECT_EQ(Bytes(head.begin(), head.end()), c.bytes);
    EXPECT_EQ(read_view_frame_header(c.bytes), c.header);

    const Bytes picture = {0xFF, 0xD8, 0x00, 0x4F, 0xFF, 0xD9};
    const Bytes frame = build_view_frame(c.header, picture);
    EXPECT_EQ(frame, concat(c.bytes, picture));
    EXPECT_EQ(read_view_frame_header(frame), c.header);

    // An empty picture still gives the whole header.
    EXPECT_EQ(build_view_frame(c.header, {}), c.bytes);
  }
}

TEST(ViewFrame, PictureIsCopiedUnchecked) {
  Bytes picture(100000);
  for (std::size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<std::uint8_t>(i * 7);
  const Bytes frame = build_view_frame({.frame_number = 9}, picture);
  ASSERT_EQ(frame.size(), picture.size() + view_frame_header_size);
  EXPECT_TRUE(std::equal(picture.begin(), picture.end(), frame.begin() + view_frame_header_size));
}

TEST(ViewFrame, ReadRefusesWhatIsNotAHeader) {
  const Bytes good = header_cases[0].bytes;
  struct Bad {
    std::string_view why;
    Bytes bytes;
  };
  std::vector<Bad> bad = {
      {"empty", {}},
      {"19 bytes", Bytes(good.begin(), good.end() - 1)},
      {"tunnel magic", concat(bytes_of("OVR1"), Bytes(good.begin() + 4, good.end()))},
      {"lower case magic", concat(bytes_of("ovv1"), Bytes(good.begin() + 4, good.end()))},
  };
  for (const std::uint8_t kind : {2, 0x80, 0xFF}) {
    Bytes b = good;
    b[16] = kind;
    bad.push_back({"kind byte", b});
  }
  for (const auto& c : bad) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(read_view_frame_header(c.bytes), std::nullopt);
  }
}

TEST(TunnelFrame, AcceptsOnlyMagicWithOneTo32768PayloadBytes) {
  struct Case {
    std::string_view why;
    Bytes frame;
    bool accepted;
  };
  const Bytes magic = bytes_of("OVR1");
  const std::vector<Case> cases = {
      {"empty", {}, false},
      {"3 bytes", bytes_of("OVR"), false},
      {"magic alone", magic, false},
      {"one payload byte", concat(magic, {0x00}), true},
      {"largest payload", concat(magic, Bytes(32768, 0xAB)), true},
      {"payload one too long", concat(magic, Bytes(32769, 0xAB)), false},
      {"lower case magic", concat(bytes_of("ovr1"), {1, 2, 3}), false},
      {"view magic", concat(bytes_of("OVV1"), {1, 2, 3}), false},
      {"first byte differs", concat(bytes_of("PVR1"), {1}), false},
      {"second byte differs", concat(bytes_of("OWR1"), {1}), false},
      {"third byte differs", concat(bytes_of("OVS1"), {1}), false},
      {"fourth byte differs", concat(bytes_of("OVR2"), {1}), false},
      {"magic shifted", concat(Bytes{0}, concat(magic, {1})), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const auto payload = parse_tunnel_frame(c.frame);
    ASSERT_EQ(payload.has_value(), c.accepted);
    if (!payload) continue;
    // A view into the given bytes, not a copy.
    EXPECT_EQ(payload->data(), c.frame.data() + 4);
    EXPECT_EQ(payload->size(), c.frame.size() - 4);
  }
}

TEST(TunnelFrame, BuiltFramesCarryThePayloadAndPassTheParser) {
  for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{1500}, max_tunnel_payload}) {
    SCOPED_TRACE(size);
    Bytes payload(size);
    for (std::size_t i = 0; i < size; ++i) payload[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    const Bytes frame = build_tunnel_frame(payload);
    EXPECT_EQ(frame, concat(bytes_of("OVR1"), payload));
    const auto parsed = parse_tunnel_frame(frame);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(Bytes(parsed->begin(), parsed->end()), payload);
  }
}

}  // namespace
}  // namespace orvane::proto
