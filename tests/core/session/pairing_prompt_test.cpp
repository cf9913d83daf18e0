// The pieces of a pairing attempt that need no connection: phone names, the reveal check, the
// prompt's release and the commit against a real identity store with the writer's queue at hand.

#include "core/session/pairing_prompt.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <memory>
#include <regex>
#include <thread>
#include <string>
#include <vector>

#include "core/identity/devices.hpp"
#include "core/identity/identity_store.hpp"
#include "support/fake_pairing_ui.hpp"
#include "support/identity_fixture.hpp"

namespace orvane::core {
namespace {

using test::FakePairingUi;
using Op = FakePairingUi::Op;

std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(SanitizePhoneName, CleansSpacesControlsAndInvisibleCharactersAndCutsAt32) {
  struct Case {
    const char* what;
    std::string name;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"spaces, tab and a zero-width space", "  My\tPhone \u200B 12 ", "My Phone 12"},
      {"plain", "Galaxy S24", "Galaxy S24"},
      {"only spaces and controls", " \t\r\n\x01\x7f ", "이름 없는 폰"},
      {"empty", "", "이름 없는 폰"},
      {"controls inside a word are dropped", "Pho\x01ne\x1b[31m", "Phone[31m"},
      {"C1 controls dropped, NEL and NBSP are spaces", "a\u0085b\u00A0c\u0090d", "a b cd"},
      {"bidirectional overrides and BOM dropped", "\u202Eevil\u202C\uFEFF\u2066x", "evilx"},
      {"ideographic and line separators are spaces", "가\u3000나\u2028다", "가 나 다"},
      {"40 Korean syllables keep the first 32", repeat("가", 40), repeat("가", 32)},
      {"40 letters keep the first 32", repeat("a", 40), repeat("a", 32)},
      {"a space after the 32nd character goes", repeat("b", 32) + " tail", repeat("b", 32)},
      {"a 32nd character that is a space is cut", repeat("c", 31) + " tail", repeat("c", 31)},
      {"four-byte characters count once", repeat("\U0001F600", 33), repeat("\U0001F600", 32)},
      {"malformed bytes become U+FFFD", "ab\xff", "ab\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_phone_name(c.name), c.expected) << c.what;
  EXPECT_EQ(sanitize_phone_name(repeat("가", 40)).size(), 96u);
}

TEST(CheckReveal, KeepsOnlyTheNonceOfTheCommitment) {
  const auto nonce = proto::random_32();
  const auto commitment = proto::compute_commitment(nonce);
  EXPECT_EQ(check_reveal(nonce, commitment), nonce);
  auto other = nonce;
  other[31] ^= 1;
  EXPECT_EQ(check_reveal(other, commitment), std::nullopt);
  EXPECT_EQ(check_reveal(std::nullopt, commitment), std::nullopt) << "an undecodable nonce";
  EXPECT_EQ(check_reveal(commitment, commitment), std::nullopt) << "the commitment itself is no nonce";
}

class PairingCommitTest : public test::identity::IdentityFolderTest {
 protected:
  void SetUp() override {
    IdentityFolderTest::SetUp();
    auto identity = load_or_create(folder());
    ASSERT_TRUE(identity) << identity.error().message;
    identity_ = *identity;
    ServerStateParts parts;
    parts.pc_name = "PC";
    parts.identity = identity_;
    parts.pairing_state = pairing_;
    parts.pairing_ui = ui_;
    parts.clock = [] { return std::uint64_t{1'700'000'000}; };
    shutdown_ = async::make_watch(false);
    server_ = make_server_state(shutdown_->second, std::move(parts));
  }

  // A QR prompt whose attempt has started, as pair_qr leaves it.
  std::unique_ptr<PairingPrompt> started_prompt(std::uint64_t id) {
    EXPECT_TRUE(pairing_->begin_pairing_attempt(true));
    return std::make_unique<PairingPrompt>("Pixel", "0815", server_, proto::Platform::Ios, id);
  }

  // session_pair_commit run to its end on a runtime of its own, as a session runs it.
  std::optional<std::string> commit(std::unique_ptr<PairingPrompt> prompt, std::uint64_t id, TextSender& text_queue) {
    boost::asio::io_context io;
    auto guard = boost::asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    auto done = boost::asio::co_spawn(
        io, session_pair_commit(std::move(prompt), id, *server_, text_queue, 3, bye_.sender, false),
        boost::asio::use_future);
    auto result = done.get();
    guard.reset();
    runner.join();
    return result;
  }

  std::vector<PairedDevice> stored() {
    auto lock = identity_->lock();
    return list_devices(*identity_);
  }

  std::shared_ptr<IdentityStore> identity_;
  std::shared_ptr<PairingState> pairing_ = std::make_shared<PairingState>();
  std::shared_ptr<FakePairingUi> ui_ = std::make_shared<FakePairingUi>();
  std::optional<std::pair<async::WatchSender<bool>, async::WatchReceiver<bool>>> shutdown_;
  std::shared_ptr<ServerState> server_;
  ByeChannel bye_ = make_bye_channel();
};

TEST_F(PairingCommitTest, StoresTheHashQueuesPairOkAndMakesTheSessionTheConnectedPhone) {
  auto [senders, inputs] = make_writer_inputs();
  auto device_id = commit(started_prompt(7), 7, senders.text_queue);
  ASSERT_TRUE(device_id);
  EXPECT_TRUE(std::regex_match(*device_id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << *device_id;

  auto text = inputs.text_queue.try_receive();
  ASSERT_TRUE(text);
  auto message = proto::decode_message(*text);
  ASSERT_TRUE(message);
  auto* ok = std::get_if<proto::PairOk>(&*message);
  ASSERT_NE(ok, nullptr) << *text;
  const auto token = proto::decode_b64url_32(ok->token);
  ASSERT_TRUE(token);
  EXPECT_EQ(*text, proto::encode_message(proto::PairOk{7, *device_id, ok->token, identity_->pc_id, std::nullopt}));

  const auto devices = stored();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0], (PairedDevice{*device_id, "Pixel", proto::sha256_array(*token), 1'700'000'000,
                                      proto::Platform::Ios}));
  EXPECT_EQ(current_phone_id(*server_), device_id);
  EXPECT_FALSE(pairing_->is_registering());
  EXPECT_EQ(ui_->calls(), (std::vector<FakePairingUi::Call>{{Op::ClosePairWindow, {}, {}}}));
  // A success is no failure: four more failures do not lock pairing out yet.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(pairing_->begin_pairing_attempt(true));
    pairing_->end_pairing_attempt(false);
  }
  EXPECT_TRUE(pairing_->begin_pairing_attempt(true));
}

TEST_F(PairingCommitTest, APairOkThatCannotBeQueuedLeavesNoPhoneStoredAndCountsAsAFailure) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    auto [senders, inputs] = make_writer_inputs();
    { auto gone = std::move(inputs); }  // the writer has ended
    auto device_id = commit(started_prompt(attempt), attempt, senders.text_queue);
    EXPECT_FALSE(device_id);
    EXPECT_TRUE(stored().empty());
    EXPECT_EQ(test::read_text(file("devices.json")), "[]");
    EXPECT_EQ(current_phone_id(*server_), std::nullopt);
  }
  EXPECT_EQ(pairing_->begin_pairing_attempt(true), std::unexpected(PairRefusal::LockedOut))
      << "each of the five counted as a failed attempt";
}

TEST_F(PairingCommitTest, AFailedStoreQueuesRejectedAndChangesNothing) {
  // The temporary file of the atomic write cannot be made.
  std::filesystem::create_directory(file("devices.tmp"));
  log::Capture log;
  auto [senders, inputs] = make_writer_inputs();
  EXPECT_FALSE(commit(started_prompt(9), 9, senders.text_queue));
  auto text = inputs.text_queue.try_receive();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"type":"pair_denied","id":9,"reason":"rejected"})");
  EXPECT_FALSE(inputs.text_queue.try_receive()) << "nothing else, no token";
  EXPECT_TRUE(stored().empty());
  EXPECT_FALSE(std::filesystem::exists(file("devices.json")));
  EXPECT_EQ(current_phone_id(*server_), std::nullopt);
  EXPECT_FALSE(pairing_->is_registering());
  bool logged = false;
  for (const auto& e : log.events()) {
    logged |= e.level == log::Level::error && e.target == "orvane_core::session" &&
              e.text.starts_with("짝 맺은 폰을 저장하지 못했습니다: ");
  }
  EXPECT_TRUE(logged);
}

