// Pairing end to end: a test phone over loopback TLS pairs by the six-digit code and by the QR
// code, with the user's answers scripted, and then says hello with its new token; every refusal,
// time-out and the lock-out as the phone sees them.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/identity/devices.hpp"
#include "core/session/request_ids.hpp"
#include "proto/pair_link.hpp"
#include "session_fixture.hpp"
#include "support/fake_pairing_ui.hpp"

namespace orvane::test::session {
namespace {

using Answer = FakePairingUi::Answer;
using Op = FakePairingUi::Op;
using proto::DenyReason;
using proto::ErrorCode;

const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

// The phone's side of code pairing.
struct CodeSecret {
  proto::Bytes32 nonce = proto::random_32();
  proto::Bytes32 server_nonce{};
  std::string commit() const { return proto::encode_b64url(proto::compute_commitment(nonce)); }
};

class PairingTest : public SessionTest {
 protected:
  core::ServiceConfig pairing_config() {
    auto c = session_config();
    c.min_entry_time = 0s;
    return c;
  }

  std::unique_ptr<Instance> start_with_ui(core::ServiceConfig c) {
    auto instance = std::make_unique<Instance>(std::move(c), ui_);
    EXPECT_TRUE(instance->start()) << instance->error();
    EXPECT_TRUE(instance->status().wait_for([&](auto& s) { return service::is_listening_on(s, base_); }));
    return instance;
  }

  proto::Bytes32 fingerprint(Instance& instance) {
    auto fp = instance.fingerprint();
    proto::Bytes32 out{};
    std::copy(fp.begin(), fp.end(), out.begin());
    return out;
  }

  // Waits (bounded) until the pairing UI has seen `count` calls.
  std::vector<FakePairingUi::Call> ui_calls(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      auto calls = ui_->calls();
      if (calls.size() >= count) return calls;
      std::this_thread::sleep_for(5ms);
    }
    return ui_->calls();
  }

