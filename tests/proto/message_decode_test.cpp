// Reading messages: exactly the accepted set of texts, and which failure every refused text gives.

#include "proto/message.hpp"

#include <gtest/gtest.h>

#include "support/describe_decoded.hpp"

#include <string>
#include <vector>

namespace orvane::proto {
namespace {

using test::describe;

std::string nested_arrays(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// `levels` arrays and objects in all, the message object included.
std::string message_nested(int levels) {
  return R"({"type":"ping","id":1,"deep":)" + nested_arrays(levels - 1) + "}";
}

struct Accepted {
  std::string text;
  Message expected;
};

const std::vector<Accepted> accepted_cases = {
    // Envelope: member order, duplicates, blanks, unknown members.
    {R"({"id":5,"type":"ping"})", Ping{.id = 5}},
    {R"({"type":"ping","id":1,"id":2})", Ping{.id = 2}},
    {R"({"type":"hello","type":"ping","id":1})", Ping{.id = 1}},
    {R"({"type":"nope","id":3,"type":"ping"})", Ping{.id = 3}},
    {R"({"type":"ping","id":-1,"id":2})", Ping{.id = 2}},
    {" \t\r\n{\"type\":\"ping\",\"id\":5} \t\r\n", Ping{.id = 5}},
    {"{ \"type\" : \"ping\" ,\n \"id\" : 5 }", Ping{.id = 5}},
    {R"({"type":"p\u0069ng","id":5})", Ping{.id = 5}},
    {R"({"type":"rdp_close"})", RdpClose{}},
    {R"({"type":"rdp_close","x":[1,2]})", RdpClose{}},
    {R"({"type":"rdp_close","id":5})", RdpClose{}},
    {R"({"type":"ping","id":1,"x":{"a":[null,true,1.5e300,"s",{}]},"ID":"x"})", Ping{.id = 1}},
    {message_nested(127), Ping{.id = 1}},
    {R"({"type":"pair_start","id":1,"deviceName":"n","platform":"test","commit":"c","extra":0})",
     PairStart{.id = 1, .device_name = "n", .platform = Platform::Test, .commit = "c"}},
    {R"({"type":"hello","id":1,"proto":1,"deviceId":"d","token":"first","token":"second"})",
     Hello{.id = 1, .proto = 1, .device_id = "d", .token = "second"}},
    // Integer edges.
    {R"({"type":"ping","id":18446744073709551615})", Ping{.id = 18446744073709551615ULL}},
    {R"({"type":"ping","id":0})", Ping{.id = 0}},
    {R"({"type":"ping","id":-0})", Ping{.id = 0}},
    {R"({"type":"view_start","id":1,"width":4294967295,"height":0,"zoom":255,"cursorMin":65535})",
     ViewStart{.id = 1, .width = 4294967295U, .height = 0, .zoom = 255, .cursor_min = 65535}},
    {R"({"type":"mouse_move","dx":-2147483648,"dy":2147483647})",
     MouseMove{.dx = -2147483647 - 1, .dy = 2147483647}},
    {R"({"type":"key","usage":65535,"modifiers":255,"action":"up"})",
     Key{.usage = 65535, .modifiers = 255, .action = KeyAction::Up}},
    {R"({"type":"announce","proto":4294967295,"nonce":"","pcId":"","name":"","os":"linux","port":65535})",
     Announce{.proto = 4294967295U, .os = OsKind::Linux, .port = 65535}},
    // Optional fields: missing and null read as absent.
    {R"({"type":"error","code":"too_large"})", Error{.code = ErrorCode::TooLarge}},
    {R"({"type":"error","id":null,"code":"too_large"})", Error{.code = ErrorCode::TooLarge}},
    {R"({"type":"view_state","state":"denied"})", ViewState{.state = ViewStreamState::Denied}},
    {R"({"type":"view_start","id":1,"width":2,"height":3,"zoom":0,"cursorMin":null})",
     ViewStart{.id = 1, .width = 2, .height = 3, .zoom = 0}},
    {R"({"type":"pair_ok","id":1,"deviceId":"d","token":"t","pcId":"p","btAddress":null})",
     PairOk{.id = 1, .device_id = "d", .token = "t", .pc_id = "p"}},
    {R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows","features":[],"btAddress":null})",
     Welcome{.id = 1, .proto = 1, .pc_id = "p", .name = "n"}},
    {R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows","features":["input"],"macs":[]})",
     Welcome{.id = 1, .proto = 1, .pc_id = "p", .name = "n", .features = {"input"}}},
    {R"({"type":"relay","enabled":true})", Relay{.enabled = true}},
    {R"({"type":"relay","enabled":false,"key":null})", Relay{.enabled = false}},
    {R"({"type":"rdp_state","state":"closed"})", RdpState{.state = TunnelState::Closed}},
    {R"({"type":"rdp_state","state":"refused","reason":null,"id":null})", RdpState{.state = TunnelState::Refused}},
    {R"({"type":"rdp_state","id":2,"state":"refused","reason":"local"})",
     RdpState{.id = 2, .state = TunnelState::Refused, .reason = TunnelRefusal::Local}},
    // Strings: escapes decoded; any content accepted.
    {R"({"type":"text","text":"a\r\nb\rc\td\/\u0000\uD55C\ud83d\ude00"})",
     Text{.text = std::string("a\r\nb\rc\td/") + '\0' + "한😀"}},
    {R"({"type":"power","id":1,"action":"Lock"})", Power{.id = 1, .action = "Lock"}},
    {R"({"type":"wake","id":1,"proto":0,"deviceId":"","token":"","mac":" not a mac "})",
     Wake{.id = 1, .proto = 0, .mac = " not a mac "}},
    {R"({"type":"open_app","app":"Netflix"})", OpenApp{.app = "Netflix"}},
};

TEST(MessageRead, AcceptedTexts) {
  for (const auto& c : accepted_cases) {
    SCOPED_TRACE(c.text.substr(0, 200));
    const auto decoded = decode_message(c.text);
    ASSERT_TRUE(decoded.has_value()) << describe(decoded);
    EXPECT_TRUE(*decoded == c.expected) << describe(decoded) << " want " << encode_message(c.expected);
  }
}

struct Refused {
  std::string text;
  DecodeFailure failure;
};

const Malformed malformed;

const std::vector<Refused> refused_cases = {
    // Not one JSON value.
    {"", malformed},
    {" \n\t", malformed},
    {"{", malformed},
    {R"({"type":"ping","id":5)", malformed},
    {R"({"type":"ping","id":5}x)", malformed},
    {R"({"type":"ping","id":5} {})", malformed},
    {R"({"type":"ping","id":5};)", malformed},
    {"{\"type\":\"ping\",\"id\":5}\f", malformed},
    {"{\"type\":\"ping\",\"id\":5}\v", malformed},
    {"\xEF\xBB\xBF{\"type\":\"ping\",\"id\":5}", malformed},
    {R"({"type":"ping","id":5,})", malformed},
    {R"({"type":"ping",/*c*/"id":5})", malformed},
    {R"({'type':'ping','id':5})", malformed},
    {"{\"type\":\"ping\",\"id\":5,\"x\":\"\xff\"}", malformed},
    {"{\"type\":\"text\",\"text\":\"raw\ttab\"}", malformed},
    {R"({"type":"text","text":"\ud800"})", malformed},
    {message_nested(128), malformed},
    {R"({"type":"ping","id":1,"x":)" + std::string(200000, '[') , malformed},
    // Not an object with a string "type".
    {R"(["ping",5])", malformed},
    {R"(["type","ping"])", malformed},
    {R"("ping")", malformed},
    {"5", malformed},
    {"null", malformed},
    {"true", malformed},
    {"{}", malformed},
    {R"({"id":5})", malformed},
    {R"({"type":5,"id":5})", malformed},
    {R"({"type":null,"id":5})", malformed},
    {R"({"type":["ping"],"id":5})", malformed},
    {R"({"type":{"ping":null},"id":5})", malformed},
    {R"({"Type":"ping","id":5})", malformed},
    {R"({"type":"ping","id":5,"type":7})", malformed},
    // "type" names no tag: the decoded string is carried.
    {R"({"type":"Ping","id":5})", UnknownType{"Ping"}},
    {R"({"type":"PING"})", UnknownType{"PING"}},
    {R"({"type":"pingx","id":5})", UnknownType{"pingx"}},
    {R"({"type":" ping","id":5})", UnknownType{" ping"}},
    {R"({"type":"ping ","id":5})", UnknownType{"ping "}},
    {R"({"type":"","id":5})", UnknownType{""}},
    {R"({"type":"\u0050ing"})", UnknownType{"Ping"}},
    {R"({"type":"pair_challenge_"})", UnknownType{"pair_challenge_"}},
    {R"({"type":"mouse_scrolls"})", UnknownType{"mouse_scrolls"}},
    {R"({"type":"전원"})", UnknownType{"전원"}},
    {R"({"type":"ping","id":1,"type":"nope"})", UnknownType{"nope"}},
    {R"({"type":"nope","id":"not even checked"})", UnknownType{"nope"}},
    // Required fields missing, keys matched exactly.
    {R"({"type":"ping"})", malformed},
    {R"({"type":"ping","ID":5})", malformed},
    {R"({"type":"mouse_move","dx":1})", malformed},
    {R"({"type":"pair_qr","id":1,"deviceName":"n","platform":"ios","secret":"s"})", malformed},
    {R"({"type":"power","action":"lock"})", malformed},
    {R"({"type":"hello","id":1,"proto":1,"deviceId":"d"})", malformed},
    {R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows"})", malformed},
    {R"({"type":"bye"})", malformed},
    {R"({"type":"error","id":1})", malformed},
    {R"({"type":"rdp_state","id":1})", malformed},
    {R"({"type":"relay","key":"k"})", malformed},
    // Integers: only JSON integers in range.
    {R"({"type":"ping","id":"5"})", malformed},
    {R"({"type":"ping","id":-1})", malformed},
    {R"({"type":"ping","id":5.0})", malformed},
    {R"({"type":"ping","id":5e0})", malformed},
    {R"({"type":"ping","id":5E+0})", malformed},
    {R"({"type":"ping","id":0.5})", malformed},
    {R"({"type":"ping","id":18446744073709551616})", malformed},
    {R"({"type":"ping","id":1e400})", malformed},
    {R"({"type":"ping","id":true})", malformed},
    {R"({"type":"ping","id":null})", malformed},
    {R"({"type":"ping","id":[5]})", malformed},
    {R"({"type":"ping","id":05})", malformed},
    {R"({"type":"ping","id":+5})", malformed},
    {R"({"type":"pair_reveal","id":-1,"phoneNonce":"n"})", malformed},
    {R"({"type":"pair_reveal","id":18446744073709551616,"phoneNonce":"n"})", malformed},
    {R"({"type":"view_start","id":1,"width":1,"height":1,"zoom":256})", malformed},
    {R"({"type":"view_start","id":1,"width":1,"height":1,"zoom":-1})", malformed},
    {R"({"type":"view_start","id":1,"width":1,"height":1,"zoom":1,"cursorMin":65536})", malformed},
    {R"({"type":"view_start","id":1,"width":1,"height":1,"zoom":1,"cursorMin":1.0})", malformed},
    {R"({"type":"view_start","id":1,"width":4294967296,"height":1,"zoom":1})", malformed},
    {R"({"type":"mouse_move","dx":2147483648,"dy":0})", malformed},
    {R"({"type":"mouse_move","dx":-2147483649,"dy":0})", malformed},
    {R"({"type":"mouse_move","dx":3.0,"dy":12})", malformed},
    {R"({"type":"mouse_scroll","steps":9223372036854775808})", malformed},
    {R"({"type":"key","usage":4,"modifiers":256,"action":"press"})", malformed},
    {R"({"type":"key","usage":65536,"modifiers":0,"action":"press"})", malformed},
    {R"({"type":"announce","proto":1,"nonce":"","pcId":"","name":"","os":"windows","port":65536})", malformed},
    {R"({"type":"hello","id":1,"proto":4294967296,"deviceId":"d","token":"t"})", malformed},
    {R"({"type":"wake_ok","id":1,"sent":-1})", malformed},
    {R"({"type":"error","id":-1,"code":"unsupported"})", malformed},
    {R"({"type":"rdp_state","id":"4","state":"open"})", malformed},
    // Booleans, strings and lists.
    {R"({"type":"relay","enabled":1})", malformed},
    {R"({"type":"relay","enabled":0})", malformed},
    {R"({"type":"relay","enabled":"true"})", malformed},
    {R"({"type":"relay","enabled":null})", malformed},
    {R"({"type":"relay","enabled":true,"key":5})", malformed},
    {R"({"type":"text","text":5})", malformed},
    {R"({"type":"text","text":null})", malformed},
    {R"({"type":"text","text":["a"]})", malformed},
    {R"({"type":"text","text":{}})", malformed},
    {R"({"type":"pair_qr","id":1,"deviceName":"n","platform":"ios","secret":5,"nonce":"x"})", malformed},
    {R"({"type":"pair_ok","id":1,"deviceId":"d","token":"t","pcId":"p","btAddress":false})", malformed},
    {R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows","features":"input"})", malformed},
    {R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows","features":null})", malformed},
    {R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows","features":["a",1]})", malformed},
    {R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows","features":[["a"]]})", malformed},
    {R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows","features":[],"macs":null})",
     malformed},
    {R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows","features":[],"macs":"AA"})",
     malformed},
    {R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows","features":[],"macs":[null]})",
     malformed},
    // Enumerations (every form is covered per type in the enumeration tests).
    {R"({"type":"pair_start","id":1,"deviceName":"n","platform":"Android","commit":"c"})", malformed},
    {R"({"type":"pair_start","id":1,"deviceName":"n","platform":"windows","commit":"c"})", malformed},
    {R"({"type":"pair_denied","id":1,"reason":2})", malformed},
    {R"({"type":"rdp_state","state":"opened"})", malformed},
    {R"({"type":"rdp_state","state":"refused","reason":"Local"})", malformed},
    // A field that breaks the rules spoils the whole message, whatever follows.
    {R"({"type":"ping","id":-1,"id":2,"id":"x"})", malformed},
    {R"({"type":"ping","id":2,"id":-1})", malformed},
};

TEST(MessageRead, RefusedTextsGiveTheirFailure) {
  for (const auto& c : refused_cases) {
    SCOPED_TRACE(c.text.substr(0, 200));
    const auto decoded = decode_message(c.text);
    ASSERT_FALSE(decoded.has_value()) << describe(decoded);
    EXPECT_TRUE(decoded.error() == c.failure) << describe(decoded);
  }
}

TEST(MessageRead, NestingLimitCountsEveryLevel) {
  // Objects and arrays count alike; the limit holds inside any member, known or not.
  const std::string deep_objects_127 = R"({"type":"ping","id":1,"x":)" + [] {
    std::string s;
    for (int i = 0; i < 126; ++i) s += R"({"a":)";
    s += "null";
    for (int i = 0; i < 126; ++i) s += "}";
    return s;
  }() + "}";
  EXPECT_TRUE(decode_message(deep_objects_127).has_value());
  EXPECT_TRUE(decode_message(message_nested(127)).has_value());
  for (const int levels : {128, 129, 1000}) {
    SCOPED_TRACE(levels);
    const auto decoded = decode_message(message_nested(levels));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_TRUE(std::holds_alternative<Malformed>(decoded.error()));
  }
  // Nesting is checked before "type": an over-deep unknown kind is still Malformed.
  const auto unknown = decode_message(R"({"type":"nope","x":)" + nested_arrays(127) + "}");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_TRUE(std::holds_alternative<Malformed>(unknown.error()));
}

TEST(MessageRead, LargeTextsAndStringsAreNotLimited) {
  // The caller bounds frame sizes; the reader itself takes any length.
  const std::string long_text(200000, 'x');
  const auto decoded = decode_message(R"({"type":"text","text":")" + long_text + R"("})");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::get<Text>(*decoded).text, long_text);

  std::string many = R"({"type":"welcome","id":1,"proto":1,"pcId":"p","name":"n","os":"windows","features":[)";
  for (int i = 0; i < 5000; ++i) many += (i ? ",\"f" : "\"f") + std::to_string(i) + "\"";
  many += "]";
  for (int i = 0; i < 2000; ++i) many += ",\"k" + std::to_string(i) + "\":" + std::to_string(i);
  many += "}";
  const auto welcome = decode_message(many);
  ASSERT_TRUE(welcome.has_value()) << describe(welcome);
  const auto& features = std::get<Welcome>(*welcome).features;
  ASSERT_EQ(features.size(), 5000u);
  EXPECT_EQ(features.front(), "f0");
  EXPECT_EQ(features.back(), "f4999");
}

}  // namespace
}  // namespace orvane::proto
