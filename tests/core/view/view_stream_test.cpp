// The view task on a clock the test steps: each tick reads the view permission first, so the test
// knows when the task has taken a tick, and a tick's work is done once the next one begins.

#include "core/view/view_stream_loop.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <variant>
#include <vector>

#include "core/log/log.hpp"
#include "proto/frames.hpp"
#include "support/jpeg_probe.hpp"
#include "support/manual_clock.hpp"

namespace orvane::core {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using test::ManualClock;
using State = proto::ViewStreamState;

constexpr auto wait_limit = 60s;  // a loose bound for what the task does on its own

const ScreenRect left_monitor{0, 0, 1920, 1080};
const ScreenRect right_monitor{1920, 0, 1280, 1024};

// A screen that follows a script over the tick times: each capture shows what the script gives for
// the tick the task is in (one grey level, a cursor position), or fails or throws. It can hold a
// capture until released. Records the tick time and rectangle of every capture.
class ScriptedScreen : public ScreenSource {
 public:
  enum class Mode { picture, noise, no_screen, failed, throws };
  struct Shot {
    Mode mode = Mode::picture;
    std::uint8_t grey = 100;
    CursorPosition cursor{960, 540};
  };
  using Script = std::function<Shot(std::int64_t tick_ms)>;

  // `tick_time`: the time of the tick the task is in.
  explicit ScriptedScreen(std::function<std::int64_t()> tick_time) : tick_time_(std::move(tick_time)) {}

  void set_script(Script script) {
    std::lock_guard lock(mutex_);
    script_ = std::move(script);
  }
  void hold_captures(bool hold) {
    {
      std::lock_guard lock(mutex_);
      hold_ = hold;
    }
    changed_.notify_all();
  }
  bool wait_held(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, wait_limit, [&] { return held_ >= count; });
  }

  struct Capture {
    std::int64_t at;
    ScreenRect rect;
    std::uint32_t w, h;
  };
  std::vector<Capture> captures() const {
    std::lock_guard lock(mutex_);
    return captures_;
  }
  std::vector<std::int64_t> capture_times() const {
    std::vector<std::int64_t> times;
    for (const auto& c : captures()) times.push_back(c.at);
    return times;
  }

  std::expected<CursorMonitor, ScreenError> cursor_monitor() override {
    std::unique_lock lock(mutex_);
    if (hold_) {
      ++held_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return !hold_; });
    }
    const Shot shot = current();
    if (shot.mode == Mode::throws) throw std::runtime_error("capture crashed");
    if (shot.mode == Mode::no_screen) return std::unexpected(ScreenError::no_screen());
    const ScreenRect monitor = shot.cursor.x >= 1920 ? right_monitor : left_monitor;
    return CursorMonitor{monitor, shot.cursor};
  }
  std::vector<ScreenRect> list_monitors() override { return {left_monitor, right_monitor}; }
  std::expected<void, ScreenError> capture_rect(const ScreenRect& rect, Pixels& out) override {
    return capture_with_cursor(rect, rect.width, rect.height, std::nullopt, 0, out);
  }
  std::expected<void, ScreenError> capture_scaled(const ScreenRect& rect, std::uint32_t w, std::uint32_t h,
                                                  Pixels& out) override {
    return capture_with_cursor(rect, w, h, std::nullopt, 0, out);
  }
  std::expected<void, ScreenError> capture_with_cursor(const ScreenRect& rect, std::uint32_t w, std::uint32_t h,
                                                       std::optional<std::uint16_t>, std::uint8_t,
                                                       Pixels& out) override {
    std::lock_guard lock(mutex_);
    captures_.push_back({tick_time_(), rect, w, h});
    const Shot shot = current();
    if (shot.mode == Mode::failed) return std::unexpected(ScreenError::failed("empty rect"));
    out.assign(std::size_t{w} * h * 4, shot.grey);
    if (shot.mode == Mode::noise) {
      std::mt19937 random(static_cast<std::uint32_t>(tick_time_()));
      for (auto& b : out) b = static_cast<std::uint8_t>(random());
    }
    return {};
  }

 private:
  Shot current() const { return script_ ? script_(tick_time_()) : Shot{}; }

  const std::function<std::int64_t()> tick_time_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  Script script_;
  bool hold_ = false;
  std::size_t held_ = 0;
  std::vector<Capture> captures_;
};

