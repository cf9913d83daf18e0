#include "core/view/screen.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace orvane::core {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

constexpr std::uint16_t outside = 0xFFFF;
// Zoom 0 keeps the previous monitor while the cursor is at most this far outside it.
constexpr i64 kept_monitor_slack = 47;

i64 left_of(const ScreenRect& r) { return r.x; }
i64 right_of(const ScreenRect& r) { return i64{r.x} + r.width; }
i64 top_of(const ScreenRect& r) { return r.y; }
i64 bottom_of(const ScreenRect& r) { return i64{r.y} + r.height; }

// A cursor offset that does not fit the 16-bit field counts as outside the picture.
std::uint16_t cursor_value(u64 v) { return v >= outside ? outside : static_cast<std::uint16_t>(v); }

// Leftmost start of a run of `size` from `wanted`, kept inside [lo, hi) as far as it fits.
i64 place_run(i64 wanted, u64 size, i64 lo, i64 hi) {
  const i64 last = std::max(lo, hi - static_cast<i64>(size));
  return std::min(std::max(wanted, lo), last);
}

CaptureRegion zoomed_region(const ScreenRect& monitor, i64 cx, i64 cy, u64 request_w, u64 request_h, u64 z,
                            std::span<const ScreenRect> monitors) {
  i64 ext_left = left_of(monitor), ext_right = right_of(monitor);
  i64 ext_top = top_of(monitor), ext_bottom = bottom_of(monitor);
  for (const auto& m : monitors) {
    if (top_of(m) <= cy && cy < bottom_of(m)) {
      ext_left = std::min(ext_left, left_of(m));
      ext_right = std::max(ext_right, right_of(m));
    }
    if (left_of(m) <= cx && cx < right_of(m)) {
      ext_top = std::min(ext_top, top_of(m));
      ext_bottom = std::max(ext_bottom, bottom_of(m));
    }
  }
  const auto side = [z](u64 requested, u64 monitor_side) -> u64 {
    if (requested < z) return 1;
    return std::max<u64>(1, std::min(requested / z, std::max<u64>(monitor_side, 1)));
  };
  const u64 width = side(request_w, monitor.width);
  const u64 height = side(request_h, monitor.height);
  // Both stay between a monitor's edge and the cursor, so they fit 32 bits.
  const i64 left = place_run(cx - static_cast<i64>(width / 2), width, ext_left, ext_right);
  const i64 top = place_run(cy - static_cast<i64>(height / 2), height, ext_top, ext_bottom);

  CaptureRegion region;
  region.rect = {static_cast<std::int32_t>(left), static_cast<std::int32_t>(top), static_cast<std::uint32_t>(width),
                 static_cast<std::uint32_t>(height)};
  region.out_width = static_cast<std::uint32_t>(width * z);
  region.out_height = static_cast<std::uint32_t>(height * z);
  const i64 dx = cx - left, dy = cy - top;
  region.cursor_x = dx >= 0 && static_cast<u64>(dx) < width ? cursor_value(z * static_cast<u64>(dx)) : outside;
  region.cursor_y = dy >= 0 && static_cast<u64>(dy) < height ? cursor_value(z * static_cast<u64>(dy)) : outside;
  return region;
}

// How far the cursor is outside `r`: the larger of the two axes' distances, 0 or less inside.
i64 distance_outside(const ScreenRect& r, i64 cx, i64 cy) {
  const i64 dx = std::max(cx - right_of(r) + 1, left_of(r) - cx);
  const i64 dy = std::max(cy - bottom_of(r) + 1, top_of(r) - cy);
  return std::max(dx, dy);
}

