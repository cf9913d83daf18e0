#include "core/pairing/pairing_state.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "proto/pair_link.hpp"

namespace orvane::core {
namespace {

using namespace std::chrono_literals;
using Instant = PairingState::Instant;

// A pairing state on a clock that only the test moves.
class PairingStateTest : public ::testing::Test {
 protected:
  Instant now{std::chrono::hours(1000)};
  std::shared_ptr<PairingState> state =
      std::make_shared<PairingState>(600s, [this] { return now; });
};

// One step of a script: at `at` seconds after the start, do `act` and expect `result`
// (nullopt: success). Results of operations that return nothing are not checked.
enum class Act {
  Begin,          // begin_pairing_attempt with a phone already paired
  BeginUnpaired,  // begin_pairing_attempt with no phone paired yet
  VerifyRight,    // verify_offer_key with the key of the latest offer
  VerifyWrong,    // the same key with its last byte changed
  EndFailed,
  EndSucceeded,
  OpenWindow120,
  StartOffer120,
  StartOffer600,
  StartOfferHour,
  ClearOffer,
  Registering,  // expects is_registering() to be true
  Idle,         // expects is_registering() to be false
};

struct Step {
  int at;
  Act act;
  std::optional<PairRefusal> result = std::nullopt;
};

struct Script {
  const char* name;
  std::vector<Step> steps;
};

constexpr auto Busy = PairRefusal::Busy;
constexpr auto LockedOut = PairRefusal::LockedOut;
constexpr auto Closed = PairRefusal::Closed;

// Five failures through begin+end at the given times, each attempt starting inside an open window.
std::vector<Step> failures_at(std::initializer_list<int> times) {
  std::vector<Step> steps;
  for (int t : times) {
    steps.push_back({t, Act::BeginUnpaired});
    steps.push_back({t, Act::EndFailed});
  }
  return steps;
}

std::vector<Step> concat(std::vector<Step> a, const std::vector<Step>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Script scripts[] = {
    {"WindowIsOpenUntilItsEndExclusive",
     {{0, Act::Begin, Closed},
      {0, Act::OpenWindow120},
      {119, Act::Begin},
      {119, Act::EndFailed},
      {120, Act::Begin, Closed},
      {120, Act::BeginUnpaired}}},
    {"NewWindowReplacesOld",
     {{0, Act::OpenWindow120}, {100, Act::OpenWindow120}, {219, Act::Begin}, {219, Act::EndFailed},
      {220, Act::Begin, Closed}}},
    {"OneAttemptAtATime",
     {{0, Act::StartOffer600},
      {1, Act::Idle},
      {1, Act::Begin},
      {1, Act::Registering},
      {2, Act::Begin, Busy},
      {2, Act::BeginUnpaired, Busy},
      {3, Act::VerifyRight, Busy},  // the offer stays
      {4, Act::EndFailed},
      {4, Act::Idle},
      {5, Act::VerifyRight},
      {6, Act::Begin, Busy},
      {7, Act::EndFailed},
      {8, Act::Begin}}},
    {"OfferOpensTheWindowAndExpires",
     {{0, Act::StartOffer120},
      {119, Act::Begin},
      {119, Act::EndFailed},
      {119, Act::VerifyRight},
      {119, Act::EndFailed},
      {119, Act::VerifyRight, Closed},  // one attempt per key
      {119, Act::StartOffer120},        // valid before 239
      {239, Act::VerifyRight, Closed},
      {239, Act::Begin, Closed},
      {240, Act::BeginUnpaired}}},
    {"ExpiredOfferIsDroppedEvenWhenLockedOut",
     concat(failures_at({0, 1, 2, 3, 4}),
            {{5, Act::StartOffer120}, {6, Act::VerifyRight, LockedOut}, {125, Act::VerifyRight, Closed},
             {605, Act::VerifyRight, Closed}})},
    {"WrongKeyCountsButKeepsTheOffer",
     {{0, Act::StartOffer600},
      {1, Act::VerifyWrong, Closed},
      {2, Act::VerifyWrong, Closed},
      {3, Act::VerifyWrong, Closed},
      {4, Act::VerifyWrong, Closed},
      {5, Act::VerifyRight},
      {6, Act::EndFailed},  // the fifth failure
      {7, Act::Begin, LockedOut}}},
    {"FifthWrongKeyLocksOut",
     {{0, Act::StartOffer600},
      {1, Act::VerifyWrong, Closed},
      {1, Act::VerifyWrong, Closed},
      {1, Act::VerifyWrong, Closed},
      {1, Act::VerifyWrong, Closed},
      {1, Act::VerifyWrong, Closed},
      {2, Act::VerifyRight, LockedOut},
      {2, Act::VerifyWrong, LockedOut},  // not counted while locked out
      {599, Act::VerifyRight, LockedOut},
      {599, Act::StartOffer600},
      {601, Act::VerifyRight}}},
    {"LockOutLastsItsSpanFromTheFifthFailure",
     concat(failures_at({0, 150, 300, 450, 600}),  // the first exactly 600 s before the fifth
            {{600, Act::BeginUnpaired, LockedOut},
             {600, Act::StartOffer600},
             {1199, Act::Begin, LockedOut},
             {1199, Act::BeginUnpaired, LockedOut},
             {1200, Act::BeginUnpaired}})},
    {"LockOutKeepsWindowAndOffer",
     {{0, Act::StartOfferHour},
      {1, Act::Begin}, {1, Act::EndFailed}, {2, Act::Begin}, {2, Act::EndFailed},
      {3, Act::Begin}, {3, Act::EndFailed}, {4, Act::Begin}, {4, Act::EndFailed},
      {5, Act::Begin}, {5, Act::EndFailed},
      {604, Act::Begin, LockedOut},
      {605, Act::VerifyRight},
      {606, Act::Begin, Busy}}},
    {"CountStartsAgainAfterALockOut",  // the five old failures would still lie within the span
     concat(concat(failures_at({0, 0, 0, 0, 0}), {{599, Act::BeginUnpaired, LockedOut}}),
            concat(failures_at({600, 600, 600, 600}), {{600, Act::BeginUnpaired}}))},
    {"FailuresOlderThanTheSpanAreForgotten",
     concat(failures_at({0, 1, 2, 3, 601}), {{601, Act::BeginUnpaired}, {601, Act::EndFailed},
                                             {602, Act::BeginUnpaired, LockedOut}})},
    {"FailuresFarApartNeverLockOut", concat(failures_at({0, 601, 1202, 1803, 2404, 3005}), {{3005, Act::BeginUnpaired}})},
    {"LockOutNeedsAnOpenWayToShow",
     concat(failures_at({0, 1, 2, 3, 4}),
            {{5, Act::Begin, Closed}, {5, Act::VerifyRight, Closed}, {5, Act::BeginUnpaired, LockedOut}})},
    {"SuccessClosesWindowAndOffer",
     {{0, Act::StartOffer600}, {1, Act::Begin}, {2, Act::EndSucceeded}, {3, Act::Begin, Closed},
      {3, Act::VerifyRight, Closed}, {3, Act::BeginUnpaired}}},
    {"FailureKeepsWindowAndOffer",
     {{0, Act::StartOffer600}, {1, Act::Begin}, {2, Act::EndFailed}, {3, Act::VerifyRight}, {4, Act::EndFailed},
      {5, Act::Begin}}},
    {"ClearOfferClosesBoth",
     {{0, Act::StartOffer600}, {1, Act::ClearOffer}, {2, Act::Begin, Closed}, {2, Act::VerifyRight, Closed}}},
};

class PairingStateScript : public PairingStateTest, public ::testing::WithParamInterface<Script> {};

TEST_P(PairingStateScript, FollowsTheClock) {
  const Instant start = now;
  OfferKey key{};
  for (std::size_t i = 0; i < GetParam().steps.size(); ++i) {
    const Step& step = GetParam().steps[i];
    SCOPED_TRACE("step " + std::to_string(i) + " at " + std::to_string(step.at) + " s");
    now = start + std::chrono::seconds(step.at);
    std::optional<std::expected<void, PairRefusal>> got;
    switch (step.act) {
      case Act::Begin: got = state->begin_pairing_attempt(false); break;
      case Act::BeginUnpaired: got = state->begin_pairing_attempt(true); break;
      case Act::VerifyRight: got = state->verify_offer_key(key); break;
      case Act::VerifyWrong: {
        OfferKey wrong = key;
        wrong.back() ^= 0x01;
        got = state->verify_offer_key(wrong);
        break;
      }
      case Act::EndFailed: state->end_pairing_attempt(false); break;
      case Act::EndSucceeded: state->end_pairing_attempt(true); break;
      case Act::OpenWindow120: state->open_pairing_window(120s); break;
      case Act::StartOffer120: key = state->start_offer(120s); break;
      case Act::StartOffer600: key = state->start_offer(600s); break;
      case Act::StartOfferHour: key = state->start_offer(3600s); break;
      case Act::ClearOffer: state->clear_offer(); break;
      case Act::Registering: EXPECT_TRUE(state->is_registering()); break;
      case Act::Idle: EXPECT_FALSE(state->is_registering()); break;
    }
    if (!got) continue;
    if (step.result) {
      ASSERT_FALSE(got->has_value()) << "expected " << to_string(*step.result);
      EXPECT_EQ(got->error(), *step.result) << to_string(got->error());
    } else {
      EXPECT_TRUE(got->has_value()) << to_string(got->error());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, PairingStateScript, ::testing::ValuesIn(scripts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PairingStateTest, EachOfferHasItsOwnKey) {
  const OfferKey first = state->start_offer(600s);
  const OfferKey second = state->start_offer(600s);
  EXPECT_NE(first, second);
  EXPECT_EQ(state->verify_offer_key(first).error(), PairRefusal::Closed);  // replaced
  EXPECT_TRUE(state->verify_offer_key(second).has_value());
}

TEST_F(PairingStateTest, EndOfferWithdrawsOnlyTheMatchingOffer) {
  const OfferKey old_key = state->start_offer(600s);
  const OfferKey new_key = state->start_offer(600s);
  state->end_offer(old_key);
  OfferKey near_key = new_key;
  near_key.back() ^= 0x80;
  state->end_offer(near_key);
  EXPECT_TRUE(state->begin_pairing_attempt(false).has_value()) << "the window of the newer offer stays";
  state->end_pairing_attempt(false);
  state->end_offer(new_key);
  EXPECT_EQ(state->begin_pairing_attempt(false).error(), PairRefusal::Closed);
  EXPECT_EQ(state->verify_offer_key(new_key).error(), PairRefusal::Closed);
}

TEST_F(PairingStateTest, CancelClosureWithdrawsItsOwnOfferAnyNumberOfTimes) {
  const OfferKey old_key = state->start_offer(600s);
  const OfferCancel old_cancel(state, old_key);
  const OfferKey key = state->start_offer(600s);
  const OfferCancel cancel(state, key);

  old_cancel();
  EXPECT_TRUE(state->begin_pairing_attempt(false).has_value());
  state->end_pairing_attempt(false);

  cancel();
  cancel();
  EXPECT_EQ(state->begin_pairing_attempt(false).error(), PairRefusal::Closed);
  EXPECT_EQ(state->verify_offer_key(key).error(), PairRefusal::Closed);

  // A withdrawn offer's closure does not touch the next one.
  const OfferKey next = state->start_offer(600s);
  cancel();
  EXPECT_TRUE(state->verify_offer_key(next).has_value());
}

TEST_F(PairingStateTest, CancelClosureKeepsTheStateAlive) {
  const OfferKey key = state->start_offer(600s);
  std::weak_ptr<PairingState> watch = state;
  auto cancel = std::make_unique<OfferCancel>(state, key);
  state.reset();
  ASSERT_FALSE(watch.expired());
  (*cancel)();
  cancel.reset();
  EXPECT_TRUE(watch.expired());
}

TEST_F(PairingStateTest, CancelClosureFromTheLinkText) {
  const proto::Ipv4Address host{192, 168, 1, 20};
  const std::string link = make_pairing_offer(*state, 600s, std::span(&host, 1), 47811, CertFingerprint{}, "PC");
  offer_cancel_for_link(state, "  " + link + "\n")();
  EXPECT_EQ(state->begin_pairing_attempt(false).error(), PairRefusal::Closed);

  // A text that does not parse gives a closure that leaves the offer running.
  const std::string next = make_pairing_offer(*state, 600s, std::span(&host, 1), 47811, CertFingerprint{}, "PC");
  offer_cancel_for_link(state, next.substr(0, next.size() - 10) + "&k=AAAA")();
  offer_cancel_for_link(state, "orvane://pair?v=2")();
  OfferCancel{}();
  EXPECT_TRUE(state->verify_offer_key(proto::parse_pair_link(next)->key).has_value());
}

TEST_F(PairingStateTest, MakePairingOfferBuildsTheLinkOfANewOffer) {
  const std::vector<proto::Ipv4Address> addresses{
      {10, 0, 0, 7}, {192, 168, 1, 20}, {172, 16, 0, 1}, {10, 1, 2, 3}, {10, 9, 9, 9}};
  CertFingerprint fingerprint{};
  for (std::size_t i = 0; i < fingerprint.size(); ++i) fingerprint[i] = static_cast<std::uint8_t>(i * 7 + 1);

  const std::string text = make_pairing_offer(*state, 120s, addresses, 47813, fingerprint, "거실 PC");
  auto link = proto::parse_pair_link(text);
  ASSERT_TRUE(link.has_value()) << to_string(link.error()) << ": " << text;
  EXPECT_EQ(link->hosts, std::vector<proto::Ipv4Address>(addresses.begin(), addresses.begin() + 4));
  EXPECT_EQ(link->port, 47813);
  EXPECT_EQ(link->fingerprint, fingerprint);
  EXPECT_EQ(link->name, "거실 PC");

  // The link's key is the offer's, and the offer opened the window for its lifetime.
  now += 119s;
  EXPECT_TRUE(state->begin_pairing_attempt(false).has_value());
  state->end_pairing_attempt(false);
  EXPECT_TRUE(state->verify_offer_key(link->key).has_value());
  state->end_pairing_attempt(false);
  now += 1s;
  EXPECT_EQ(state->begin_pairing_attempt(false).error(), PairRefusal::Closed);
}

TEST_F(PairingStateTest, HugeDurationsDoNotOverflow) {
  state->open_pairing_window(PairingState::Duration::max());
  EXPECT_TRUE(state->begin_pairing_attempt(false).has_value());
  state->end_pairing_attempt(false);
  const OfferKey key = state->start_offer(PairingState::Duration::max());
  EXPECT_TRUE(state->verify_offer_key(key).has_value());
  state->end_pairing_attempt(true);
  state->open_pairing_window(PairingState::Duration::min());
  EXPECT_EQ(state->begin_pairing_attempt(false).error(), PairRefusal::Closed);

  PairingState forever(PairingState::Duration::max(), [this] { return now; });
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(forever.begin_pairing_attempt(true).has_value());
    forever.end_pairing_attempt(false);
  }
  now += std::chrono::hours(24 * 365 * 100);
  EXPECT_EQ(forever.begin_pairing_attempt(true).error(), PairRefusal::LockedOut);
}

TEST(PairingStateRealClock, DefaultsToTheSteadyClock) {
  PairingState state;
  state.open_pairing_window(600s);
  EXPECT_TRUE(state.begin_pairing_attempt(false).has_value());
}

// Sessions on several threads race for the one attempt: exactly one wins each round.
TEST(PairingStateThreads, OnlyOneConcurrentAttemptStarts) {
  PairingState state;
  for (int round = 0; round < 20; ++round) {
    std::atomic<int> started{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        while (!go.load()) std::this_thread::yield();
        if (state.begin_pairing_attempt(true).has_value()) ++started;
      });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(started.load(), 1) << "round " << round;
    EXPECT_TRUE(state.is_registering());
    state.end_pairing_attempt(true);
  }
}

}  // namespace
}  // namespace orvane::core
