// The Windows screen capture beside the bare GDI copy it is built on, in the same run:
//   capture_with_cursor 1280x720 at equal size  vs  BitBlt of the same rectangle into a DIB
//                                                   section prepared once (target: at most 1.3x)
//   capture_with_cursor 1280x720 -> 640x360     vs  HALFTONE StretchBlt into a prepared DIB
// The capture takes its own DCs and DIB section, draws the cursor and copies the pixels out; the
// bare copies do only the blit. Under Wine both sides pay for Wine's copy of the X screen, so only
// the ratio means something; both ratios are printed at the end. ORVANE_BENCH_SHORT=1: three
// iterations each; figures never fail the run.
//
// Cross-built with -DORVANE_BENCH=ON (an optimised build: the pixel copy is part of the figure) and
// run in the same display and prefix as the tests:
//   xvfb-run -a -s "-screen 0 1280x800x24" wine build/windows-bench/bench/capture_bench.exe

#include <windows.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "app/win32/win_screen.hpp"

namespace {

constexpr orvane::core::ScreenRect rect{0, 0, 1280, 720};

// A screen DC and a top-down 32-bit DIB section selected into a memory DC, made once.
class PreparedDib {
 public:
  PreparedDib(int width, int height) : screen_(::GetDC(nullptr)), memory_(::CreateCompatibleDC(screen_)) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = ::CreateDIBSection(memory_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    previous_ = ::SelectObject(memory_, bitmap_);
  }
  ~PreparedDib() {
    ::SelectObject(memory_, previous_);
    ::DeleteObject(bitmap_);
    ::DeleteDC(memory_);
    ::ReleaseDC(nullptr, screen_);
  }
  PreparedDib(const PreparedDib&) = delete;
  PreparedDib& operator=(const PreparedDib&) = delete;

  bool ready() const { return screen_ && memory_ && bitmap_; }
  HDC screen() const { return screen_; }
  HDC memory() const { return memory_; }

 private:
  HDC screen_;
  HDC memory_;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ previous_ = nullptr;
};

void BM_CaptureEqual(benchmark::State& state) {
  orvane::app::WinScreen screen;
  orvane::core::Pixels out;
  for (auto _ : state) {
    if (!screen.capture_with_cursor(rect, 1280, 720, 24, 1, out)) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_BareBitBlt(benchmark::State& state) {
  PreparedDib dib(1280, 720);
  if (!dib.ready()) state.SkipWithError("no DIB section");
  for (auto _ : state) {
    if (!::BitBlt(dib.memory(), 0, 0, 1280, 720, dib.screen(), rect.x, rect.y, SRCCOPY)) {
      state.SkipWithError("BitBlt failed");
    }
    ::GdiFlush();
  }
}

void BM_CaptureScaled(benchmark::State& state) {
  orvane::app::WinScreen screen;
  orvane::core::Pixels out;
  for (auto _ : state) {
    if (!screen.capture_with_cursor(rect, 640, 360, 24, 1, out)) state.SkipWithError("capture failed");
    benchmark::DoNotOptimize(out.data());
  }
}

void BM_BareStretchBlt(benchmark::State& state) {
  PreparedDib dib(640, 360);
  if (!dib.ready()) state.SkipWithError("no DIB section");
  ::SetStretchBltMode(dib.memory(), HALFTONE);
  ::SetBrushOrgEx(dib.memory(), 0, 0, nullptr);
  for (auto _ : state) {
    if (!::StretchBlt(dib.memory(), 0, 0, 640, 360, dib.screen(), rect.x, rect.y, 1280, 720, SRCCOPY)) {
      state.SkipWithError("StretchBlt failed");
    }
    ::GdiFlush();
  }
}

// Remembers each benchmark's real time per iteration for the ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        // Names carry "/iterations:3", "/real_time" and the like after the registered name.
        std::string name = run.benchmark_name();
        for (const char* tail : {"/iterations:", "/real_time"}) {
          if (const auto cut = name.find(tail); cut != std::string::npos) name.erase(cut);
        }
        times[name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  const char* short_run = std::getenv("ORVANE_BENCH_SHORT");
  const bool brief = short_run && std::string(short_run) == "1";
  const auto add = [&](const char* name, void (*fn)(benchmark::State&)) {
    auto* b = benchmark::RegisterBenchmark(name, fn)->Unit(benchmark::kMillisecond)->UseRealTime();
    if (brief) b->Iterations(3);
  };
  add("capture_with_cursor/1280x720", BM_CaptureEqual);
  add("bare_BitBlt/1280x720", BM_BareBitBlt);
  add("capture_with_cursor/1280x720->640x360", BM_CaptureScaled);
  add("bare_StretchBlt_HALFTONE/1280x720->640x360", BM_BareStretchBlt);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto ratio = [&](const char* ours, const char* bare) {
    const auto a = reporter.times.find(ours);
    const auto b = reporter.times.find(bare);
    if (a == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
    std::printf("%s / %s = %.2f\n", ours, bare, a->second / b->second);
  };
  ratio("capture_with_cursor/1280x720", "bare_BitBlt/1280x720");
  ratio("capture_with_cursor/1280x720->640x360", "bare_StretchBlt_HALFTONE/1280x720->640x360");
  return 0;
}