CaptureRegion whole_monitor_region(const ScreenRect& monitor, i64 cx, i64 cy, u64 request_w, u64 request_h,
                                   std::span<const ScreenRect> monitors, const std::optional<ScreenRect>& kept) {
  ScreenRect chosen = monitor;
  if (kept && *kept != monitor && std::find(monitors.begin(), monitors.end(), *kept) != monitors.end() &&
      distance_outside(*kept, cx, cy) <= kept_monitor_slack) {
    chosen = *kept;
  }
  const u64 W = std::max<u64>(chosen.width, 1), H = std::max<u64>(chosen.height, 1);
  const u64 w = std::max<u64>(request_w, 1), h = std::max<u64>(request_h, 1);
  u64 out_w, out_h;
  if (H * w > W * h) {
    out_w = W * h / H;
    out_h = h;
  } else {
    out_w = w;
    out_h = H * w / W;
  }
  if (out_w <= W && out_h <= H) {
    out_w = std::max<u64>(out_w, 1);
    out_h = std::max<u64>(out_h, 1);
  } else {
    out_w = W;  // never scaled up
    out_h = H;
  }
  CaptureRegion region;
  region.rect = chosen;
  region.out_width = static_cast<std::uint32_t>(out_w);
  region.out_height = static_cast<std::uint32_t>(out_h);
  const i64 dx = cx - left_of(chosen), dy = cy - top_of(chosen);
  region.cursor_x = dx >= 0 && static_cast<u64>(dx) < W ? cursor_value(out_w * static_cast<u64>(dx) / W) : outside;
  region.cursor_y = dy >= 0 && static_cast<u64>(dy) < H ? cursor_value(out_h * static_cast<u64>(dy) / H) : outside;
  return region;
}