using Mode = ScriptedScreen::Mode;
using Shot = ScriptedScreen::Shot;

// A new picture every tick; grey levels 3 apart, so a decoded frame tells its tick.
std::uint8_t grey_of(std::int64_t t) { return static_cast<std::uint8_t>(t / 20 * 3); }
Shot changing(std::int64_t t) { return {Mode::picture, grey_of(t)}; }
// Whether a decoded frame shows the picture of the tick at `t` (JPEG is off by one at most).
bool shows(const test::JpegFacts& jpeg, std::int64_t t) { return std::abs(jpeg.centre[0] - grey_of(t)) <= 1; }

struct Frame {
  proto::ViewFrameHeader header;
  test::JpegFacts jpeg;
  std::size_t length;
};

// One view task on its own io_context thread and a one-thread blocking pool.
class ViewStream : public ::testing::Test {
 protected:
  void SetUp() override { ManualClock::set(1000ms); }

  void TearDown() override {
    screen->hold_captures(false);
    if (task) task->abort();
    if (task) {
      EXPECT_TRUE(wait_until([&] { return task->finished(); }));
    }
    work.reset();
    io.stop();
    if (io_thread.joinable()) io_thread.join();
    pool->join();
  }

  // Starts the task with the request and configuration; its first tick comes at once.
  void start(ViewConfig config, ViewRequest request = {1280, 720, 0, std::nullopt}) {
    auto [tx, rx] = async::make_queue<ViewEvent>(view_events_capacity);
    events = std::move(rx);
    auto [request_tx, request_rx] = async::make_watch<ViewRequest>(request);
    request_sender.emplace(std::move(request_tx));
    BasicViewTaskInputs<ManualClock> inputs{screen, std::move(tx), [this] { return allowed_check(); }, 7, config,
                                            last_input_rx, pool};
    task = async::spawn(io.get_executor(), basic_view_stream_loop<ManualClock, test::ManualWaitTraits>(
                                               std::move(request_rx), std::move(inputs)));
    io_thread = std::thread([this] { io.run(); });
    ASSERT_TRUE(wait_ticks(1));
  }

  // Moves the clock to `ms` and waits until the task has taken a tick there.
  void tick_at(std::int64_t ms) {
    const std::size_t before = ticks();
    ManualClock::set(std::chrono::milliseconds(ms));
    ASSERT_TRUE(wait_ticks(before + 1)) << "no tick at " << ms;
  }
  // One tick every 20 ms after the current time, up to and including `ms`.
  void ticks_until(std::int64_t ms) {
    for (auto t = ManualClock::now().time_since_epoch().count() + 20; t <= ms; t += 20) tick_at(t);
  }

  // Everything queued so far (the task's work of the ticks before the current one).
  std::vector<ViewEvent> take_events() {
    std::vector<ViewEvent> taken;
    while (auto e = events->try_receive()) taken.push_back(std::move(*e));
    return taken;
  }
  // The next event, waiting for the task.
  std::optional<ViewEvent> next_event() {
    std::optional<ViewEvent> got;
    wait_until([&] {
      if (auto e = events->try_receive()) {
        got = std::move(*e);
        return true;
      }
      return false;
    });
    return got;
  }

  static std::optional<Frame> frame_of(const ViewEvent& e) {
    const auto* f = std::get_if<view_event::Frame>(&e);
    if (!f) return std::nullopt;
    const auto bytes = f->frame->bytes();
    auto header = proto::read_view_frame_header(bytes);
    auto jpeg = test::probe_jpeg(bytes.subspan(proto::view_frame_header_size));
    if (!header || !jpeg) return std::nullopt;
    return Frame{*header, *jpeg, bytes.size()};
  }
  std::optional<Frame> next_frame() {
    auto e = next_event();
    return e ? frame_of(*e) : std::nullopt;
  }
  static bool is_state(const ViewEvent& e, std::optional<std::uint64_t> id, State state) {
    const auto* s = std::get_if<view_event::State>(&e);
    return s && s->id == id && s->state == state;
  }