  bool wait_held(std::size_t count) {
    for (int i = 0; i < 2000; ++i) {
      if (ui_->held_count() == count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  bool wait_not_busy(Instance& instance) {
    for (int i = 0; i < 2000; ++i) {
      if (!instance.handle().pairing_busy()) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // pair_start {id} answered by its challenge; the server nonce goes into `secret`.
  void start_code(TestPhone& phone, CodeSecret& secret, std::uint64_t id = 1, std::string name = "Phone") {
    ASSERT_TRUE(phone.send(proto::PairStart{id, std::move(name), proto::Platform::Android, secret.commit()}));
    auto challenge = phone.expect<proto::PairChallenge>();
    ASSERT_TRUE(challenge) << challenge.error();
    EXPECT_EQ(challenge->id, id);
    EXPECT_EQ(challenge->server_nonce.size(), 43u);
    auto server_nonce = proto::decode_b64url_32(challenge->server_nonce);
    ASSERT_TRUE(server_nonce);
    secret.server_nonce = *server_nonce;
  }

  // Up to the code on the PC's screen: pair_start, pair_reveal, show_pair_code.
  void show_code(TestPhone& phone, CodeSecret& secret, std::uint64_t first_id = 1) {
    const std::size_t before = ui_->calls().size();
    ASSERT_NO_FATAL_FAILURE(start_code(phone, secret, first_id));
    ASSERT_TRUE(phone.send(proto::PairReveal{first_id + 1, proto::encode_b64url(secret.nonce)}));
    auto calls = ui_calls(before + 1);
    ASSERT_GT(calls.size(), before);
    ASSERT_EQ(calls[before].op, Op::ShowPairCode);
  }

  // An offer of the running server for `lifetime`; its one-time key.
  proto::Bytes16 offer(Instance& instance, std::chrono::milliseconds lifetime = 60s) {
    const std::vector<proto::Ipv4Address> addresses = {{192, 168, 0, 10}};
    auto link = instance.handle().new_pairing_offer(lifetime, addresses, "PC");
    EXPECT_TRUE(link);
    auto parsed = proto::parse_pair_link(link.value_or(""));
    EXPECT_TRUE(parsed);
    return parsed ? parsed->key : proto::Bytes16{};
  }

  static proto::PairQr qr_request(std::uint64_t id, const proto::Bytes16& key, const proto::Bytes32& nonce,
                                  std::string name = "Phone") {
    return proto::PairQr{id, std::move(name), proto::Platform::Ios, proto::encode_b64url(key),
                         proto::encode_b64url(nonce)};
  }

  // The pair_ok text and the notices after it; the phone's new credentials.
  std::optional<PhoneCredentials> expect_pair_ok(TestPhone& phone, Instance& instance, std::uint64_t id,
                                                 const std::optional<std::string>& bt_address = std::nullopt) {
    auto item = phone.receive();
    EXPECT_TRUE(item.is_text()) << describe(item);
    auto message = proto::decode_message(item.data);
    if (!message || !std::holds_alternative<proto::PairOk>(*message)) {
      ADD_FAILURE() << describe(item);
      return std::nullopt;
    }
    const auto& ok = std::get<proto::PairOk>(*message);
    EXPECT_TRUE(std::regex_match(ok.device_id, uuid_v4)) << ok.device_id;
    auto token = proto::decode_b64url_32(ok.token);
    EXPECT_TRUE(token) << ok.token;
    // Byte for byte as the PC writes it.
    EXPECT_EQ(item.data, text_of(proto::PairOk{id, ok.device_id, ok.token, instance.pc_id(), bt_address}));
    auto relay = phone.expect<proto::Relay>();
    EXPECT_TRUE(relay) << relay.error();
    auto rdp = phone.expect<proto::Rdp>();
    EXPECT_TRUE(rdp) << rdp.error();
    if (!token) return std::nullopt;
    return PhoneCredentials{ok.device_id, *token};
  }

  std::string read_devices() { return read_text(root_ / "config" / "devices.json"); }

  std::shared_ptr<FakePairingUi> ui_ = std::make_shared<FakePairingUi>(Answer::Hold);
};

// Reading the pairing's outcome from the other side: the stored record and a new hello.
void expect_stored_exactly(const std::string& devices_json, const PhoneCredentials& phone, const std::string& name,
                           proto::Platform platform, std::uint64_t paired_after) {
  auto devices = core::parse_devices(devices_json);
  ASSERT_TRUE(devices) << devices_json;
  ASSERT_EQ(devices->size(), 1u) << devices_json;
  const auto& d = devices->front();
  EXPECT_EQ(d.device_id, phone.device_id);
  EXPECT_EQ(d.name, name);
  EXPECT_EQ(d.platform, platform);
  EXPECT_EQ(d.token_hash, proto::sha256_array(phone.token)) << "only the token's hash is stored";
  EXPECT_GE(d.paired_at, paired_after);
  EXPECT_EQ(devices_json, core::format_devices(*devices));
  EXPECT_EQ(devices_json.find(phone.token_text()), std::string::npos);
}

std::uint64_t unix_now() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

TEST_F(PairingTest, TheFirstPhonePairsByCodeWithoutAWindowAndSaysHelloWithItsNewToken) {
  auto service = start_with_ui(pairing_config());
  const auto before = unix_now();
  auto phone = connect(*service);
  CodeSecret secret;
  ASSERT_NO_FATAL_FAILURE(start_code(phone, secret, 1, "  My\tPhone \u200B 12 "));
  ASSERT_TRUE(phone.send(proto::PairReveal{2, proto::encode_b64url(secret.nonce)}));
  auto calls = ui_calls(1);
  const std::string code = proto::compute_sas_code(fingerprint(*service), secret.nonce, secret.server_nonce);
  ASSERT_EQ(calls, (std::vector<FakePairingUi::Call>{{Op::ShowPairCode, "My Phone 12", code}}));
  ui_->script({Answer::Allow});
  ASSERT_TRUE(phone.send(proto::PairEntered{3}));
  auto credentials = expect_pair_ok(phone, *service, 3);
  ASSERT_TRUE(credentials);
  // Authenticated without hello: requests are taken at once.
  ASSERT_TRUE(phone.send(proto::Ping{4}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Pong{4}));
  EXPECT_EQ(ui_calls(3), (std::vector<FakePairingUi::Call>{{Op::ShowPairCode, "My Phone 12", code},
                                                            {Op::ConfirmEntered, "My Phone 12", ""},
                                                            {Op::ClosePairWindow, "", ""}}));
  EXPECT_EQ(service->handle().active_phone_id(), credentials->device_id);
  ASSERT_NO_FATAL_FAILURE(
      expect_stored_exactly(read_devices(), *credentials, "My Phone 12", proto::Platform::Android, before));

  ASSERT_TRUE(phone.close());
  auto again = connect(*service);
  auto welcome = again.hello(*credentials);
  ASSERT_TRUE(welcome) << welcome.error();
  EXPECT_EQ(welcome->pc_id, service->pc_id());
}

TEST_F(PairingTest, AQrOfferPairsOnceAgainstTheCheckCodeAndTheNewTokenSaysHello) {
  auto c = pairing_config();
  c.bt_address = "00:1A:7D:DA:71:13";
  seed();  // a phone is paired already: the offer opens the way
  auto service = start_with_ui(c);
  const auto key = offer(*service);
  const auto nonce = proto::random_32();
  const std::string name = std::string("\x1b[2J") + std::string(40, 'x');
  const std::string shown_name = "[2J" + std::string(29, 'x');
  const auto before = unix_now();

  auto phone = connect(*service);
  ui_->script({Answer::Allow});
  ASSERT_TRUE(phone.send(qr_request(5, key, nonce, name)));
  auto credentials = expect_pair_ok(phone, *service, 5, c.bt_address);
  ASSERT_TRUE(credentials);
  const std::string check = proto::compute_qr_check_code(fingerprint(*service), key, nonce);
  EXPECT_EQ(ui_calls(2), (std::vector<FakePairingUi::Call>{{Op::ConfirmCheckCode, shown_name, check},
                                                            {Op::ClosePairWindow, "", ""}}));
  auto devices = core::parse_devices(read_devices());
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u) << "the seeded phone and the new one";
  EXPECT_EQ(devices->back().name, shown_name);
  EXPECT_EQ(devices->back().token_hash, proto::sha256_array(credentials->token));
  EXPECT_EQ(devices->back().platform, proto::Platform::Ios);
  EXPECT_GE(devices->back().paired_at, before);

  // The key is used up, and the successful pairing closed the way for the code too.
  auto second = connect(*service);
  ASSERT_TRUE(second.send(qr_request(1, key, nonce)));
  EXPECT_EQ(describe(second.receive()), text_item(proto::PairDenied{1, DenyReason::Closed}));
  CodeSecret secret;
  ASSERT_TRUE(second.send(proto::PairStart{2, "P", proto::Platform::Android, secret.commit()}));
  EXPECT_EQ(describe(second.receive()), text_item(proto::PairDenied{2, DenyReason::Closed}));

  ASSERT_TRUE(phone.close());
  auto again = connect(*service);
  auto welcome = again.hello(*credentials);
  ASSERT_TRUE(welcome) << welcome.error();
  EXPECT_EQ(welcome->bt_address, c.bt_address);
}

TEST_F(PairingTest, RequestsThatCannotStartAnAttemptAreAnsweredAndTheSessionGoesOn) {
  seed();
  auto service = start_with_ui(pairing_config());
  auto phone = connect(*service);
  const auto nonce = proto::encode_b64url(proto::random_32());
  const auto key = proto::encode_b64url(proto::random_16());
  const std::vector<std::pair<proto::Message, proto::Message>> cases = {
      {proto::PairStart{1, "P", proto::Platform::Android, "short"}, proto::Error{1, ErrorCode::BadRequest}},
      {proto::PairStart{2, "P", proto::Platform::Android, nonce + "="}, proto::Error{2, ErrorCode::BadRequest}},
      {proto::PairStart{3, "P", proto::Platform::Android, nonce}, proto::PairDenied{3, DenyReason::Closed}},
      {proto::PairQr{4, "P", proto::Platform::Ios, nonce, nonce}, proto::Error{4, ErrorCode::BadRequest}},
      {proto::PairQr{5, "P", proto::Platform::Ios, key, key}, proto::Error{5, ErrorCode::BadRequest}},
      {proto::PairQr{6, "P", proto::Platform::Ios, key, nonce}, proto::PairDenied{6, DenyReason::Closed}},
      {proto::PairReveal{7, nonce}, proto::Error{7, ErrorCode::BadRequest}},
      {proto::PairEntered{8}, proto::Error{8, ErrorCode::BadRequest}},
  };
  for (const auto& [request, answer] : cases) {
    ASSERT_TRUE(phone.send(request));
    EXPECT_EQ(describe(phone.receive()), text_item(answer)) << text_of(request);
  }
  // Once the window is open the same connection pairs.
  service->handle().allow_pairing_for(60s);
  CodeSecret secret;
  ASSERT_NO_FATAL_FAILURE(start_code(phone, secret, 9));
  EXPECT_TRUE(ui_->calls().empty());
}

TEST_F(PairingTest, AWrongRevealATooEarlyEntryAndARefusalAreRejectedAndANewAttemptMayFollow) {
  auto c = pairing_config();
  c.min_entry_time = 60s;
  auto service = start_with_ui(c);
  auto phone = connect(*service);

  // The revealed nonce is not the committed one, or no nonce at all.
  for (const std::string& revealed : {proto::encode_b64url(proto::random_32()), std::string("!")}) {
    CodeSecret secret;
    ASSERT_NO_FATAL_FAILURE(start_code(phone, secret, 1));
    ASSERT_TRUE(phone.send(proto::PairReveal{2, revealed}));
    EXPECT_EQ(describe(phone.receive()), text_item(proto::PairDenied{2, DenyReason::Rejected}));
  }
  EXPECT_TRUE(ui_->calls().empty()) << "no code was shown";

  // pair_entered sooner than the minimum display time: a guess.
  CodeSecret early;
  ASSERT_NO_FATAL_FAILURE(show_code(phone, early, 10));
  ASSERT_TRUE(phone.send(proto::PairEntered{12}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::PairDenied{12, DenyReason::Rejected}));
  auto calls = ui_calls(2);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].op, Op::ClosePairWindow);
  EXPECT_EQ(ui_->question_count(), 0u);
  EXPECT_FALSE(service->handle().pairing_busy());
}

TEST_F(PairingTest, TheUsersRefusalIsRejectedAndTheWindowClosed) {
  auto c = pairing_config();
  c.min_entry_time = 300ms;
  auto service = start_with_ui(c);
  auto phone = connect(*service);
  CodeSecret secret;
  ASSERT_NO_FATAL_FAILURE(show_code(phone, secret));
  // Well past the minimum display time.
  std::this_thread::sleep_for(600ms);
  ui_->script({Answer::Reject});
  ASSERT_TRUE(phone.send(proto::PairEntered{3}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::PairDenied{3, DenyReason::Rejected}));
  auto calls = ui_calls(3);
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].op, Op::ConfirmEntered);
  EXPECT_EQ(calls[2].op, Op::ClosePairWindow);
  EXPECT_FALSE(std::filesystem::exists(root_ / "config" / "devices.json"));

