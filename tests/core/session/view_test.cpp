// The screen view through the session: view_start, its state notices and "OVV1" frames, the view
// events of the service, view_stop, and a replaced view.

#include <gtest/gtest.h>

#include "core/identity/settings.hpp"
#include "proto/frames.hpp"
#include "session_fixture.hpp"
#include "support/fake_platform.hpp"
#include "support/jpeg_probe.hpp"

namespace orvane::test::session {
namespace {

using proto::ViewStreamState;

struct ViewedFrame {
  proto::ViewFrameHeader header;
  JpegFacts jpeg;
};

// The next binary message, read as a view frame whose JPEG must decode.
std::expected<ViewedFrame, std::string> next_frame(TestPhone& phone) {
  const auto item = phone.receive();
  if (!item.is_binary()) return std::unexpected("expected a frame, got " + describe(item));
  auto header = proto::read_view_frame_header(item.bytes());
  if (!header) return std::unexpected(std::string("no OVV1 header"));
  auto jpeg = probe_jpeg(item.bytes().subspan(proto::view_frame_header_size));
  if (!jpeg) return std::unexpected(std::string("the picture does not decode"));
  return ViewedFrame{*header, *jpeg};
}

// Reads until a text message comes; the frames read meanwhile are counted.
std::string next_text(TestPhone& phone, int& frames) {
  for (;;) {
    const auto item = phone.receive();
    if (item.is_binary()) {
      ++frames;
      continue;
    }
    return describe(item);
  }
}

class ViewSessionTest : public SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    credentials = seed();
    config = session_config();
    config.screen_source = screen;
  }

  std::shared_ptr<FakeScreenSource> screen = std::make_shared<FakeScreenSource>();
  core::ServiceConfig config;
  PhoneCredentials credentials;
};

TEST_F(ViewSessionTest, StreamsFramesUntilViewStop) {
  auto service = start(config);
  auto phone = welcomed(*service, credentials);
  ASSERT_TRUE(phone.send(proto::ViewStart{5, 1280, 720, 0, std::nullopt}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::ViewState{5, ViewStreamState::Streaming}));
  auto opened = next_event_of<core::ViewOpened>(*service);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->device_id, phone_a);

  // The 1920 x 1080 desktop fitted into 1280 x 720, the cursor in its middle; the picture stays,
  // so its refinement follows at the higher quality.
  auto first = next_frame(phone);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->header, (proto::ViewFrameHeader{1, 1280, 720, 640, 360, proto::FrameKind::Changed}));
  EXPECT_EQ(first->jpeg.width, 1280);
  EXPECT_EQ(first->jpeg.height, 720);
  EXPECT_TRUE(first->jpeg.baseline);
  EXPECT_EQ(first->jpeg.luma_dc_quant, luma_dc_quant_for(50));
  auto refined = next_frame(phone);
  ASSERT_TRUE(refined) << refined.error();
  EXPECT_EQ(refined->header.frame_number, 2u);
  EXPECT_EQ(refined->header.kind, proto::FrameKind::Refinement);
  EXPECT_EQ(refined->jpeg.luma_dc_quant, luma_dc_quant_for(90));

  ASSERT_TRUE(phone.send(proto::ViewStop{6}));
  int frames = 0;
  EXPECT_EQ(next_text(phone, frames), text_item(proto::ViewState{6, ViewStreamState::Stopped}));
  auto closed = next_event_of<core::ViewClosed>(*service);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->device_id, phone_a);
  // Nothing of the stopped view follows its "stopped".
  screen->set_fill(9, 9, 9);
  ASSERT_TRUE(phone.send(proto::Ping{7}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Pong{7}));
}

// A second view_start replaces the view: its own first notice carries its id, and the service
// hears of one view only.
TEST_F(ViewSessionTest, ANewViewStartReplacesTheView) {
  auto service = start(config);
  auto phone = welcomed(*service, credentials);
  ASSERT_TRUE(phone.send(proto::ViewStart{5, 1280, 720, 0, std::nullopt}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::ViewState{5, ViewStreamState::Streaming}));
  ASSERT_TRUE(next_frame(phone));
  ASSERT_TRUE(phone.send(proto::ViewStart{8, 0, 5000, 9, std::nullopt}));  // clamped to 1 x 1,280, zoom 5
  int frames = 0;
  EXPECT_EQ(next_text(phone, frames), text_item(proto::ViewState{8, ViewStreamState::Streaming}));
  auto frame = next_frame(phone);
  ASSERT_TRUE(frame) << frame.error();
  EXPECT_EQ(frame->header.frame_number, 1u);  // a new task counts from 1
  EXPECT_EQ(frame->header.width, 5u);         // one pixel magnified five times
  EXPECT_EQ(frame->header.height, 1280u);

  ASSERT_TRUE(phone.send(proto::ViewStop{9}));
  EXPECT_EQ(next_text(phone, frames), text_item(proto::ViewState{9, ViewStreamState::Stopped}));
  int opened = 0;
  for (;;) {
    auto event = service->next_event();
    ASSERT_TRUE(event) << "no ViewClosed";
    if (std::holds_alternative<core::ViewOpened>(*event)) ++opened;
    if (std::holds_alternative<core::ViewClosed>(*event)) break;
  }
  EXPECT_EQ(opened, 1);
}

TEST_F(ViewSessionTest, ScreenViewSwitchedOffIsDenied) {
  auto service = start(config);
  auto phone = welcomed(*service, credentials);
  ASSERT_TRUE(phone.send(proto::ViewStart{5, 640, 360, 0, std::nullopt}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::ViewState{5, ViewStreamState::Streaming}));
  {
    auto store = service->shared()->identity;
    auto lock = store->lock();
    auto settings = core::read_settings(*store);
    settings.allow_screen_view = false;
    ASSERT_TRUE(core::save_settings(*store, settings));
  }
  int frames = 0;
  EXPECT_EQ(next_text(phone, frames), text_item(proto::ViewState{std::nullopt, ViewStreamState::Denied}));
  auto closed = next_event_of<core::ViewClosed>(*service);
  ASSERT_TRUE(closed);
  // A new request is refused at once while it stays off.
  ASSERT_TRUE(phone.send(proto::ViewStart{6, 640, 360, 0, std::nullopt}));
  EXPECT_EQ(next_text(phone, frames), text_item(proto::ViewState{6, ViewStreamState::Denied}));
}

TEST_F(ViewSessionTest, WithoutAScreenTheViewIsUnsupported) {
  config.screen_source.reset();
  auto service = start(config);
  auto phone = welcomed(*service, credentials);
  ASSERT_TRUE(phone.send(proto::ViewStart{5, 640, 360, 0, std::nullopt}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{5, proto::ErrorCode::Unsupported}));
}

}  // namespace
}  // namespace orvane::test::session