  bool allowed_check() {
    std::unique_lock lock(mutex);
    tick_time = ManualClock::now().time_since_epoch().count();  // the test holds the clock meanwhile
    const auto action = at_tick;
    const auto time = tick_time;
    lock.unlock();
    if (action) action(time);  // before the task looks at anything else of this tick
    lock.lock();
    ++tick_count;
    tick_changed.notify_all();
    return allowed;
  }
  // `action` runs as each tick begins, with the tick's time.
  void on_tick(std::function<void(std::int64_t)> action) {
    std::lock_guard lock(mutex);
    at_tick = std::move(action);
  }
  void set_allowed(bool value) {
    std::lock_guard lock(mutex);
    allowed = value;
  }
  std::size_t ticks() {
    std::lock_guard lock(mutex);
    return tick_count;
  }
  bool wait_ticks(std::size_t n) {
    std::unique_lock lock(mutex);
    return tick_changed.wait_for(lock, wait_limit, [&] { return tick_count >= n; });
  }
  // Polls a condition the task brings about by itself, with a loose limit.
  template <class F>
  bool wait_until(F condition) {
    const auto end = std::chrono::steady_clock::now() + wait_limit;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }

  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::shared_ptr<asio::thread_pool> pool = std::make_shared<asio::thread_pool>(1);
  std::thread io_thread;
  std::shared_ptr<ScriptedScreen> screen = std::make_shared<ScriptedScreen>([this] {
    std::lock_guard lock(mutex);
    return tick_time;
  });
  async::WatchSender<ManualClock::time_point> last_input_tx = async::make_watch(ManualClock::time_point{}).first;
  async::WatchReceiver<ManualClock::time_point> last_input_rx = last_input_tx.subscribe();
  std::optional<async::QueueReceiver<ViewEvent>> events;
  std::optional<async::WatchSender<ViewRequest>> request_sender;
  std::optional<async::Task<void>> task;

  std::mutex mutex;
  std::condition_variable tick_changed;
  std::size_t tick_count = 0;
  std::int64_t tick_time = 0;
  std::function<void(std::int64_t)> at_tick;
  bool allowed = true;
};

TEST_F(ViewStream, FirstTickStreamsAtOnceWithTheRequestId) {
  start(local_view_config());
  auto first = next_event();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_state(*first, 7, State::Streaming));
  auto frame = next_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->header, (proto::ViewFrameHeader{1, 1280, 720, 640, 360, proto::FrameKind::Changed}));
  EXPECT_EQ(frame->jpeg.width, 1280);
  EXPECT_EQ(frame->jpeg.height, 720);
  EXPECT_TRUE(frame->jpeg.baseline);
  EXPECT_TRUE(frame->jpeg.chroma_420);
  EXPECT_EQ(frame->jpeg.luma_dc_quant, test::luma_dc_quant_for(50));
  EXPECT_EQ(screen->capture_times(), (std::vector<std::int64_t>{1000}));
  EXPECT_EQ(screen->captures()[0].rect, left_monitor);
}

// Local view of a picture that stays: one changed frame (quality 50), one refinement (quality 90)
// 300 ms later, then nothing while captures go on every tick.
TEST_F(ViewStream, UnchangedPictureGetsOneRefinement) {
  start(local_view_config());
  ASSERT_TRUE(next_event());  // streaming
  ASSERT_TRUE(next_frame());
  ticks_until(1280);
  EXPECT_TRUE(take_events().empty());
  tick_at(1300);
  tick_at(1320);
  auto refined = take_events();
  ASSERT_EQ(refined.size(), 1u);
  auto frame = frame_of(refined[0]);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->header.kind, proto::FrameKind::Refinement);
  EXPECT_EQ(frame->header.frame_number, 2u);
  EXPECT_EQ(frame->jpeg.luma_dc_quant, test::luma_dc_quant_for(90));
  ticks_until(2020);
  EXPECT_TRUE(take_events().empty());
  const auto times = screen->capture_times();
  EXPECT_EQ(std::count_if(times.begin(), times.end(), [](auto t) { return t <= 2000; }), 51);  // every tick
}

