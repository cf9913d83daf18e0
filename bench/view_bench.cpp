// The screen view's picture work beside yardsticks, on one UI-like picture prepared once:
//  (a) the area-average downscale against libyuv's box scale (libyuv rounds, ours truncates);
//  (b) a captured picture to its finished frame (region, fit, downscale, JPEG, header) against
//      TurboJPEG's encode alone (local) or libyuv's box scale plus the same encode (relayed);
//      the change key on its own;
//  (c) one stream of a few hundred frames through the real view task with a counting allocator:
//      no picture- or frame-sized allocation per frame once warm, and the stream's peak bytes.
// Every TurboJPEG call on both sides uses the same settings: BGRX, 4:2:0, baseline, in place.
// The ratios are printed after the table, medians of the same run. ORVANE_BENCH_SHORT=1 runs
// each measurement once and a short stream, so the test command keeps it from rotting.

#include <benchmark/benchmark.h>
#include <libyuv/scale_argb.h>
#include <malloc.h>
#include <turbojpeg.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "core/view/view_stream_loop.hpp"

// ---- counting allocator ---------------------------------------------------------------------------

namespace {

std::atomic<bool> counting{false};
std::atomic<std::int64_t> live_bytes{0};
std::atomic<std::int64_t> peak_bytes{0};
std::atomic<std::int64_t> large_allocations{0};
constexpr std::size_t large = 64 * 1024;  // a row is below this, a picture or a frame above

void* counted(void* p) {
  if (!p) throw std::bad_alloc();
  if (counting.load(std::memory_order_relaxed)) {
    const auto size = static_cast<std::int64_t>(malloc_usable_size(p));
    const auto now = live_bytes.fetch_add(size, std::memory_order_relaxed) + size;
    auto peak = peak_bytes.load(std::memory_order_relaxed);
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    if (static_cast<std::size_t>(size) >= large) large_allocations.fetch_add(1, std::memory_order_relaxed);
  }
  return p;
}

void uncounted(void* p) {
  if (!p) return;
  if (counting.load(std::memory_order_relaxed)) {
    live_bytes.fetch_sub(static_cast<std::int64_t>(malloc_usable_size(p)), std::memory_order_relaxed);
  }
  std::free(p);
}

void* aligned(std::size_t size, std::align_val_t align) {
  const auto a = static_cast<std::size_t>(align);
  return counted(std::aligned_alloc(a, (size + a - 1) / a * a));
}

}  // namespace

