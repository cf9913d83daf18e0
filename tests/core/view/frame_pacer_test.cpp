#include "core/view/frame_pacer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace orvane::core {
namespace {

using namespace std::chrono_literals;
using Pacer = BasicFramePacer<std::chrono::steady_clock>;
using Instant = std::chrono::steady_clock::time_point;

constexpr auto changed = FrameDecision::changed;
constexpr auto refinement = FrameDecision::refinement;
constexpr auto skip = FrameDecision::skip;
constexpr std::int64_t cap = (std::int64_t{1} << 62) - 1;

Instant at(std::int64_t ms) { return Instant{} + std::chrono::hours(1) + std::chrono::milliseconds(ms); }

// One step of a script, at `ms` milliseconds: decide on a picture (cursor x, key) and expect a
// decision; or charge bytes, note an input, reset; or check should_capture or the bucket.
enum class Act { Decide, Charge, Input, Reset, Capture, Tokens };
struct Step {
  std::int64_t ms;
  Act act;
  std::int64_t a = 0;  // Decide: change key; Charge: bytes; Capture: expected 0/1; Tokens: expected
  FrameDecision expected = skip;
  std::int32_t cursor_x = 0;
};

Step decide(std::int64_t ms, std::int64_t key, FrameDecision expected, std::int32_t cursor_x = 0) {
  return {ms, Act::Decide, key, expected, cursor_x};
}
// Decides the same picture every 20 ms in [from, to), expecting `expected` each time.
std::vector<Step> every_tick(std::int64_t from, std::int64_t to, std::int64_t key, FrameDecision expected) {
  std::vector<Step> steps;
  for (auto t = from; t < to; t += 20) steps.push_back(decide(t, key, expected));
  return steps;
}
Step charge(std::int64_t ms, std::int64_t bytes) { return {ms, Act::Charge, bytes}; }
Step input(std::int64_t ms) { return {ms, Act::Input}; }
Step reset(std::int64_t ms) { return {ms, Act::Reset}; }
Step captures(std::int64_t ms, bool yes) { return {ms, Act::Capture, yes ? 1 : 0}; }
Step tokens(std::int64_t ms, std::int64_t value) { return {ms, Act::Tokens, value}; }

std::vector<Step> join(std::initializer_list<std::vector<Step>> parts) {
  std::vector<Step> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

ViewConfig local() { return view_config_for({}, false, std::nullopt); }
ViewConfig relayed(std::optional<std::uint64_t> budget = std::nullopt) {
  ViewConfig c;  // the relayed defaults
  c.byte_budget = budget;
  return c;
}
ViewConfig with_budget(std::uint64_t budget) {
  auto c = local();
  c.byte_budget = budget;
  return c;
}

struct Script {
  const char* name;
  ViewConfig config;
  std::vector<Step> steps;
};

const Script scripts[] = {
    {"UnchangedPictureGetsOneRefinementAfter300ms",
     local(),
     join({{decide(0, 1, changed)}, every_tick(20, 300, 1, skip), {decide(300, 1, refinement)},
           every_tick(320, 2000, 1, skip), {captures(60'000, true)}})},
    {"ChangingPictureAtTheMinimumInterval",
     local(),
     {decide(0, 1, changed), decide(20, 2, skip), decide(40, 3, changed), decide(60, 4, skip), decide(80, 5, changed)}},
    {"ChangeHeldBackThenSentThenRefined300msAfterItAppeared",
     local(),
     join({{decide(0, 1, changed), decide(20, 2, skip), decide(40, 2, changed)}, every_tick(60, 320, 2, skip),
           {decide(320, 2, refinement), decide(340, 2, skip)}})},
    {"CursorMoveIsAChange",
     local(),
     {decide(0, 7, changed, 10), decide(40, 7, changed, 11), decide(80, 7, skip, 11), decide(380, 7, refinement, 11)}},
    {"RelayedPhasesThenIdleStopUntilInput",
     relayed(),
     {reset(0), decide(0, 1, changed), decide(20, 2, skip), decide(100, 3, changed), decide(1999, 4, changed),
      // slow phase from 2 s: one changed picture per second at most
      decide(2000, 5, skip), decide(2999, 6, changed), decide(3500, 7, skip), decide(3999, 8, changed),
      decide(11999, 9, changed), captures(11999, true),
      // idle from 12 s: one last refinement, then no captures at all
      decide(12000, 10, refinement), captures(12000, false), decide(12020, 11, skip), captures(60'000, false),
      // an earlier input changes nothing, the next one restarts the phases
      input(-1000), captures(60'000, false), input(60'000), captures(60'000, true), decide(60'000, 12, changed),
      decide(60'100, 13, changed)}},
    {"RelayedIdleAfterTheRefinementWasSentSendsNothing",
     relayed(),
     {reset(0), decide(0, 1, changed), decide(300, 1, refinement), decide(12'000, 1, skip), captures(12'000, false)}},
    {"ResetMovesTheActivityTimeForward",
     relayed(),
     {reset(0), reset(5000), decide(5000, 1, changed), decide(16'999, 2, changed), decide(17'000, 3, refinement),
      captures(17'000, false)}},
    // 120,000 bytes per second, a 200,000-byte frame from a full bucket: -80,000, and 2,400 bytes
    // back per 20 ms tick, so the 34th tick (680 ms) is the first with a byte in the bucket.
    {"BudgetHoldsFramesBackForTwoThirdsOfASecond",
     with_budget(120'000),
     join({{tokens(0, 120'000), decide(0, 1, changed), charge(0, 200'000), tokens(0, -80'000)},
           every_tick(20, 680, 1, skip), {tokens(660, -80'000 + 33 * 2'400), decide(680, 1, refinement)}})},
    {"BucketHoldsOneSecondsWorth",
     with_budget(1'000),
     {decide(0, 1, changed), decide(5'000, 2, changed), tokens(5'000, 1'000)}},
    {"RefillCountsAtMostTenSeconds",
     with_budget(1'000),
     {charge(0, 50'000), decide(0, 1, skip), decide(60'000, 1, skip), tokens(60'000, -39'000)}},
    {"BudgetOfTwoToThe64MinusOneStillSends",
     with_budget(std::numeric_limits<std::uint64_t>::max()),
     {tokens(0, cap), decide(0, 1, changed), charge(0, 2'000'000), tokens(0, cap - 2'000'000), decide(40, 2, changed)}},
    {"ChargeAndRefillSaturate",
     with_budget(std::numeric_limits<std::uint64_t>::max()),
     {charge(0, cap), charge(0, cap), charge(0, cap), charge(0, cap), tokens(0, std::numeric_limits<std::int64_t>::min()),
      decide(0, 1, skip), decide(10'000, 1, changed), tokens(10'000, cap)}},
    {"ZeroBudgetNeverSends", with_budget(0), {decide(0, 1, skip), decide(5'000, 2, skip)}},
    {"ResetForgetsPicturesButKeepsTheBucket",
     with_budget(120'000),
     {decide(0, 1, changed), charge(0, 100'000), reset(1), tokens(1, 20'000), decide(1, 1, changed)}},
    {"ChargeWithoutBudgetDoesNothing", local(), {charge(0, 1'000'000), tokens(0, 0), decide(0, 1, changed)}},
};

class FramePacerScript : public ::testing::TestWithParam<Script> {};

TEST_P(FramePacerScript, Runs) {
  const auto& script = GetParam();
  Pacer pacer(script.config);
  for (std::size_t i = 0; i < script.steps.size(); ++i) {
    const auto& s = script.steps[i];
    SCOPED_TRACE(::testing::Message() << "step " << i << " at " << s.ms << " ms");
    const Instant now = at(s.ms);
    switch (s.act) {
      case Act::Decide:
        EXPECT_EQ(pacer.decide_frame_kind(now, s.cursor_x, 0, static_cast<std::uint64_t>(s.a)), s.expected);
        break;
      case Act::Charge: pacer.charge(static_cast<std::size_t>(s.a)); break;
      case Act::Input: pacer.note_input(now); break;
      case Act::Reset: pacer.reset(now); break;
      case Act::Capture: EXPECT_EQ(pacer.should_capture(now), s.a == 1); break;
      case Act::Tokens: EXPECT_EQ(pacer.tokens(), s.a); break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, FramePacerScript, ::testing::ValuesIn(scripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ViewConfigFor, LocalIgnoresTheRelayLimits) {
  const auto config = view_config_for({}, false, ViewLimits{5'000, 100});
  EXPECT_EQ(config.byte_budget, std::nullopt);
  EXPECT_EQ(config.longest_side, std::nullopt);
  EXPECT_EQ(config.min_interval, 40ms);
  EXPECT_EQ(config.active_period, 0s);
  EXPECT_EQ(config.slow_period, 0s);
  EXPECT_EQ(config.slow_interval, std::nullopt);
  EXPECT_EQ(config.jpeg_quality, (std::array<std::uint8_t, 2>{50, 90}));
}

TEST(ViewConfigFor, RelayedNarrowsTheDefaults) {
  struct Case {
    std::optional<ViewLimits> limits;
    std::optional<std::uint64_t> configured_budget;
    std::optional<std::uint32_t> configured_side;
    std::optional<std::uint64_t> budget;
    std::optional<std::uint32_t> side;
  };
  const Case cases[] = {
      {std::nullopt, 120'000, 640, 120'000, 640},
      {ViewLimits{}, 120'000, 640, 120'000, 640},
      {ViewLimits{5'000, 100}, 120'000, 640, 8'000, 240},   // raised to the floors
      {ViewLimits{50'000, 1'000}, 120'000, 640, 50'000, 640},  // the smaller of the two
      {ViewLimits{std::numeric_limits<std::uint64_t>::max(), 0}, std::nullopt, std::nullopt,
       std::numeric_limits<std::uint64_t>::max(), 240},  // only the relay gives one
      {ViewLimits{}, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    ViewConfig defaults;
    defaults.byte_budget = c.configured_budget;
    defaults.longest_side = c.configured_side;
    const auto config = view_config_for(defaults, true, c.limits);
    EXPECT_EQ(config.byte_budget, c.budget);
    EXPECT_EQ(config.longest_side, c.side);
    EXPECT_EQ(config.min_interval, 100ms);
    EXPECT_EQ(config.jpeg_quality, (std::array<std::uint8_t, 2>{40, 70}));
  }
}

}  // namespace
}  // namespace orvane::core