TEST_F(ViewStream, ChangedPicturesAtLeastTheMinimumIntervalApart) {
  screen->set_script(changing);
  start(local_view_config());
  ASSERT_TRUE(next_event());
  ASSERT_TRUE(next_frame());
  std::vector<Frame> frames;
  for (std::int64_t t = 1020; t <= 1420; t += 20) {
    tick_at(t);
    for (const auto& e : take_events()) frames.push_back(*frame_of(e));
  }
  // Of the pictures of 1020 to 1400, those 40 ms after the last one sent: 1040, 1080, ..., 1400.
  ASSERT_EQ(frames.size(), 10u);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(frames[i].header.kind, proto::FrameKind::Changed);
    EXPECT_EQ(frames[i].header.frame_number, i + 2);
    EXPECT_TRUE(shows(frames[i].jpeg, 1040 + 40 * static_cast<std::int64_t>(i))) << i;
  }
}

// First capture fails (lock screen: nothing logged), the next, a second later, succeeds.
TEST_F(ViewStream, UnavailableFirstThenStreamingWithoutId) {
  log::Capture logs;
  screen->set_script([](std::int64_t t) { return Shot{t < 2000 ? Mode::no_screen : Mode::picture}; });
  start(local_view_config());
  auto first = next_event();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_state(*first, 7, State::Unavailable));
  ManualClock::set(2000ms);  // the pause ends a second after the failed tick
  ASSERT_TRUE(wait_ticks(2));
  auto second = next_event();
  ASSERT_TRUE(second);
  EXPECT_TRUE(is_state(*second, std::nullopt, State::Streaming));
  auto frame = next_frame();
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->header.frame_number, 1u);
  EXPECT_EQ(frame->header.kind, proto::FrameKind::Changed);
  EXPECT_TRUE(logs.events().empty());
}

TEST_F(ViewStream, FailuresWithTextAreLoggedEachTimeAndReportedOnce) {
  log::Capture logs;
  screen->set_script([](std::int64_t t) { return Shot{t < 3000 ? Mode::failed : Mode::picture}; });
  start(local_view_config());
  auto first = next_event();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_state(*first, 7, State::Unavailable));
  ManualClock::set(2000ms);
  ASSERT_TRUE(wait_ticks(2));
  ASSERT_TRUE(wait_until([&] { return screen->captures().size() == 2; }));
  ManualClock::set(3000ms);
  ASSERT_TRUE(wait_ticks(3));
  auto next = next_event();
  ASSERT_TRUE(next);
  EXPECT_TRUE(is_state(*next, std::nullopt, State::Streaming));  // no second "unavailable"
  int warnings = 0;
  for (const auto& e : logs.events()) {
    if (e == log::Event{log::Level::warn, "orvane_core::view", "화면 캡처 실패: empty rect"}) ++warnings;
  }
  EXPECT_EQ(warnings, 2);
}

TEST_F(ViewStream, ThrowingCaptureEndsTheTask) {
  screen->set_script([](std::int64_t) { return Shot{Mode::throws}; });
  start(local_view_config());
  auto first = next_event();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_state(*first, 7, State::Unavailable));
  auto second = next_event();
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<view_event::Ended>(*second));
  EXPECT_TRUE(wait_until([&] { return task->finished(); }));
}

TEST_F(ViewStream, NotAllowedFromTheStartIsDeniedWithTheId) {
  set_allowed(false);
  start(local_view_config());
  auto first = next_event();
  ASSERT_TRUE(first);
  EXPECT_TRUE(is_state(*first, 7, State::Denied));
  auto second = next_event();
  ASSERT_TRUE(second);
  EXPECT_TRUE(std::holds_alternative<view_event::Ended>(*second));
  EXPECT_TRUE(wait_until([&] { return task->finished(); }));
  EXPECT_TRUE(screen->captures().empty());
}

TEST_F(ViewStream, SwitchedOffWhileStreamingIsDeniedWithoutId) {
  start(local_view_config());
  ASSERT_TRUE(next_event());
  ASSERT_TRUE(next_frame());
  set_allowed(false);
  tick_at(1020);
  auto denied = next_event();
  ASSERT_TRUE(denied);
  EXPECT_TRUE(is_state(*denied, std::nullopt, State::Denied));
  auto ended = next_event();
  ASSERT_TRUE(ended);
  EXPECT_TRUE(std::holds_alternative<view_event::Ended>(*ended));
}

