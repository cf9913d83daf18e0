// Writing messages: the exact compact texts, field order, null/left-out rules and escapes, and
// that every written text reads back as the same message.

#include "proto/message.hpp"

#include <gtest/gtest.h>

#include "support/describe_decoded.hpp"

#include <array>
#include <bitset>
#include <string>
#include <utility>

namespace orvane::proto {
namespace {

using test::describe;

struct Written {
  Message message;
  std::string_view text;
};

const std::string key43 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// At least one case per kind, in declaration order.
const Written written_cases[] = {
    {Discover{.proto = 1, .nonce = "abc"}, R"({"type":"discover","proto":1,"nonce":"abc"})"},
    {Announce{.proto = 1, .nonce = "abc", .pc_id = "3f2a", .name = "거실 PC", .os = OsKind::Windows, .port = 47811},
     R"({"type":"announce","proto":1,"nonce":"abc","pcId":"3f2a","name":"거실 PC","os":"windows","port":47811})"},
    {PairStart{.id = 1, .device_name = "Galaxy S24", .platform = Platform::Android, .commit = "c0mmit"},
     R"({"type":"pair_start","id":1,"deviceName":"Galaxy S24","platform":"android","commit":"c0mmit"})"},
    {PairChallenge{.id = 1, .server_nonce = "sn"}, R"({"type":"pair_challenge","id":1,"serverNonce":"sn"})"},
    {PairReveal{.id = 2, .phone_nonce = "pn"}, R"({"type":"pair_reveal","id":2,"phoneNonce":"pn"})"},
    {PairEntered{.id = 3}, R"({"type":"pair_entered","id":3})"},
    {PairAbort{.id = 4}, R"({"type":"pair_abort","id":4})"},
    {PairQr{.id = 7, .device_name = "iPhone", .platform = Platform::Ios, .secret = "s16", .nonce = "n32"},
     R"({"type":"pair_qr","id":7,"deviceName":"iPhone","platform":"ios","secret":"s16","nonce":"n32"})"},
    {PairOk{.id = 7, .device_id = "6f1c0e4a-1b2c-4d3e-8f90-0123456789ab", .token = "tok", .pc_id = "pc"},
     R"({"type":"pair_ok","id":7,"deviceId":"6f1c0e4a-1b2c-4d3e-8f90-0123456789ab","token":"tok","pcId":"pc"})"},
    {PairOk{.id = 7, .device_id = "d", .token = "t", .pc_id = "pc", .bt_address = "AA:BB:CC:DD:EE:FF"},
     R"({"type":"pair_ok","id":7,"deviceId":"d","token":"t","pcId":"pc","btAddress":"AA:BB:CC:DD:EE:FF"})"},
    {PairDenied{.id = 3, .reason = DenyReason::Busy}, R"({"type":"pair_denied","id":3,"reason":"busy"})"},
    {Hello{.id = 1, .proto = 1, .device_id = "d", .token = "t"},
     R"({"type":"hello","id":1,"proto":1,"deviceId":"d","token":"t"})"},
    {Welcome{.id = 1, .proto = 1, .pc_id = "pc", .name = "PC", .os = OsKind::Windows},
     R"({"type":"welcome","id":1,"proto":1,"pcId":"pc","name":"PC","os":"windows","features":[]})"},
    {Welcome{.id = 2,
             .proto = 1,
             .pc_id = "pc",
             .name = "PC",
             .os = OsKind::Linux,
             .features = {"cursor_view", "view_fit", "input", "open_app", "power", "wake"},
             .bt_address = "00:1A:7D:DA:71:13",
             .macs = {"AA:BB:CC:DD:EE:FF", "00:11:22:33:44:55"}},
     R"({"type":"welcome","id":2,"proto":1,"pcId":"pc","name":"PC","os":"linux",)"
     R"("features":["cursor_view","view_fit","input","open_app","power","wake"],)"
     R"("btAddress":"00:1A:7D:DA:71:13","macs":["AA:BB:CC:DD:EE:FF","00:11:22:33:44:55"]})"},
    {Welcome{.id = 3, .proto = 1, .pc_id = "pc", .name = "PC", .os = OsKind::Macos, .macs = {"AA:BB:CC:DD:EE:FF"}},
     R"({"type":"welcome","id":3,"proto":1,"pcId":"pc","name":"PC","os":"macos","features":[],)"
     R"("macs":["AA:BB:CC:DD:EE:FF"]})"},
    {Ping{.id = 5}, R"({"type":"ping","id":5})"},
    {Ping{.id = 18446744073709551615ULL}, R"({"type":"ping","id":18446744073709551615})"},
    {Pong{.id = 0}, R"({"type":"pong","id":0})"},
    {Bye{.reason = ByeReason::Unpaired}, R"({"type":"bye","reason":"unpaired"})"},
    {Error{.code = ErrorCode::BadRequest}, R"({"type":"error","id":null,"code":"bad_request"})"},
    {Error{.id = 12, .code = ErrorCode::ProtoUnsupported}, R"({"type":"error","id":12,"code":"proto_unsupported"})"},
    {ViewStart{.id = 8, .width = 1080, .height = 2340, .zoom = 2},
     R"({"type":"view_start","id":8,"width":1080,"height":2340,"zoom":2})"},
    {ViewStart{.id = 8, .width = 4294967295U, .height = 0, .zoom = 255, .cursor_min = 65535},
     R"({"type":"view_start","id":8,"width":4294967295,"height":0,"zoom":255,"cursorMin":65535})"},
    {ViewStop{.id = 9}, R"({"type":"view_stop","id":9})"},
    {ViewState{.state = ViewStreamState::Stopped}, R"({"type":"view_state","id":null,"state":"stopped"})"},
    {ViewState{.id = 8, .state = ViewStreamState::Streaming}, R"({"type":"view_state","id":8,"state":"streaming"})"},
    {MouseMove{.dx = -3, .dy = 12}, R"({"type":"mouse_move","dx":-3,"dy":12})"},
    {MouseMove{.dx = -2147483647 - 1, .dy = 2147483647},
     R"({"type":"mouse_move","dx":-2147483648,"dy":2147483647})"},
    {MouseButton{.button = PointerButton::Left, .action = KeyAction::Down},
     R"({"type":"mouse_button","button":"left","action":"down"})"},
    {MouseScroll{.steps = -2}, R"({"type":"mouse_scroll","steps":-2})"},
    {Key{.usage = 4, .modifiers = 1, .action = KeyAction::Press},
     R"({"type":"key","usage":4,"modifiers":1,"action":"press"})"},
    {Media{.usage = 205, .action = KeyAction::Press}, R"({"type":"media","usage":205,"action":"press"})"},
    {Text{.text = "a\r\nb\rc\td"}, R"({"type":"text","text":"a\r\nb\rc\td"})"},
    {OpenApp{.app = "youtube"}, R"({"type":"open_app","app":"youtube"})"},
    {Relay{.enabled = false}, R"({"type":"relay","enabled":false})"},
    {Relay{.enabled = true, .key = key43},
     R"({"type":"relay","enabled":true,"key":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8"})"},
    {Rdp{.state = RdpAvailability::Disabled}, R"({"type":"rdp","state":"disabled"})"},
    {RdpOpen{.id = 4}, R"({"type":"rdp_open","id":4})"},
    {RdpState{.id = 4, .state = TunnelState::Open}, R"({"type":"rdp_state","id":4,"state":"open"})"},
    {RdpState{.id = 4, .state = TunnelState::Refused, .reason = TunnelRefusal::Busy},
     R"({"type":"rdp_state","id":4,"state":"refused","reason":"busy"})"},
    {RdpState{.state = TunnelState::Closed}, R"({"type":"rdp_state","state":"closed"})"},
    {RdpClose{}, R"({"type":"rdp_close"})"},
    {Power{.id = 9, .action = "lock"}, R"({"type":"power","id":9,"action":"lock"})"},
    {PowerOk{.id = 9}, R"({"type":"power_ok","id":9})"},
    {Wake{.id = 3, .proto = 1, .device_id = "d", .token = "t", .mac = "aa:bb:cc:dd:ee:ff"},
     R"({"type":"wake","id":3,"proto":1,"deviceId":"d","token":"t","mac":"aa:bb:cc:dd:ee:ff"})"},
    {WakeOk{.id = 3, .sent = 2}, R"({"type":"wake_ok","id":3,"sent":2})"},
};

TEST(MessageWrite, ExactTextsAndReadBack) {
  std::bitset<std::variant_size_v<Message>> covered;
  for (const auto& c : written_cases) {
    SCOPED_TRACE(c.text);
    covered.set(c.message.index());
    EXPECT_EQ(encode_message(c.message), c.text);
    const auto decoded = decode_message(c.text);
    ASSERT_TRUE(decoded.has_value()) << describe(decoded);
    EXPECT_TRUE(*decoded == c.message) << describe(decoded);
  }
  EXPECT_TRUE(covered.all()) << "kinds without a written case: " << (~covered).to_string();
}

// The 35 tags in declaration order: the variant index is the kind's number.
constexpr std::array<std::string_view, 35> tags_in_order = {
    "discover",   "announce",  "pair_start",   "pair_challenge", "pair_reveal", "pair_entered", "pair_abort",
    "pair_qr",    "pair_ok",   "pair_denied",  "hello",          "welcome",     "ping",         "pong",
    "bye",        "error",     "view_start",   "view_stop",      "view_state",  "mouse_move",   "mouse_button",
    "mouse_scroll", "key",     "media",        "text",           "open_app",    "relay",        "rdp",
    "rdp_open",   "rdp_state", "rdp_close",    "power",          "power_ok",    "wake",         "wake_ok"};

template <std::size_t... I>
std::array<Message, sizeof...(I)> default_messages(std::index_sequence<I...>) {
  return {Message(std::in_place_index<I>)...};
}

TEST(MessageWrite, EveryKindHasItsTagFirstAndReadsBackFromDefaults) {
  static_assert(std::variant_size_v<Message> == tags_in_order.size());
  const auto messages = default_messages(std::make_index_sequence<std::variant_size_v<Message>>{});
  for (std::size_t i = 0; i < messages.size(); ++i) {
    SCOPED_TRACE(tags_in_order[i]);
    EXPECT_EQ(message_tag(messages[i]), tags_in_order[i]);
    const std::string text = encode_message(messages[i]);
    const std::string head = std::string(R"({"type":")") + std::string(tags_in_order[i]) + "\"";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos) << text;
    const auto decoded = decode_message(text);
    ASSERT_TRUE(decoded.has_value()) << text << " -> " << describe(decoded);
    EXPECT_EQ(decoded->index(), i);
    EXPECT_TRUE(*decoded == messages[i]) << text;
  }
}