  // The window went away before the user decided: refused too.
  CodeSecret next;
  ASSERT_NO_FATAL_FAILURE(show_code(phone, next, 4));
  std::this_thread::sleep_for(600ms);
  ui_->script({Answer::CloseWindow});
  ASSERT_TRUE(phone.send(proto::PairEntered{6}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::PairDenied{6, DenyReason::Rejected}));
}

TEST_F(PairingTest, MessagesOutOfTurnAreBadRequestsAndTheAttemptGoesOn) {
  auto service = start_with_ui(pairing_config());
  const auto key = offer(*service);
  auto phone = connect(*service);
  CodeSecret secret;
  ASSERT_NO_FATAL_FAILURE(start_code(phone, secret, 1));
  const std::vector<proto::Message> out_of_turn = {
      proto::Ping{2},
      proto::PairEntered{3},
      proto::PairStart{4, "P", proto::Platform::Android, secret.commit()},
      proto::PairQr{5, "P", proto::Platform::Ios, proto::encode_b64url(key), proto::encode_b64url(secret.nonce)},
      proto::Hello{6, 1, phone_a, proto::encode_b64url(proto::random_32())},
  };
  for (const auto& message : out_of_turn) {
    ASSERT_TRUE(phone.send(message));
    EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{core::message_request_id(message),
                                                                ErrorCode::BadRequest}))
        << text_of(message);
  }
  ASSERT_TRUE(phone.send(proto::PairReveal{7, proto::encode_b64url(secret.nonce)}));
  ASSERT_EQ(ui_calls(1).size(), 1u);
  ASSERT_TRUE(phone.send(proto::PairReveal{8, proto::encode_b64url(secret.nonce)}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{8, ErrorCode::BadRequest})) << "a second reveal";

  // pair_abort: no reply; the next attempt may start on the same connection at once.
  ASSERT_TRUE(phone.send(proto::PairAbort{9}));
  CodeSecret next;
  ASSERT_NO_FATAL_FAILURE(start_code(phone, next, 10));
  EXPECT_EQ(ui_calls(2).back().op, Op::ClosePairWindow);
}