void* operator new(std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new[](std::size_t size) { return counted(std::malloc(size ? size : 1)); }
void* operator new(std::size_t size, std::align_val_t a) { return aligned(size, a); }
void* operator new[](std::size_t size, std::align_val_t a) { return aligned(size, a); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t) noexcept { uncounted(p); }
void operator delete(void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::align_val_t) noexcept { uncounted(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { uncounted(p); }

namespace {

namespace asio = boost::asio;
using namespace orvane::core;

// ---- the picture ----------------------------------------------------------------------------------

// A desktop with windows: title bars, lines of small glyphs, buttons, a photo-like gradient and a
// row of icons. Drawn at any size from the same layout, so 1920 x 1080 and 1280 x 720 agree.
Pixels ui_picture(std::uint32_t w, std::uint32_t h) {
  Pixels p(std::size_t{w} * h * 4);
  auto put = [&](std::int64_t x, std::int64_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    if (x < 0 || y < 0 || x >= w || y >= h) return;
    auto* q = &p[(static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)) * 4];
    q[0] = b, q[1] = g, q[2] = r, q[3] = 255;
  };
  auto fill = [&](double fx, double fy, double fw, double fh, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
    const auto x0 = static_cast<std::int64_t>(fx * w), y0 = static_cast<std::int64_t>(fy * h);
    const auto x1 = static_cast<std::int64_t>((fx + fw) * w), y1 = static_cast<std::int64_t>((fy + fh) * h);
    for (auto y = y0; y < y1; ++y)
      for (auto x = x0; x < x1; ++x) put(x, y, b, g, r);
  };
  for (std::uint32_t y = 0; y < h; ++y)  // desktop wallpaper: a soft vertical gradient
    for (std::uint32_t x = 0; x < w; ++x)
      put(x, y, static_cast<std::uint8_t>(120 + 60 * y / h), static_cast<std::uint8_t>(80 + 40 * x / w), 40);
  std::mt19937 random(42);
  struct Window {
    double x, y, w, h;
  };
  for (const Window win : {Window{0.05, 0.08, 0.5, 0.6}, Window{0.4, 0.3, 0.55, 0.6}, Window{0.62, 0.05, 0.33, 0.35}}) {
    fill(win.x, win.y, win.w, win.h, 245, 245, 245);                 // body
    fill(win.x, win.y, win.w, 0.035, 170, 110, 40);                  // title bar
    fill(win.x + win.w - 0.03, win.y + 0.005, 0.02, 0.025, 60, 60, 200);  // close button
    // Lines of text: glyphs 1/160 of the width wide, a random 5 x 7 pattern each.
    const double glyph_w = 1.0 / 160, glyph_h = 1.0 / 60;
    for (double ly = win.y + 0.06; ly < win.y + win.h * 0.6; ly += glyph_h * 1.6) {
      for (double lx = win.x + 0.01; lx < win.x + win.w - 0.02; lx += glyph_w * 1.2) {
        if (random() % 7 == 0) continue;  // spaces
        const unsigned pattern = static_cast<unsigned>(random());
        for (int gy = 0; gy < 7; ++gy)
          for (int gx = 0; gx < 5; ++gx)
            if (pattern >> ((gy * 5 + gx) % 31) & 1)
              fill(lx + gx * glyph_w / 5, ly + gy * glyph_h / 7, glyph_w / 5, glyph_h / 7, 30, 30, 30);
      }
    }
    fill(win.x + 0.02, win.y + win.h - 0.07, 0.08, 0.04, 215, 120, 0);  // a button
    // A photo-like area: smooth colour with some grain.
    const auto px0 = static_cast<std::uint32_t>((win.x + win.w * 0.55) * w), px1 = static_cast<std::uint32_t>((win.x + win.w * 0.95) * w);
    const auto py0 = static_cast<std::uint32_t>((win.y + win.h * 0.62) * h), py1 = static_cast<std::uint32_t>((win.y + win.h * 0.95) * h);
    for (auto y = py0; y < std::min(py1, h); ++y)
      for (auto x = px0; x < std::min(px1, w); ++x)
        put(x, y, static_cast<std::uint8_t>(x * 255 / w), static_cast<std::uint8_t>(y * 255 / h),
            static_cast<std::uint8_t>(128 + random() % 32));
  }
  for (int i = 0; i < 10; ++i) fill(0.01 + i * 0.05, 0.93, 0.03, 0.05, static_cast<std::uint8_t>(i * 25), 200, 255 - i * 20);
  return p;
}

const Pixels& picture_1080() {
  static const Pixels p = ui_picture(1920, 1080);
  return p;
}
const Pixels& picture_720() {
  static const Pixels p = ui_picture(1280, 720);
  return p;
}

// ---- (a) downscale --------------------------------------------------------------------------------

void downscale_ours(benchmark::State& state, std::uint32_t dw, std::uint32_t dh) {
  Pixels out;
  for (auto _ : state) {
    if (!downscale_area_average(picture_1080(), 1920, 1080, dw, dh, out)) state.SkipWithError("refused");
    benchmark::DoNotOptimize(out.data());
  }
}

void downscale_libyuv(benchmark::State& state, int dw, int dh) {
  Pixels out(std::size_t(dw) * dh * 4);
  for (auto _ : state) {
    libyuv::ARGBScale(picture_1080().data(), 1920 * 4, 1920, 1080, out.data(), dw * 4, dw, dh, libyuv::kFilterBox);
    benchmark::DoNotOptimize(out.data());
  }
}

// ---- (b) captured picture to frame ----------------------------------------------------------------

const ScreenRect monitor{0, 0, 1920, 1080};

// What the view task does between capture and queue: region, fit, scale, JPEG, header, handing
// the frame on (its buffer comes back to the pool when dropped).
void frame_ours(benchmark::State& state, std::optional<std::uint32_t> longest_side, int quality) {
  ViewEncoder encoder;
  const Pixels& capture = picture_720();
  const std::vector<ScreenRect> monitors{monitor};
  std::uint32_t number = 0;
  for (auto _ : state) {
    const auto captured = view_capture_region(monitor, 960, 540, 1280, 720, 0, monitors, monitor);
    const auto target = longest_side ? fit_to_max_side(captured, *longest_side) : captured;
    auto frame = encode_for_view(encoder, capture, captured.out_width, captured.out_height, target.out_width,
                                 target.out_height, quality);
    if (!frame) {
      state.SkipWithError(frame.error().c_str());
      break;
    }
    const auto header = orvane::proto::write_view_frame_header(
        {++number, static_cast<std::uint16_t>(target.out_width), static_cast<std::uint16_t>(target.out_height),
         target.cursor_x, target.cursor_y, orvane::proto::FrameKind::Changed});
    std::memcpy(frame->data(), header.data(), header.size());
    ViewFrame shared = share_frame(std::move(*frame));
    benchmark::DoNotOptimize(shared->data());
  }
}

struct Turbo {
  tjhandle tj = tjInitCompress();
  ~Turbo() { tjDestroy(tj); }
  // The same call the product makes: in place into a worst-case buffer.
  unsigned long encode(const Pixels& pixels, int w, int h, int quality, std::vector<unsigned char>& out) {
    out.resize(tjBufSize(w, h, TJSAMP_420));
    unsigned char* dst = out.data();
    unsigned long length = out.size();
    if (tjCompress2(tj, pixels.data(), w, 0, h, TJPF_BGRX, &dst, &length, TJSAMP_420, quality, TJFLAG_NOREALLOC) != 0)
      std::abort();
    return length;
  }
};

void encode_alone(benchmark::State& state, const Pixels& pixels, int w, int h, int quality) {
  Turbo turbo;
  std::vector<unsigned char> out;
  for (auto _ : state) benchmark::DoNotOptimize(turbo.encode(pixels, w, h, quality, out));
}

void scale_then_encode_libyuv(benchmark::State& state) {
  Turbo turbo;
  std::vector<unsigned char> out;
  Pixels scaled(640 * 360 * 4);
  for (auto _ : state) {
    libyuv::ARGBScale(picture_720().data(), 1280 * 4, 1280, 720, scaled.data(), 640 * 4, 640, 360, libyuv::kFilterBox);
    benchmark::DoNotOptimize(turbo.encode(scaled, 640, 360, 40, out));
  }
}

const Pixels& picture_360() {
  static const Pixels p = [] {
    Pixels out;
    if (!downscale_area_average(picture_720(), 1280, 720, 640, 360, out)) std::abort();
    return out;
  }();
  return p;
}

void change_key(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(frame_change_key(picture_720()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * picture_720().size()));
}

// ---- (c) one stream -------------------------------------------------------------------------------

// Steady time running ten times fast, so a few hundred frames at 40 ms take a few seconds.
struct FastClock {
  using rep = std::int64_t;
  using period = std::nano;
  using duration = std::chrono::nanoseconds;
  using time_point = std::chrono::time_point<FastClock>;
  static constexpr bool is_steady = true;
  static time_point now() { return time_point(std::chrono::steady_clock::now().time_since_epoch() * 10); }
};
struct FastWaitTraits {
  static std::chrono::nanoseconds to_wait_duration(const FastClock::duration& d) { return d / 10; }
  static std::chrono::nanoseconds to_wait_duration(const FastClock::time_point& t) { return (t - FastClock::now()) / 10; }
};

// The platform's capture: the prepared picture with a block that moves every frame.
class BenchScreen : public ScreenSource {
 public:
  std::expected<CursorMonitor, ScreenError> cursor_monitor() override { return CursorMonitor{monitor, {960, 540}}; }
  std::vector<ScreenRect> list_monitors() override { return {monitor}; }
  std::expected<void, ScreenError> capture_rect(const ScreenRect& r, Pixels& out) override {
    return capture_with_cursor(r, r.width, r.height, std::nullopt, 0, out);
  }
  std::expected<void, ScreenError> capture_scaled(const ScreenRect& r, std::uint32_t w, std::uint32_t h,
                                                  Pixels& out) override {
    return capture_with_cursor(r, w, h, std::nullopt, 0, out);
  }
  std::expected<void, ScreenError> capture_with_cursor(const ScreenRect&, std::uint32_t w, std::uint32_t h,
                                                       std::optional<std::uint16_t>, std::uint8_t,
                                                       Pixels& out) override {
    if (w != 1280 || h != 720) return std::unexpected(ScreenError::failed("unexpected size"));
    out.resize(picture_720().size());
    std::memcpy(out.data(), picture_720().data(), out.size());
    const std::uint32_t x0 = step_++ * 16 % (w - 64);
    for (std::uint32_t y = 300; y < 364; ++y) std::memset(&out[(std::size_t{y} * w + x0) * 4], 0xC0, 64 * 4);
    return {};
  }

 private:
  std::uint32_t step_ = 0;
};

struct StreamFigures {
  int frames = 0;
  std::int64_t peak = 0;
  std::int64_t large_after_warmup = 0;
  std::size_t frame_capacity = 0;
};

// Runs one local stream as its session would: frames go to a latest-frame slot, the previous one
// is "being written" until the next arrives.
StreamFigures one_stream(int frames, int warmup) {
  asio::io_context io;
  auto pool = std::make_shared<asio::thread_pool>(2);
  auto [tx, rx] = async::make_queue<ViewEvent>(view_events_capacity);
  auto [input_tx, input_rx] = async::make_watch<FastClock::time_point>(FastClock::now());
  auto [request_tx, request_rx] = async::make_watch<ViewRequest>({1280, 720, 0, std::nullopt});
  StreamFigures figures;

  const std::int64_t baseline = live_bytes.load();
  peak_bytes = baseline;
  counting = true;
  BasicViewTaskInputs<FastClock> inputs{std::make_shared<BenchScreen>(), std::move(tx), [] { return true; }, 1,
                                        view_config_for({}, false, std::nullopt), input_rx, pool};
  auto task = async::spawn(io.get_executor(),
                           basic_view_stream_loop<FastClock, FastWaitTraits>(std::move(request_rx), std::move(inputs)));
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        ViewFrame slot, writing;
        while (figures.frames < frames) {
          auto event = co_await rx.receive();
          if (!event) break;
          if (auto* f = std::get_if<view_event::Frame>(&*event)) {
            writing = std::move(slot);
            slot = std::move(f->frame);
            figures.frame_capacity = slot->capacity();
            if (++figures.frames == warmup) large_allocations = 0;
          }
        }
        task.abort();
      },
      asio::detached);
  io.run();
  counting = false;
  figures.peak = peak_bytes.load() - baseline;
  figures.large_after_warmup = large_allocations.load();
  pool->join();
  return figures;
}

// ---- ratios ---------------------------------------------------------------------------------------

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name == "median" || (run.aggregate_name.empty() && run.repetitions <= 1)) {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

bool short_mode() {
  const char* value = std::getenv("ORVANE_BENCH_SHORT");
  return value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

void register_all() {
  const int repetitions = short_mode() ? 1 : 7;
  auto add = [repetitions](const char* name, auto fn) {
    benchmark::RegisterBenchmark(name, fn)
        ->Unit(benchmark::kMicrosecond)
        ->Repetitions(repetitions)
        ->ReportAggregatesOnly(repetitions > 1);
  };
  add("downscale/ours/960x540", [](benchmark::State& s) { downscale_ours(s, 960, 540); });
  add("downscale/libyuv/960x540", [](benchmark::State& s) { downscale_libyuv(s, 960, 540); });
  add("downscale/ours/1280x720", [](benchmark::State& s) { downscale_ours(s, 1280, 720); });
  add("downscale/libyuv/1280x720", [](benchmark::State& s) { downscale_libyuv(s, 1280, 720); });
  add("frame/local/ours", [](benchmark::State& s) { frame_ours(s, std::nullopt, 50); });
  add("frame/local/encode_alone", [](benchmark::State& s) { encode_alone(s, picture_720(), 1280, 720, 50); });
  add("frame/relayed/ours", [](benchmark::State& s) { frame_ours(s, 640, 40); });
  add("frame/relayed/libyuv_and_encode", [](benchmark::State& s) { scale_then_encode_libyuv(s); });
  add("frame/relayed/encode_alone", [](benchmark::State& s) { encode_alone(s, picture_360(), 640, 360, 40); });
  add("change_key/1280x720", [](benchmark::State& s) { change_key(s); });
}

}  // namespace

int main(int argc, char** argv) {
  picture_1080();
  picture_720();
  picture_360();
  register_all();
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto& m = reporter.medians;
  auto ratio = [&](const char* label, const char* ours, const char* theirs, const char* goal) {
    if (!m.count(ours) || !m.count(theirs)) return;
    std::printf("%-52s %6.3f  %s\n", label, m[ours] / m[theirs], goal);
  };
  std::printf("\nratios (medians of this run)\n");
  ratio("(a) downscale 1920x1080 -> 960x540, ours / libyuv box", "downscale/ours/960x540", "downscale/libyuv/960x540",
        "goal <= 1.5");
  ratio("(a) downscale 1920x1080 -> 1280x720, ours / libyuv box", "downscale/ours/1280x720",
        "downscale/libyuv/1280x720", "goal <= 1.5");
  ratio("(b) local frame 1280x720 q50 / encode alone", "frame/local/ours", "frame/local/encode_alone", "goal <= 1.15");
  ratio("(b) relayed frame 640x360 q40 / libyuv box + encode", "frame/relayed/ours", "frame/relayed/libyuv_and_encode",
        "goal <= 1.15");
  ratio("(b) relayed frame 640x360 q40 / encode alone", "frame/relayed/ours", "frame/relayed/encode_alone",
        "(no goal)");
  if (m.count("change_key/1280x720")) std::printf("%-52s %6.1f us\n", "(b) change key 1280x720", m["change_key/1280x720"]);

  const int frames = short_mode() ? 30 : 300, warmup = short_mode() ? 10 : 20;
  const auto stream = one_stream(frames, warmup);
  std::printf("\n(c) one local stream, %d frames\n", stream.frames);
  std::printf("    allocations of 64 KiB or more after the first %d frames: %lld\n", warmup,
              static_cast<long long>(stream.large_after_warmup));
  std::printf("    peak bytes of the stream: %.2f MB (capture %.2f MB, frame buffers of %.2f MB each)\n",
              stream.peak / 1e6, 1280.0 * 720 * 4 / 1e6, static_cast<double>(stream.frame_capacity) / 1e6);
  return 0;
}
