#pragma once
// FramePacer: decides, per captured picture, whether the view sends it as a changed picture
// (kind 0), as the one finer copy of a picture that has stayed unchanged for 300 ms (kind 1), or
// not at all; and, for relayed views, when capturing pauses altogether.
//
//   FramePacer pacer(config);  pacer.reset(now);
//   pacer.note_input(last_input);
//   if (!pacer.should_capture(now)) return;                    // idle: no capture this tick
//   switch (pacer.decide_frame_kind(now, cx, cy, key)) ...     // 0, 1 or 2 (skip)
//   pacer.charge(frame.size());                                 // when a budget exists
//
// Phases, counted from the last input (or reset) when a slow interval is configured: active
// (pictures at the minimum interval), slow (at the slow interval), idle (one last refinement,
// then nothing until input). A byte budget refills a bucket that holds one second's worth; a frame
// takes its whole length out, so the bucket may go negative and then holds frames back.
// Time comes in as `now`; the clock is a template parameter so tests step it by hand.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>

#include "core/view/view_config.hpp"

namespace orvane::core {

enum class FrameDecision : std::uint8_t { changed = 0, refinement = 1, skip = 2 };

// The largest budget the signed bucket can hold with room to refill: 2^62 - 1.
inline constexpr std::uint64_t max_byte_budget = (std::uint64_t{1} << 62) - 1;

template <class Clock>
class BasicFramePacer {
 public:
  using time_point = typename Clock::time_point;

  explicit BasicFramePacer(const ViewConfig& config)
      : budget_(config.byte_budget ? std::optional<std::int64_t>(capped(*config.byte_budget)) : std::nullopt),
        min_interval_(config.min_interval),
        active_period_(config.active_period),
        slow_period_(config.slow_period),
        slow_interval_(config.slow_interval),
        tokens_(budget_.value_or(0)) {}

  // Forgets the pictures and the send times and leaves the idle phase; the activity time moves
  // to now unless it is later already. The bucket is kept.
  void reset(time_point now) {
    current_.reset();
    sent_.reset();
    last_send_.reset();
    change_time_.reset();
    refined_ = false;
    idle_ = false;
    activity_ = activity_ ? std::max(*activity_, now) : now;
  }

  // The instant of the phone's last input: a later one than the activity time restarts the phases.
  void note_input(time_point at) {
    if (!activity_ || at > *activity_) {
      activity_ = at;
      idle_ = false;
    }
  }

  // False only in the idle phase after its last refinement was handed out.
  bool should_capture(time_point now) const {
    if (!idle_ || !slow_interval_ || !activity_) return true;
    return since(*activity_, now) < active_period_ + slow_period_;
  }

  FrameDecision decide_frame_kind(time_point now, std::int32_t cursor_x, std::int32_t cursor_y,
                                  std::uint64_t change_key) {
    const Picture picture{cursor_x, cursor_y, change_key};
    if (current_ != picture) {
      current_ = picture;
      change_time_ = now;
      refined_ = false;
    }
    const Phase phase = phase_at(now);
    if (phase == Phase::idle && idle_) return FrameDecision::skip;
    if (budget_) {
      if (last_refill_) refill(now);
      last_refill_ = now;
      if (tokens_ < 1) return FrameDecision::skip;
    }
    if (phase == Phase::idle) {
      idle_ = true;
      if (sent_ == current_ && refined_) return FrameDecision::skip;
      sent_ = current_;
      refined_ = true;
      last_send_ = now;
      return FrameDecision::refinement;
    }
    if (sent_ != current_) {
      const auto interval =
          phase == Phase::slow ? std::max<std::chrono::nanoseconds>(*slow_interval_, min_interval_) : min_interval_;
      if (last_send_ && since(*last_send_, now) < interval) return FrameDecision::skip;
      sent_ = current_;
      last_send_ = now;
      return FrameDecision::changed;
    }
    if (!change_time_ || since(*change_time_, now) < std::chrono::milliseconds{300} || refined_) {
      return FrameDecision::skip;
    }
    refined_ = true;
    last_send_ = now;
    return FrameDecision::refinement;
  }

  // Takes a handed-on frame's length out of the bucket (saturating); nothing without a budget.
  void charge(std::size_t bytes) {
    if (!budget_) return;
    const auto amount = static_cast<std::int64_t>(std::min<std::uint64_t>(bytes, max_byte_budget));
    tokens_ = tokens_ < std::numeric_limits<std::int64_t>::min() + amount ? std::numeric_limits<std::int64_t>::min()
                                                                          : tokens_ - amount;
  }

  std::int64_t tokens() const { return tokens_; }
  bool idle() const { return idle_; }
  std::optional<time_point> activity_time() const { return activity_; }

 private:
  enum class Phase { active, slow, idle };
  struct Picture {
    std::int32_t x;
    std::int32_t y;
    std::uint64_t key;
    friend bool operator==(const Picture&, const Picture&) = default;
  };

  static std::int64_t capped(std::uint64_t budget) {
    return static_cast<std::int64_t>(std::min(budget, max_byte_budget));
  }

  // Time from `then` to `now`, 0 when the clock went backwards.
  static std::chrono::nanoseconds since(time_point then, time_point now) {
    return now > then ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - then) : std::chrono::nanoseconds{0};
  }

  Phase phase_at(time_point now) const {
    if (!slow_interval_ || !activity_) return Phase::active;
    const auto passed = since(*activity_, now);
    if (passed < active_period_) return Phase::active;
    if (passed < active_period_ + slow_period_) return Phase::slow;
    return Phase::idle;
  }

  // Adds what the budget earned since the last refill, at most 10 s of it, and caps the bucket at
  // one second's worth. The sum is exact: under 2^24 microseconds times under 2^62 bytes.
  void refill(time_point now) {
    const auto micros = std::min<std::int64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(since(*last_refill_, now)).count(), 10'000'000);
    __extension__ typedef __int128 Wide;
    const Wide earned = static_cast<Wide>(micros) * *budget_ / 1'000'000;
    tokens_ = static_cast<std::int64_t>(std::min<Wide>(Wide{tokens_} + earned, *budget_));
  }

  std::optional<std::int64_t> budget_;  // bytes per second, at most max_byte_budget
  std::optional<Picture> current_;
  std::optional<Picture> sent_;
  std::chrono::nanoseconds min_interval_;
  std::optional<time_point> last_send_;
  std::optional<time_point> change_time_;
  std::optional<time_point> activity_;
  std::optional<time_point> last_refill_;
  std::chrono::nanoseconds active_period_;
  std::chrono::nanoseconds slow_period_;
  std::optional<std::chrono::nanoseconds> slow_interval_;
  std::int64_t tokens_;
  bool refined_ = false;
  bool idle_ = false;
};

using FramePacer = BasicFramePacer<std::chrono::steady_clock>;

}  // namespace orvane::core