TEST_F(PairingCommitTest, ReleasingAPromptEndsItsAttemptAndClosesOnlyAWindowItShowed) {
  ASSERT_TRUE(pairing_->begin_pairing_attempt(true));
  {
    PairingPrompt prompt("Pixel", server_, proto::Platform::Android, 1, proto::random_32(), proto::random_32());
    EXPECT_EQ(prompt_elapsed(prompt), PairingPrompt::Clock::duration::zero());
  }
  EXPECT_FALSE(pairing_->is_registering());
  EXPECT_TRUE(ui_->calls().empty()) << "the code was never shown";

  ASSERT_TRUE(pairing_->begin_pairing_attempt(true));
  {
    PairingPrompt prompt("Pixel", server_, proto::Platform::Android, 1, proto::random_32(), proto::random_32());
    show_prompt(prompt, "123456");
    EXPECT_TRUE(std::holds_alternative<prompt_phase::CodeShown>(prompt.phase));
    EXPECT_TRUE(prompt.shown);
  }
  EXPECT_FALSE(pairing_->is_registering());
  EXPECT_EQ(ui_->calls(), (std::vector<FakePairingUi::Call>{{Op::ShowPairCode, "Pixel", "123456"},
                                                             {Op::ClosePairWindow, {}, {}}}));
}

}  // namespace
}  // namespace orvane::core