Span span_at(u64 i, u64 n, u64 m) {
  const u64 start = std::min(i * m / n, m - 1);
  const u64 end = std::max(start + 1, std::min((i + 1) * m / n, m));
  return {static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
}

// floor(s / d) as (s * magic) >> 32, exact for every s <= 255 * d while d < 4104 (then the error
// of the rounded-up reciprocal stays below one step); 0 marks a divisor too large for it.
constexpr u64 magic_limit = 4104;
u64 division_magic(u64 d) { return d < magic_limit ? ((u64{1} << 32) + d - 1) / d : 0; }

template <class Sum>
void average_blocks(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw, std::uint32_t dh,
                    std::span<const Span> cols, std::uint8_t* dst) {
  const std::size_t row_bytes = std::size_t{sw} * 4;
  std::vector<Sum> column_sums(row_bytes);
  // Divisors repeat: rows come in at most two heights when shrinking, so keep a magic table per
  // height for the last two heights seen.
  std::array<std::vector<u64>, 2> magic;
  std::array<u64, 2> magic_height{0, 0};
  std::size_t next_slot = 0;
  Span previous_rows{0, 0};

  for (std::uint32_t y = 0; y < dh; ++y) {
    const Span rows = span_at(y, dh, sh);
    if (rows != previous_rows) {  // an enlarged picture repeats rows: their sums stay
      const std::uint8_t* row = src + rows.start * row_bytes;
      for (std::size_t i = 0; i < row_bytes; ++i) column_sums[i] = row[i];
      for (std::uint32_t r = rows.start + 1; r < rows.end; ++r) {
        row = src + r * row_bytes;
        for (std::size_t i = 0; i < row_bytes; ++i) column_sums[i] += row[i];
      }
      previous_rows = rows;
    }
    const u64 height = rows.end - rows.start;
    std::size_t slot = magic_height[0] == height ? 0 : magic_height[1] == height ? 1 : 2;
    if (slot == 2) {
      slot = next_slot;
      next_slot ^= 1;
      magic_height[slot] = height;
      magic[slot].resize(dw);
      for (std::uint32_t x = 0; x < dw; ++x) magic[slot][x] = division_magic(u64{cols[x].end - cols[x].start} * height);
    }
    const u64* row_magic = magic[slot].data();

    std::uint8_t* out = dst + std::size_t{y} * dw * 4;
    for (std::uint32_t x = 0; x < dw; ++x, out += 4) {
      const Span c = cols[x];
      const Sum* s = column_sums.data() + std::size_t{c.start} * 4;
      Sum b = s[0], g = s[1], r = s[2], a = s[3];
      for (std::uint32_t k = c.start + 1; k < c.end; ++k) {
        s += 4;
        b += s[0];
        g += s[1];
        r += s[2];
        a += s[3];
      }
      if (const u64 m = row_magic[x]; m != 0) {
        out[0] = static_cast<std::uint8_t>((u64{b} * m) >> 32);
        out[1] = static_cast<std::uint8_t>((u64{g} * m) >> 32);
        out[2] = static_cast<std::uint8_t>((u64{r} * m) >> 32);
        out[3] = static_cast<std::uint8_t>((u64{a} * m) >> 32);
      } else {
        const u64 count = u64{c.end - c.start} * height;
        out[0] = static_cast<std::uint8_t>(u64{b} / count);
        out[1] = static_cast<std::uint8_t>(u64{g} / count);
        out[2] = static_cast<std::uint8_t>(u64{r} / count);
        out[3] = static_cast<std::uint8_t>(u64{a} / count);
      }
    }
  }
}

// Blocks of at most 16 pixels (every shrink down to a quarter per side, and any enlargement): the
// sums fit 16 bits, so a pixel's four channels travel as one 64-bit word and the divisions are
// 16-bit multiplications, with SSE2 (every x86-64) eight channels at a time.
constexpr u64 small_block_limit = 16;

// floor(v / d) = (v * m) >> 16 for v <= 255 * d, d from 2 to 16; 0 stands for d = 1.
std::uint16_t small_magic(u64 d) { return d == 1 ? 0 : static_cast<std::uint16_t>(((u64{1} << 16) + d - 1) / d); }

std::uint64_t load_pixel(const std::uint16_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
void store_pixel(std::uint16_t* p, std::uint64_t v) { std::memcpy(p, &v, sizeof v); }

std::uint8_t divided(std::uint16_t sum, std::uint16_t magic) {
  return static_cast<std::uint8_t>(magic == 0 ? sum : (std::uint32_t{sum} * magic) >> 16);
}

#if defined(__SSE2__)
const __m128i* vec(const void* p) { return static_cast<const __m128i*>(p); }

// Divides eight 16-bit sums by their blocks' magic numbers (0: a one-pixel block, kept).
__m128i divide8(__m128i sums, __m128i magic) {
  const __m128i one_pixel = _mm_cmpeq_epi16(magic, _mm_setzero_si128());
  return _mm_or_si128(_mm_mulhi_epu16(sums, magic), _mm_and_si128(sums, one_pixel));
}

// One destination row of the common halving across (blocks two columns wide, side by side):
// the rows of the block summed in 16-bit lanes, pairs of pixels added, divided, four destination
// pixels at a time. Returns how many destination pixels it wrote.
std::uint32_t average_pairs_sse2(const std::uint8_t* src, std::size_t row_bytes, Span rows, std::uint32_t dw,
                                 std::uint16_t magic, std::uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i m = _mm_set1_epi16(static_cast<short>(magic));
  const std::uint8_t* first = src + rows.start * row_bytes;
  const std::uint32_t height = rows.end - rows.start;
  std::uint32_t x = 0;
  for (; x + 4 <= dw; x += 4) {
    const std::uint8_t* p = first + std::size_t{x} * 8;
    __m128i v0 = _mm_loadu_si128(vec(p)), v1 = _mm_loadu_si128(vec(p + 16));
    __m128i s0 = _mm_unpacklo_epi8(v0, zero), s1 = _mm_unpackhi_epi8(v0, zero);
    __m128i s2 = _mm_unpacklo_epi8(v1, zero), s3 = _mm_unpackhi_epi8(v1, zero);
    for (std::uint32_t r = 1; r < height; ++r) {
      p += row_bytes;
      v0 = _mm_loadu_si128(vec(p));
      v1 = _mm_loadu_si128(vec(p + 16));
      s0 = _mm_add_epi16(s0, _mm_unpacklo_epi8(v0, zero));
      s1 = _mm_add_epi16(s1, _mm_unpackhi_epi8(v0, zero));
      s2 = _mm_add_epi16(s2, _mm_unpacklo_epi8(v1, zero));
      s3 = _mm_add_epi16(s3, _mm_unpackhi_epi8(v1, zero));
    }
    // s0 holds source pixels 0 and 1, s1 pixels 2 and 3: even ones beside odd ones, then added.
    const __m128i a = _mm_add_epi16(_mm_unpacklo_epi64(s0, s1), _mm_unpackhi_epi64(s0, s1));
    const __m128i b = _mm_add_epi16(_mm_unpacklo_epi64(s2, s3), _mm_unpackhi_epi64(s2, s3));
    // Two or more pixels per block: the magic number is never 0 here.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t{x} * 4),
                     _mm_packus_epi16(_mm_mulhi_epu16(a, m), _mm_mulhi_epu16(b, m)));
  }
  return x;
}

#if defined(__GNUC__)
#define ORVANE_HAVE_AVX2_PAIRS 1
// The same with AVX2, eight destination pixels at a time, for processors that have it.
__attribute__((target("avx2"))) std::uint32_t average_pairs_avx2(const std::uint8_t* src, std::size_t row_bytes,
                                                                  Span rows, std::uint32_t dw, std::uint16_t magic,
                                                                  std::uint8_t* out) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i m = _mm256_set1_epi16(static_cast<short>(magic));
  const std::uint8_t* first = src + rows.start * row_bytes;
  const std::uint32_t height = rows.end - rows.start;
  std::uint32_t x = 0;
  for (; x + 8 <= dw; x += 8) {
    const std::uint8_t* p = first + std::size_t{x} * 8;
    __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    // Within each 128-bit half: s0 = pixels 0, 1 | 4, 5; s1 = 2, 3 | 6, 7; s2, s3 the next eight.
    __m256i s0 = _mm256_unpacklo_epi8(v0, zero), s1 = _mm256_unpackhi_epi8(v0, zero);
    __m256i s2 = _mm256_unpacklo_epi8(v1, zero), s3 = _mm256_unpackhi_epi8(v1, zero);
    for (std::uint32_t r = 1; r < height; ++r) {
      p += row_bytes;
      v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
      s0 = _mm256_add_epi16(s0, _mm256_unpacklo_epi8(v0, zero));
      s1 = _mm256_add_epi16(s1, _mm256_unpackhi_epi8(v0, zero));
      s2 = _mm256_add_epi16(s2, _mm256_unpacklo_epi8(v1, zero));
      s3 = _mm256_add_epi16(s3, _mm256_unpackhi_epi8(v1, zero));
    }
    const __m256i a = _mm256_add_epi16(_mm256_unpacklo_epi64(s0, s1), _mm256_unpackhi_epi64(s0, s1));
    const __m256i b = _mm256_add_epi16(_mm256_unpacklo_epi64(s2, s3), _mm256_unpackhi_epi64(s2, s3));
    // Packing works per half: destination pixels 0 1 4 5 | 2 3 6 7, put back in order.
    const __m256i packed = _mm256_packus_epi16(_mm256_mulhi_epu16(a, m), _mm256_mulhi_epu16(b, m));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + std::size_t{x} * 4),
                        _mm256_permute4x64_epi64(packed, 0xD8));
  }
  return x;
}

