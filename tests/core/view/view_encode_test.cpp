// Encoding a captured picture into a frame buffer, and the pool the buffers come from.

#include "core/view/view_stream.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "proto/frames.hpp"
#include "support/jpeg_probe.hpp"

namespace orvane::core {
namespace {

Pixels noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 random(seed);
  Pixels p(std::size_t{w} * h * 4);
  for (auto& b : p) b = static_cast<std::uint8_t>(random());
  return p;
}

test::JpegFacts jpeg_of(const FrameBuffer& frame) {
  auto facts = test::probe_jpeg(frame.bytes().subspan(proto::view_frame_header_size));
  EXPECT_TRUE(facts);
  return facts.value_or(test::JpegFacts{});
}

TEST(EncodeForView, EqualSizesEncodeTheCaptureAsItIs) {
  ViewEncoder encoder;
  const Pixels picture = noise(1280, 720, 1);
  auto frame = encode_for_view(encoder, picture, 1280, 720, 1280, 720, 50);
  ASSERT_TRUE(frame) << frame.error();
  const auto jpeg = jpeg_of(*frame);
  EXPECT_EQ(jpeg.width, 1280);
  EXPECT_EQ(jpeg.height, 720);
  EXPECT_TRUE(jpeg.baseline);
  EXPECT_TRUE(jpeg.chroma_420);
  EXPECT_EQ(jpeg.luma_dc_quant, test::luma_dc_quant_for(50));
  EXPECT_TRUE(encoder.scaled.empty());  // no copy made
  // The header's 20 bytes are left for the caller, the JPEG starts right after them.
  EXPECT_EQ(frame->data()[proto::view_frame_header_size], 0xFF);
  EXPECT_EQ(frame->data()[proto::view_frame_header_size + 1], 0xD8);
}

TEST(EncodeForView, ScalesOddSizesDown) {
  ViewEncoder encoder;
  const Pixels picture = noise(1921, 1081, 2);
  auto frame = encode_for_view(encoder, picture, 1921, 1081, 641, 359, 40);
  ASSERT_TRUE(frame) << frame.error();
  const auto jpeg = jpeg_of(*frame);
  EXPECT_EQ(jpeg.width, 641);
  EXPECT_EQ(jpeg.height, 359);
  EXPECT_EQ(jpeg.luma_dc_quant, test::luma_dc_quant_for(40));
  EXPECT_EQ(encoder.scaled.size(), 641u * 359 * 4);
}

TEST(EncodeForView, RefusesWhatItCannotEncode) {
  struct Case {
    const char* name;
    std::size_t bytes;
    std::uint32_t w, h, tw, th;
  };
  const Case cases[] = {
      {"BufferShorterThanThePicture", 64 * 32 * 4 - 1, 64, 32, 64, 32},
      {"BufferLongerThanThePicture", 64 * 32 * 4 + 4, 64, 32, 32, 16},
      {"SizesOverflowingTheBuffer", 16, 0x80000000u, 2, 32, 16},
      {"ZeroTargetWidth", 64 * 32 * 4, 64, 32, 0, 16},
      {"ZeroTargetHeight", 64 * 32 * 4, 64, 32, 32, 0},
      {"TargetWiderThanTheHeaderHolds", 64 * 32 * 4, 64, 32, 65'536, 1},
      {"TargetTallerThanTheHeaderHolds", 64 * 32 * 4, 64, 32, 1, 65'536},
      {"EmptyPictureEnlarged", 0, 0, 0, 16, 16},
  };
  ViewEncoder encoder;
  for (const auto& c : cases) {
    const Pixels picture(c.bytes, 7);
    EXPECT_FALSE(encode_for_view(encoder, picture, c.w, c.h, c.tw, c.th, 50)) << c.name;
  }
  EXPECT_EQ(encoder.frames->idle_count(), 0u);  // nothing taken from the pool for them
}

// A JPEG too large for a 2 MiB frame is a finished frame (the caller drops it), not an error, and
// never written past its buffer.
TEST(EncodeForView, OversizedPictureIsAFrameLongerThanTheLimit) {
  ViewEncoder encoder;
  const Pixels picture = noise(1280, 1024, 3);
  auto frame = encode_for_view(encoder, picture, 1280, 1024, 1280, 1024, 100);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_GT(frame->size(), max_view_frame_size);
  EXPECT_LE(frame->size(), frame->capacity());
  EXPECT_EQ(jpeg_of(*frame).width, 1280);
}

TEST(FramePool, FramesComeBackWhenTheLastHolderLetsGo) {
  auto pool = FramePool::create(2);
  FrameBuffer a = pool->acquire(1000);
  const auto* storage = a.data();
  a.set_size(10);
  ViewFrame shared = share_frame(std::move(a));
  ViewFrame copy = shared;  // the queue, the slot and the writer share one buffer
  shared.reset();
  EXPECT_EQ(pool->idle_count(), 0u);
  copy.reset();
  EXPECT_EQ(pool->idle_count(), 1u);
  FrameBuffer again = pool->acquire(800);
  EXPECT_EQ(again.data(), storage);  // reused, not allocated
  EXPECT_EQ(again.size(), 0u);
  EXPECT_EQ(again.capacity(), 1000u);
}

TEST(FramePool, KeepsAFewAndDropsWhatIsTooSmall) {
  auto pool = FramePool::create(2);
  {
    FrameBuffer a = pool->acquire(100), b = pool->acquire(100), c = pool->acquire(100);
  }
  EXPECT_EQ(pool->idle_count(), 2u);
  FrameBuffer big = pool->acquire(5000);  // none fits: one small one goes
  EXPECT_EQ(big.capacity(), 5000u);
  EXPECT_EQ(pool->idle_count(), 1u);
  // A frame that outlives its pool is simply freed.
  ViewFrame orphan = share_frame(pool->acquire(64));
  pool.reset();
  orphan.reset();
}

}  // namespace
}  // namespace orvane::core