TEST_F(ViewStream, ClosedQueueEndsTheTaskSilently) {
  start(local_view_config());
  ASSERT_TRUE(next_event());
  ASSERT_TRUE(next_frame());
  events.reset();  // the session has gone
  ManualClock::set(1020ms);
  EXPECT_TRUE(wait_until([&] { return task->finished(); }));
  EXPECT_EQ(screen->captures().size(), 1u);
}

// A full queue drops the frame but its number is used; the phone sees a gap.
TEST_F(ViewStream, FullQueueDropsFramesAndLeavesANumberGap) {
  screen->set_script([](std::int64_t t) { return t < 1160 ? changing(t) : Shot{Mode::picture, 200}; });
  start(local_view_config());
  for (std::int64_t t = 1040; t <= 1120; t += 40) tick_at(t);
  tick_at(1140);  // the frame of 1120 met a full queue: streaming, 1, 2, 3
  std::vector<std::uint32_t> numbers;
  auto queued = take_events();
  ASSERT_EQ(queued.size(), 4u);
  EXPECT_TRUE(is_state(queued[0], 7, State::Streaming));
  for (std::size_t i = 1; i < queued.size(); ++i) numbers.push_back(frame_of(queued[i])->header.frame_number);
  tick_at(1160);
  tick_at(1180);
  auto later = take_events();
  ASSERT_EQ(later.size(), 1u);
  numbers.push_back(frame_of(later[0])->header.frame_number);
  EXPECT_EQ(numbers, (std::vector<std::uint32_t>{1, 2, 3, 5}));
}

// A frame over 2 MiB is dropped, and its number is used up.
TEST_F(ViewStream, OversizedFrameIsDroppedWithItsNumber) {
  screen->set_script([](std::int64_t t) {
    return Shot{t < 1040 ? Mode::noise : Mode::picture, 9, {2500, 500}};  // 1280 x 1024 of noise first
  });
  auto config = local_view_config();
  config.jpeg_quality = {100, 100};
  start(config, {1280, 1280, 0, std::nullopt});
  tick_at(1040);
  tick_at(1060);
  auto events = take_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(is_state(events[0], 7, State::Streaming));
  const auto frame = frame_of(events[1]);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->header.frame_number, 2u);
  EXPECT_EQ(frame->jpeg.width, 1280);
  EXPECT_EQ(frame->jpeg.height, 1024);
}