bool have_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

// One destination row from column sums, blocks at most two columns wide: each destination pixel
// adds its first and (for two-wide blocks) second column, `second` pointing at a zero pixel for
// one-wide ones. Returns how many destination pixels it wrote.
std::uint32_t average_narrow_sse2(const std::uint16_t* sums, const std::uint32_t* first, const std::uint32_t* second,
                                  const std::uint16_t* magic, std::uint32_t dw, std::uint8_t* out) {
  auto pixel_pair = [&](std::uint32_t x) {
    const __m128i a = _mm_unpacklo_epi64(_mm_loadl_epi64(vec(sums + first[x])), _mm_loadl_epi64(vec(sums + first[x + 1])));
    const __m128i b =
        _mm_unpacklo_epi64(_mm_loadl_epi64(vec(sums + second[x])), _mm_loadl_epi64(vec(sums + second[x + 1])));
    return divide8(_mm_add_epi16(a, b), _mm_loadu_si128(vec(magic + std::size_t{x} * 4)));
  };
  std::uint32_t x = 0;
  for (; x + 4 <= dw; x += 4) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + std::size_t{x} * 4),
                     _mm_packus_epi16(pixel_pair(x), pixel_pair(x + 2)));
  }
  return x;
}
#endif

class SmallBlocks {
 public:
  SmallBlocks(std::uint32_t sw, std::uint32_t dw, std::span<const Span> cols) : sw_(sw), dw_(dw), cols_(cols) {
    for (std::uint32_t x = 0; x < dw; ++x) {
      pairs_ = pairs_ && cols[x].start == 2 * x && cols[x].end == 2 * x + 2;
      narrow_ = narrow_ && cols[x].end - cols[x].start <= 2;
    }
  }