struct Escape {
  std::string raw;
  std::string_view json;  // the JSON string as written, quotes included
};

const Escape escape_cases[] = {
    {"", R"("")"},
    {"plain / solidus", R"("plain / solidus")"},
    {"\"", R"("\"")"},
    {"\\", R"("\\")"},
    {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
    {std::string("\0", 1), R"("\u0000")"},
    {"\x01\x0b\x0e\x1f", R"("\u0001\u000b\u000e\u001f")"},
    {"\x7f", "\"\x7f\""},
    {"tab\tquote\"한", "\"tab\\tquote\\\"한\""},
    {"😀 é", "\"😀 é\""},
    {"a\\\"b\nc", R"("a\\\"b\nc")"},
};

TEST(MessageWrite, StringsEscapeExactlyQuoteBackslashAndControls) {
  for (const auto& c : escape_cases) {
    SCOPED_TRACE(c.json);
    const Message message = Text{.text = c.raw};
    const std::string expected = std::string(R"({"type":"text","text":)") + std::string(c.json) + "}";
    EXPECT_EQ(encode_message(message), expected);
    const auto decoded = decode_message(expected);
    ASSERT_TRUE(decoded.has_value()) << describe(decoded);
    EXPECT_TRUE(*decoded == message);
  }
}

TEST(MessageWrite, EscapesAreFoundAtEveryPositionOfLongStrings) {
  // Bytes next to the escaped ones are the likeliest to be misjudged.
  const std::pair<char, std::string_view> bytes[] = {
      {'\x1f', R"(\u001f)"}, {'\x20', " "},    {'\x21', "!"},     {'"', R"(\")"},     {'\x23', "#"},
      {'\x5b', "["},         {'\\', R"(\\)"},  {'\x5d', "]"},     {'\0', R"(\u0000)"}, {'\n', R"(\n)"},
      {'\x7f', "\x7f"},
      // A lone byte of a multi-byte sequence is no text: it is written as U+FFFD.
      {'\x80', "\xEF\xBF\xBD"}, {'\xdc', "\xEF\xBF\xBD"}, {'\xff', "\xEF\xBF\xBD"},
  };
  constexpr std::size_t length = 27;
  for (const auto& [byte, escaped] : bytes) {
    for (std::size_t at = 0; at < length; ++at) {
      std::string raw(length, 'a');
      raw[at] = byte;
      const std::string expected = R"({"type":"text","text":")" + std::string(at, 'a') + std::string(escaped) +
                                   std::string(length - at - 1, 'a') + "\"}";
      EXPECT_EQ(encode_message(Text{.text = raw}), expected) << "byte " << int(static_cast<unsigned char>(byte))
                                                             << " at " << at;
    }
  }
}