TEST_F(PairingTest, EachStepTimesOutWithTheLatestIdAndTheConnectionCloses) {
  struct Case {
    const char* step;
    std::chrono::milliseconds reveal_timeout, confirm_window;
    std::uint64_t denied_id;
    std::vector<Op> ui_ops;
  };
  const std::vector<Case> cases = {
      {"no reveal", 2s, 60s, 2, {}},
      {"no entry", 60s, 3s, 2, {Op::ShowPairCode, Op::ClosePairWindow}},
      {"no decision", 60s, 3s, 3, {Op::ShowPairCode, Op::ConfirmEntered, Op::ClosePairWindow}},
      {"no qr decision", 60s, 3s, 9, {Op::ConfirmCheckCode, Op::ClosePairWindow}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    ui_ = std::make_shared<FakePairingUi>(Answer::Hold);
    auto config = pairing_config();
    config.reveal_timeout = c.reveal_timeout;
    config.confirm_window = c.confirm_window;
    auto service = start_with_ui(config);
    auto phone = connect(*service);
    const std::string step = c.step;
    if (step == "no qr decision") {
      ASSERT_TRUE(phone.send(qr_request(9, offer(*service), proto::random_32())));
      ASSERT_TRUE(wait_held(1));
    } else {
      CodeSecret secret;
      ASSERT_NO_FATAL_FAILURE(start_code(phone, secret, 1));
      if (step == "no reveal") {
        ASSERT_TRUE(phone.send(proto::Ping{2}));  // the latest id seen
        EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{2, ErrorCode::BadRequest}));
      } else {
        ASSERT_TRUE(phone.send(proto::PairReveal{2, proto::encode_b64url(secret.nonce)}));
        if (step == "no decision") {
          ASSERT_EQ(ui_calls(1).size(), 1u);
          ASSERT_TRUE(phone.send(proto::PairEntered{3}));
          ASSERT_TRUE(wait_held(1));
        }
      }
    }
    EXPECT_EQ(described(phone.receive_until_end()),
              (std::vector<std::string>{text_item(proto::PairDenied{c.denied_id, DenyReason::Timeout}),
                                        "close without code"}));
    // The attempt ended as a failure, the window closed and its question with it.
    EXPECT_TRUE(wait_not_busy(*service));
    EXPECT_TRUE(wait_held(0));
    std::vector<Op> ops;
    for (const auto& call : ui_calls(c.ui_ops.size())) ops.push_back(call.op);
    EXPECT_EQ(ops, c.ui_ops);
  }
}