  void row(const std::uint8_t* src, Span rows, std::uint8_t* out) {
    const std::size_t row_bytes = std::size_t{sw_} * 4;
    const u64 height = rows.end - rows.start;
    std::uint32_t done = 0;
#if defined(__SSE2__)
    if (pairs_) {
      const std::uint16_t magic = small_magic(2 * height);
#if defined(ORVANE_HAVE_AVX2_PAIRS)
      if (have_avx2()) done = average_pairs_avx2(src, row_bytes, rows, dw_, magic, out);
#endif
      done += average_pairs_sse2(src + std::size_t{done} * 8, row_bytes, rows, dw_ - done, magic,
                                 out + std::size_t{done} * 4);
      if (done == dw_) return;
    }
#endif
    if (column_sums_.empty()) prepare_sums();
    // The columns the remaining pixels read; an enlarged picture repeats rows, whose sums stay.
    const std::size_t from = std::size_t{cols_[done].start} * 4, to = std::size_t{cols_[dw_ - 1].end} * 4;
    if (rows != summed_rows_ || from < summed_from_) {
      const std::uint8_t* r = src + rows.start * row_bytes;
      std::uint16_t* sums = column_sums_.data();
      for (std::size_t i = from; i < to; ++i) sums[i] = r[i];
      for (std::uint32_t k = rows.start + 1; k < rows.end; ++k) {
        r = src + k * row_bytes;
        for (std::size_t i = from; i < to; ++i) sums[i] = static_cast<std::uint16_t>(sums[i] + r[i]);
      }
      summed_rows_ = rows;
      summed_from_ = from;
    }
    const std::uint16_t* magic = magic_for(height);
#if defined(__SSE2__)
    if (narrow_ && done == 0) done = average_narrow_sse2(column_sums_.data(), first_.data(), second_.data(), magic, dw_, out);
#endif
    // The rest, one pixel (four channels in one word) at a time.
    for (std::uint32_t x = done; x < dw_; ++x) {
      std::uint64_t sum = 0;
      for (std::uint32_t k = cols_[x].start; k < cols_[x].end; ++k) sum += load_pixel(column_sums_.data() + std::size_t{k} * 4);
      std::uint16_t lanes[4];
      store_pixel(lanes, sum);
      for (int c = 0; c < 4; ++c) out[std::size_t{x} * 4 + c] = divided(lanes[c], magic[std::size_t{x} * 4 + c]);
    }
  }

 private:
  // Only what the halving does not need: the column sums and where each pixel's columns are.
  void prepare_sums() {
    column_sums_.assign((std::size_t{sw_} + 1) * 4, 0);
    first_.resize(dw_);
    second_.resize(dw_);
    for (std::uint32_t x = 0; x < dw_; ++x) {
      const Span c = cols_[x];
      first_[x] = c.start * 4;
      second_[x] = c.end - c.start == 2 ? (c.start + 1) * 4 : sw_ * 4;  // the zero pixel after the row
    }
  }

  // The magic numbers per channel for blocks of this height; rows come in at most two heights
  // when shrinking, so the last two tables are kept.
  const std::uint16_t* magic_for(u64 height) {
    for (auto& t : magic_) {
      if (t.height == height) return t.lanes.data();
    }
    auto& t = magic_[next_++ % 2];
    t.height = height;
    t.lanes.resize(std::size_t{dw_} * 4);
    for (std::uint32_t x = 0; x < dw_; ++x) {
      std::fill_n(t.lanes.begin() + std::ptrdiff_t{x} * 4, 4, small_magic(u64{cols_[x].end - cols_[x].start} * height));
    }
    return t.lanes.data();
  }

  struct MagicTable {
    u64 height = 0;
    std::vector<std::uint16_t> lanes;
  };
  std::uint32_t sw_, dw_;
  std::span<const Span> cols_;
  std::vector<std::uint16_t> column_sums_;  // one zero pixel more than the row
  std::vector<std::uint32_t> first_, second_;  // channel offsets into column_sums_
  bool pairs_ = true, narrow_ = true;
  std::array<MagicTable, 2> magic_;
  std::size_t next_ = 0;
  Span summed_rows_{0, 0};
  std::size_t summed_from_ = 0;
};

