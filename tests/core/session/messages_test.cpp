// The phone's messages end to end: what undecodable texts, out-of-turn kinds and binary messages
// get before and after authentication, the size rules, and fragments.

#include <gtest/gtest.h>

#include "session_fixture.hpp"

namespace orvane::test::session {
namespace {

using proto::ErrorCode;

struct Exchange {
  const char* name;
  std::string sent;
  std::string answer;  // what describe() gives for the reply
};

const std::string null_bad_request = text_item(proto::Error{std::nullopt, ErrorCode::BadRequest});

TEST_F(SessionTest, BeforeAuthenticationEachTextGetsItsErrorAndTheSessionGoesOn) {
  const auto credentials = seed();
  auto service = start(session_config());
  auto phone = connect(*service);
  const std::vector<Exchange> cases = {
      {"not JSON", "hello there", null_bad_request},
      {"not an object", "[1,2]", null_bad_request},
      {"no type", R"({"id":3})", null_bad_request},
      {"ping without id", R"({"type":"ping"})", null_bad_request},
      {"known tag, mistyped field", R"({"type":"ping","id":"1"})", null_bad_request},
      {"unknown type", R"({"type":"nope","id":7})", text_item(proto::Error{7, ErrorCode::Unauthorized})},
      {"unknown type, negative id", R"({"type":"nope","id":-7})",
       text_item(proto::Error{std::nullopt, ErrorCode::Unauthorized})},
      {"unknown type, fractional id", R"({"type":"nope","id":7.5})",
       text_item(proto::Error{std::nullopt, ErrorCode::Unauthorized})},
      {"a request of an authenticated phone", R"({"type":"ping","id":4})",
       text_item(proto::Error{4, ErrorCode::Unauthorized})},
      {"input", R"({"type":"mouse_move","dx":1,"dy":2})",
       text_item(proto::Error{std::nullopt, ErrorCode::Unauthorized})},
      {"pairing step without an attempt", R"({"type":"pair_entered","id":5})",
       text_item(proto::Error{5, ErrorCode::BadRequest})},
      {"pair_abort without an attempt", R"({"type":"pair_abort","id":6})",
       text_item(proto::Error{6, ErrorCode::BadRequest})},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(phone.send_text(c.sent)) << c.name;
    EXPECT_EQ(describe(phone.receive()), c.answer) << c.name;
  }
  ASSERT_TRUE(phone.send_binary(std::string_view("OVR1tunnel bytes")));
  EXPECT_EQ(describe(phone.receive()), null_bad_request) << "binary before authentication";

  auto welcome = phone.hello(credentials);
  EXPECT_TRUE(welcome) << welcome.error();
}

TEST_F(SessionTest, AfterAuthenticationUnknownKindsAreUnsupportedAndTunnelFramesKeepQuiet) {
  const auto credentials = seed();
  auto service = start(session_config());
  auto phone = welcomed(*service, credentials);
  const std::vector<Exchange> cases = {
      {"not JSON", "{", null_bad_request},
      {"ping without id", R"({"type":"ping"})", null_bad_request},
      {"unknown type", R"({"type":"nope","id":7})", text_item(proto::Error{7, ErrorCode::Unsupported})},
      {"unknown type, text id", R"({"type":"nope","id":"7"})",
       text_item(proto::Error{std::nullopt, ErrorCode::Unsupported})},
      {"a PC-to-phone kind", R"({"type":"pong","id":2})", text_item(proto::Error{2, ErrorCode::Unsupported})},
      {"a pairing kind", R"({"type":"pair_abort","id":3})", text_item(proto::Error{3, ErrorCode::Unsupported})},
      {"bye", R"({"type":"bye","reason":"timeout"})", text_item(proto::Error{std::nullopt, ErrorCode::Unsupported})},
      {"ping", R"({"type":"ping","id":11})", text_item(proto::Pong{11})},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(phone.send_text(c.sent)) << c.name;
    EXPECT_EQ(describe(phone.receive()), c.answer) << c.name;
  }
  // A tunnel frame without a tunnel is dropped without a word; the next reply proves nothing came.
  ASSERT_TRUE(phone.send_binary(std::string_view("OVR1bytes for nobody")));
  ASSERT_TRUE(phone.send(proto::Ping{12}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Pong{12}));
  for (std::string_view bad : {std::string_view("OVR1"), std::string_view("OVV1xxxx"), std::string_view("x")}) {
    ASSERT_TRUE(phone.send_binary(bad));
    EXPECT_EQ(describe(phone.receive()), null_bad_request) << bad;
  }
}

TEST_F(SessionTest, ATextOf65536BytesIsDecodedOneByteMoreIsTooLarge) {
  const auto credentials = seed();
  auto service = start(session_config());
  auto phone = welcomed(*service, credentials);

  std::string exact = R"({"type":"ping","id":9})";
  exact.append(65'536 - exact.size(), ' ');
  ASSERT_TRUE(phone.send_text(exact));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::Pong{9}));

  std::string over = R"({"type":"ping","id":10})";
  over.append(65'537 - over.size(), ' ');
  ASSERT_TRUE(phone.send_text(over));
  EXPECT_EQ(described(phone.receive_until_end()),
            (std::vector<std::string>{text_item(proto::Error{std::nullopt, ErrorCode::TooLarge}), "close without code"}));
}

TEST_F(SessionTest, AMessageAboveTheWebSocketLimitEndsTheSession) {
  seed();
  auto service = start(session_config());
  auto phone = connect(*service);
  // The PC may close while the rest of the message is still being written.
  (void)phone.send_text(std::string(131'073, ' '));
  auto items = phone.receive_until_end();
  ASSERT_FALSE(items.empty());
  EXPECT_TRUE(items.back().is_end()) << describe(items.back());
  EXPECT_TRUE(wait_preauth_count(*service, 0));
}

TEST_F(SessionTest, FragmentedTextsArriveWhole) {
  const auto credentials = seed();
  auto service = start(session_config());
  auto phone = connect(*service);
  ASSERT_TRUE(phone.send_fragmented_text(text_of(proto::Hello{2, 1, credentials.device_id, credentials.token_text()}),
                                         7));
  auto welcome = phone.expect<proto::Welcome>();
  EXPECT_TRUE(welcome) << welcome.error();
}

TEST_F(SessionTest, PairingRequestsAreRefusedWhilePairingIsClosed) {
  seed();
  auto service = start(session_config());
  auto phone = connect(*service);
  const std::string commit = proto::encode_b64url(proto::random_32());
  ASSERT_TRUE(phone.send(proto::PairStart{1, "New phone", proto::Platform::Android, commit}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::PairDenied{1, proto::DenyReason::Closed}));
  ASSERT_TRUE(phone.send(proto::PairQr{2, "New phone", proto::Platform::Ios, proto::encode_b64url(proto::random_16()),
                                       proto::encode_b64url(proto::random_32())}));
  EXPECT_EQ(describe(phone.receive()), text_item(proto::PairDenied{2, proto::DenyReason::Closed}));
}

}  // namespace
}  // namespace orvane::test::session