// Relayed: longest side 640, qualities 40 and 70; no input for 12 s after the start: the
// refinement already went out, so nothing more, and no captures until the phone's next input.
TEST_F(ViewStream, RelayedViewStopsCapturingWhenIdleUntilInput) {
  screen->set_script([](std::int64_t t) { return Shot{Mode::picture, static_cast<std::uint8_t>(t < 13'220 ? 1 : 7)}; });
  start(view_config_for({}, true, std::nullopt));
  ASSERT_TRUE(next_event());
  auto first = next_frame();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->header, (proto::ViewFrameHeader{1, 640, 360, 320, 180, proto::FrameKind::Changed}));
  EXPECT_EQ(first->jpeg.width, 640);
  EXPECT_EQ(first->jpeg.luma_dc_quant, test::luma_dc_quant_for(40));
  ticks_until(1320);
  auto refined = take_events();
  ASSERT_EQ(refined.size(), 1u);
  EXPECT_EQ(frame_of(refined[0])->header.kind, proto::FrameKind::Refinement);
  EXPECT_EQ(frame_of(refined[0])->jpeg.luma_dc_quant, test::luma_dc_quant_for(70));

  tick_at(12'980);  // slow phase: still capturing
  tick_at(13'000);  // idle from here: this tick's capture is the last
  // The phone's input arrives as the tick of 13,220 begins.
  on_tick([this](std::int64_t t) {
    if (t == 13'220) last_input_tx.send(ManualClock::time_point(std::chrono::milliseconds(t)));
  });
  for (std::int64_t t = 13'020; t <= 13'200; t += 20) tick_at(t);
  tick_at(13'220);
  tick_at(13'240);
  const auto times = screen->capture_times();
  EXPECT_EQ(std::count(times.begin(), times.end(), 13'000), 1);
  EXPECT_EQ(std::count_if(times.begin(), times.end(), [](auto t) { return t > 13'000 && t < 13'220; }), 0);
  EXPECT_EQ(std::count(times.begin(), times.end(), 13'220), 1);
  auto after_input = take_events();
  ASSERT_EQ(after_input.size(), 1u);
  EXPECT_EQ(frame_of(after_input[0])->header.kind, proto::FrameKind::Changed);
}

// A budget holds frames back until the bucket has a byte again; each frame is charged its length.
// At 1,000 bytes per second the bucket refills one byte per millisecond, exactly.
TEST_F(ViewStream, BudgetHoldsBackTheNextFrame) {
  auto config = local_view_config();
  config.byte_budget = 1'000;
  screen->set_script(changing);
  start(config, {640, 360, 0, std::nullopt});
  ASSERT_TRUE(next_event());
  auto first = next_frame();
  ASSERT_TRUE(first);
  const auto length = static_cast<std::int64_t>(first->length);
  ASSERT_GT(length, 1'000);
  ASSERT_LT(length, 11'000);  // the refill counts at most 10 s
  const std::int64_t empty_at = 1'000 + (length - 1'000);  // the bucket back at exactly 0
  tick_at(empty_at);  // 0 bytes: held back
  tick_at(empty_at + 20);  // 20 bytes: sent
  tick_at(empty_at + 40);  // and charged: held back again
  tick_at(empty_at + 60);
  auto sent = take_events();
  ASSERT_EQ(sent.size(), 1u);
  const auto frame = frame_of(sent[0]);
  EXPECT_EQ(frame->header.frame_number, 2u);
  EXPECT_TRUE(shows(frame->jpeg, empty_at + 20));
}

TEST_F(ViewStream, ZoomZeroKeepsTheMonitorNearItsEdge) {
  screen->set_script([](std::int64_t t) {
    Shot shot;
    if (t >= 1020) shot.cursor = {1920 + 29, 500};  // 30 pixels onto the right monitor
    if (t >= 1040) shot.cursor = {1920 + 47, 500};  // 48
    return shot;
  });
  start(local_view_config());
  tick_at(1020);
  tick_at(1040);
  tick_at(1060);  // the tick of 1040 has finished
  const auto captures = screen->captures();
  ASSERT_GE(captures.size(), 3u);
  EXPECT_EQ(captures[0].rect, left_monitor);
  EXPECT_EQ(captures[1].rect, left_monitor);
  EXPECT_EQ(captures[2].rect, right_monitor);
  EXPECT_EQ(captures[2].w, 900u);
}

// A capture still running when the session cancels the task finishes on the pool; nothing more
// is sent and the task then ends.
TEST_F(ViewStream, CancelledDuringACaptureSendsNothingMore) {
  start(local_view_config());
  ASSERT_TRUE(next_event());
  ASSERT_TRUE(next_frame());
  screen->hold_captures(true);
  ManualClock::set(1040ms);
  ASSERT_TRUE(screen->wait_held(1));
  task->abort();
  screen->hold_captures(false);
  EXPECT_TRUE(wait_until([&] { return task->finished(); }));
  EXPECT_TRUE(take_events().empty());
}

}  // namespace
}  // namespace orvane::core

namespace orvane::core {
namespace {

// The session's handle: start makes the request watch and the task, stop takes both away.
TEST(ViewHandle, StartAndStop) {
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  auto pool = std::make_shared<asio::thread_pool>(1);
  auto screen = std::make_shared<ScriptedScreen>([] { return std::int64_t{0}; });
  auto [tx, rx] = async::make_queue<ViewEvent>(view_events_capacity);
  auto [input_tx, input_rx] = async::make_watch(std::chrono::steady_clock::now());

  std::optional<ViewHandle> view;
  EXPECT_FALSE(stop_view_task(view));
  view = start_view_task(io.get_executor(), {640, 360, 0, std::nullopt},
                         {screen, tx, [] { return true; }, 3, local_view_config(), input_rx, pool});
  EXPECT_EQ(view->request.subscribe().current(), (ViewRequest{640, 360, 0, std::nullopt}));
  auto task = view->task;
  EXPECT_TRUE(stop_view_task(view));
  EXPECT_FALSE(view);
  EXPECT_FALSE(stop_view_task(view));
  const auto end = std::chrono::steady_clock::now() + wait_limit;
  while (!task.finished() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  EXPECT_TRUE(task.finished());

  work.reset();
  io.stop();
  io_thread.join();
  pool->join();
}

}  // namespace
}  // namespace orvane::core