TEST(MessageWrite, WellFormedSequencesAreCopiedAtEveryPosition) {
  // Sequences that straddle the eight-byte steps must be taken whole, malformed ones replaced.
  const std::pair<std::string_view, std::string_view> sequences[] = {
      {"\xC3\xA9", "\xC3\xA9"},                  // é
      {"\xED\x95\x9C", "\xED\x95\x9C"},          // 한
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // 😀
      {"\xC3", "\xEF\xBF\xBD"},                  // cut short
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
  };
  constexpr std::size_t length = 19;
  for (const auto& [raw_sequence, written] : sequences) {
    for (std::size_t at = 0; at + raw_sequence.size() <= length; ++at) {
      std::string raw(length, 'a');
      raw.replace(at, raw_sequence.size(), raw_sequence);
      const std::string expected = R"({"type":"text","text":")" + std::string(at, 'a') + std::string(written) +
                                   std::string(length - at - raw_sequence.size(), 'a') + "\"}";
      const std::string encoded = encode_message(Text{.text = raw});
      EXPECT_EQ(encoded, expected) << "sequence of " << raw_sequence.size() << " at " << at;
      EXPECT_TRUE(decode_message(encoded).has_value());
    }
  }
}

TEST(MessageWrite, EscapesApplyToEveryStringField) {
  const Message message = Welcome{.id = 1,
                                  .proto = 1,
                                  .pc_id = "p\"c",
                                  .name = "a\\b",
                                  .features = {"x\ny"},
                                  .bt_address = "\x01",
                                  .macs = {"\t"}};
  EXPECT_EQ(encode_message(message),
            R"({"type":"welcome","id":1,"proto":1,"pcId":"p\"c","name":"a\\b","os":"windows",)"
            R"("features":["x\ny"],"btAddress":"\u0001","macs":["\t"]})");
}

}  // namespace
}  // namespace orvane::proto