TEST_F(PairingTest, TheConfirmWindowCountsFromPairStart) {
  auto c = pairing_config();
  c.confirm_window = 1s;
  auto service = start_with_ui(c);
  auto phone = connect(*service);
  CodeSecret secret;
  ASSERT_NO_FATAL_FAILURE(start_code(phone, secret, 1));
  std::this_thread::sleep_for(1500ms);  // the reveal time has not passed, the confirm window has
  ASSERT_TRUE(phone.send(proto::PairReveal{2, proto::encode_b64url(secret.nonce)}));
  EXPECT_EQ(described(phone.receive_until_end()),
            (std::vector<std::string>{text_item(proto::PairDenied{2, DenyReason::Timeout}), "close without code"}));
}

TEST_F(PairingTest, ASecondPhoneIsBusyWhileAnAttemptRunsAndTheOfferSurvivesIt) {
  auto service = start_with_ui(pairing_config());
  const auto key = offer(*service);
  auto first = connect(*service);
  CodeSecret secret;
  ASSERT_NO_FATAL_FAILURE(start_code(first, secret, 1));

  auto second = connect(*service);
  CodeSecret other;
  ASSERT_TRUE(second.send(proto::PairStart{1, "B", proto::Platform::Android, other.commit()}));
  EXPECT_EQ(describe(second.receive()), text_item(proto::PairDenied{1, DenyReason::Busy}));
  const auto nonce = proto::random_32();
  ASSERT_TRUE(second.send(qr_request(2, key, nonce, "B")));
  EXPECT_EQ(describe(second.receive()), text_item(proto::PairDenied{2, DenyReason::Busy}));

  // The first gives up; the offer was not used up by the busy answer.
  ASSERT_TRUE(first.send(proto::PairAbort{2}));
  ASSERT_TRUE(wait_not_busy(*service));
  ui_->script({Answer::Allow});
  ASSERT_TRUE(second.send(qr_request(3, key, nonce, "B")));
  EXPECT_TRUE(expect_pair_ok(second, *service, 3));
}