void average_small_blocks(const std::uint8_t* src, std::uint32_t sw, std::uint32_t sh, std::uint32_t dw,
                          std::uint32_t dh, std::span<const Span> cols, std::uint8_t* dst) {
  SmallBlocks blocks(sw, dw, cols);
  for (std::uint32_t y = 0; y < dh; ++y) blocks.row(src, span_at(y, dh, sh), dst + std::size_t{y} * dw * 4);
}

}  // namespace

ViewRequest clamp_view_request(std::uint32_t width, std::uint32_t height, std::uint8_t zoom,
                               std::optional<std::uint16_t> cursor_min) {
  return {std::clamp<std::uint32_t>(width, 1, max_view_side), std::clamp<std::uint32_t>(height, 1, max_view_side),
          std::min(zoom, max_view_zoom), cursor_min};
}

CaptureRegion view_capture_region(const ScreenRect& monitor, std::int32_t cursor_x, std::int32_t cursor_y,
                                  std::uint32_t request_width, std::uint32_t request_height, std::uint8_t zoom,
                                  std::span<const ScreenRect> monitors, const std::optional<ScreenRect>& kept) {
  if (zoom == 0) return whole_monitor_region(monitor, cursor_x, cursor_y, request_width, request_height, monitors, kept);
  return zoomed_region(monitor, cursor_x, cursor_y, request_width, request_height, std::min(zoom, max_view_zoom),
                       monitors);
}

CaptureRegion fit_to_max_side(const CaptureRegion& region, std::uint32_t longest_side) {
  const u64 m = std::max<u64>(longest_side, 1);
  const u64 W = region.out_width, H = region.out_height;
  const u64 L = std::max(W, H);
  if (m >= L) return region;
  const u64 fitted_w = std::max<u64>(W * m / L, 1), fitted_h = std::max<u64>(H * m / L, 1);
  const auto scale = [](std::uint16_t c, u64 fitted, u64 old) -> std::uint16_t {
    if (c >= 0x8000) return outside;
    return static_cast<std::uint16_t>(std::min(u64{c} * fitted / std::max<u64>(old, 1), fitted - 1));
  };
  CaptureRegion fitted = region;
  fitted.out_width = static_cast<std::uint32_t>(fitted_w);
  fitted.out_height = static_cast<std::uint32_t>(fitted_h);
  fitted.cursor_x = scale(region.cursor_x, fitted_w, W);
  fitted.cursor_y = scale(region.cursor_y, fitted_h, H);
  return fitted;
}

std::uint64_t frame_change_key(std::span<const std::uint8_t> bytes) {
  u64 hash = 0xcbf29ce484222325ull;
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    hash ^= bytes[i];
    hash *= 0x100000001b3ull;
  }
  return hash ^ static_cast<u64>(bytes.size());
}

std::vector<Span> downscale_spans(std::uint32_t destination, std::uint32_t source) {
  std::vector<Span> spans;
  if (source == 0) return spans;
  spans.reserve(destination);
  for (std::uint32_t i = 0; i < destination; ++i) spans.push_back(span_at(i, destination, source));
  return spans;
}

bool downscale_area_average(std::span<const std::uint8_t> source, std::uint32_t sw, std::uint32_t sh,
                            std::uint32_t dw, std::uint32_t dh, Pixels& out) {
  if (sw == 0 || sh == 0 || dw == 0 || dh == 0 || (sw == dw && sh == dh)) {
    out.assign(source.begin(), source.end());
    return true;
  }
  if (source.size() / 4 / sw < sh) return false;  // shorter than sw * sh * 4, without overflow
  const auto cols = downscale_spans(dw, sw);
  // No span is longer than ceil(source / destination), nor than 1 when enlarging.
  const u64 widest = (u64{sw} + dw - 1) / dw, tallest = (u64{sh} + dh - 1) / dh;
  out.resize(std::size_t{dw} * dh * 4);
  // 32-bit sums hold 255 * 16,843,009; larger blocks need 64 bits.
  if (widest * tallest <= small_block_limit) {
    average_small_blocks(source.data(), sw, sh, dw, dh, cols, out.data());
  } else if (widest * tallest > std::numeric_limits<std::uint32_t>::max() / 255) {
    average_blocks<u64>(source.data(), sw, sh, dw, dh, cols, out.data());
  } else {
    average_blocks<std::uint32_t>(source.data(), sw, sh, dw, dh, cols, out.data());
  }
  return true;
}

}  // namespace orvane::core