TEST_F(PairingTest, AWrongQrKeyIsClosedAndTheRightKeyStillWorksButNotAnExpiredOne) {
  seed();
  auto service = start_with_ui(pairing_config());
  auto phone = connect(*service);
  auto key = offer(*service);
  auto wrong = key;
  wrong[0] ^= 0x80;
  ASSERT_TRUE(phone.send(qr_request(1, wrong, proto::random_32())));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::PairDenied{1, DenyReason::Closed}));
  ASSERT_TRUE(phone.send(qr_request(2, key, proto::random_32())));
  ASSERT_TRUE(wait_held(1));
  ASSERT_TRUE(phone.send(proto::PairAbort{3}));
  ASSERT_TRUE(wait_held(0));
  ASSERT_TRUE(wait_not_busy(*service));

  const auto expired = offer(*service, 1ms);
  std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(phone.send(qr_request(4, expired, proto::random_32())));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::PairDenied{4, DenyReason::Closed}));
}

TEST_F(PairingTest, TheFifthFailureLocksPairingOutAlsoWhenAPhoneLeavesMidAttempt) {
  auto service = start_with_ui(pairing_config());
  const auto key = offer(*service);
  {
    auto phone = connect(*service);
    for (std::uint64_t i = 0; i < 3; ++i) {  // three wrong reveals
      CodeSecret secret;
      ASSERT_NO_FATAL_FAILURE(start_code(phone, secret, 10 * i));
      ASSERT_TRUE(phone.send(proto::PairReveal{10 * i + 1, proto::encode_b64url(proto::random_32())}));
      EXPECT_EQ(describe(phone.receive()), text_item(proto::PairDenied{10 * i + 1, DenyReason::Rejected}));
    }
    auto wrong = key;  // a wrong QR key
    wrong[15] ^= 1;
    ASSERT_TRUE(phone.send(qr_request(40, wrong, proto::random_32())));
    EXPECT_EQ(describe(phone.receive()), text_item(proto::PairDenied{40, DenyReason::Closed}));
    CodeSecret left;  // and a phone that vanishes mid-attempt
    ASSERT_NO_FATAL_FAILURE(start_code(phone, left, 50));
    phone.reset();
  }
  ASSERT_TRUE(wait_not_busy(*service));
  auto phone = connect(*service);
  CodeSecret secret;
  ASSERT_TRUE(phone.send(proto::PairStart{1, "P", proto::Platform::Android, secret.commit()}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{1, ErrorCode::RateLimited}));
  ASSERT_TRUE(phone.send(qr_request(2, key, proto::random_32())));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Error{2, ErrorCode::RateLimited}));
}

TEST_F(PairingTest, AStoreThatFailsRejectsThePhoneAndEndsTheSession) {
  auto service = start_with_ui(pairing_config());
  std::filesystem::create_directory(root_ / "config" / "devices.tmp");
  auto phone = connect(*service);
  ui_->script({Answer::Allow});
  ASSERT_TRUE(phone.send(qr_request(3, offer(*service), proto::random_32())));
  EXPECT_EQ(described(phone.receive_until_end()),
            (std::vector<std::string>{text_item(proto::PairDenied{3, DenyReason::Rejected}), "close without code"}));
  EXPECT_FALSE(std::filesystem::exists(root_ / "config" / "devices.json"));
  EXPECT_EQ(service->handle().active_phone_id(), std::nullopt);
}

}  // namespace
}  // namespace orvane::test::session
