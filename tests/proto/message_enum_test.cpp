// The eleven enumerations: wire texts in declaration order, and every form the reader accepts
// or refuses for them, checked through a message that carries each type.

#include "proto/enums.hpp"
#include "proto/message.hpp"

#include <gtest/gtest.h>

#include "support/describe_decoded.hpp"

#include <functional>
#include <string>
#include <vector>

namespace orvane::proto {
namespace {

using test::describe;

template <class E>
void expect_wire_texts(const std::vector<std::string_view>& expected) {
  ASSERT_EQ(WireNames<E>::names.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_EQ(to_wire(static_cast<E>(i)), expected[i]);
    EXPECT_EQ(from_wire<E>(expected[i]), static_cast<E>(i));
    std::string upper(expected[i]);
    upper[0] = static_cast<char>(upper[0] - 'a' + 'A');
    EXPECT_EQ(from_wire<E>(upper), std::nullopt);
    EXPECT_EQ(from_wire<E>(std::string(expected[i]) + " "), std::nullopt);
  }
  EXPECT_EQ(from_wire<E>(""), std::nullopt);
  EXPECT_EQ(to_wire(static_cast<E>(expected.size())), "");
}

TEST(Enumerations, WireTextsInDeclarationOrder) {
  expect_wire_texts<Platform>({"android", "ios", "test"});
  expect_wire_texts<DenyReason>({"rejected", "timeout", "busy", "closed"});
  expect_wire_texts<ByeReason>({"replaced", "shutdown", "timeout", "unpaired"});
  expect_wire_texts<ErrorCode>(
      {"unsupported", "unauthorized", "proto_unsupported", "too_large", "bad_request", "rate_limited"});
  expect_wire_texts<ViewStreamState>({"streaming", "denied", "unavailable", "stopped"});
  expect_wire_texts<OsKind>({"windows", "macos", "linux"});
  expect_wire_texts<PointerButton>({"left", "right", "middle"});
  expect_wire_texts<KeyAction>({"press", "down", "up"});
  expect_wire_texts<RdpAvailability>({"ready", "off", "unsupported", "disabled"});
  expect_wire_texts<TunnelState>({"open", "refused", "closed"});
  expect_wire_texts<TunnelRefusal>({"off", "unsupported", "disabled", "busy", "failed", "too_many", "local"});
}

// A message kind whose text is prefix + value + suffix, in writing order.
struct Carrier {
  std::string_view type_name;
  std::string prefix;
  std::string suffix;
  std::function<Message(std::size_t)> make;    // the message with the value at this position
  std::function<std::optional<Message>()> absent;  // for an optional field: the message without it
  std::vector<std::string_view> names;
};

template <class E>
std::vector<std::string_view> names_of() {
  return {WireNames<E>::names.begin(), WireNames<E>::names.end()};
}

const std::vector<Carrier>& carriers() {
  static const std::vector<Carrier> all = {
      {"Platform", R"({"type":"pair_start","id":1,"deviceName":"n","platform":)", R"(,"commit":"c"})",
       [](std::size_t i) -> Message {
         return PairStart{.id = 1, .device_name = "n", .platform = static_cast<Platform>(i), .commit = "c"};
       },
       {}, names_of<Platform>()},
      {"DenyReason", R"({"type":"pair_denied","id":3,"reason":)", "}",
       [](std::size_t i) -> Message { return PairDenied{.id = 3, .reason = static_cast<DenyReason>(i)}; }, {},
       names_of<DenyReason>()},
      {"ByeReason", R"({"type":"bye","reason":)", "}",
       [](std::size_t i) -> Message { return Bye{.reason = static_cast<ByeReason>(i)}; }, {}, names_of<ByeReason>()},
      {"ErrorCode", R"({"type":"error","id":7,"code":)", "}",
       [](std::size_t i) -> Message { return Error{.id = 7, .code = static_cast<ErrorCode>(i)}; }, {},
       names_of<ErrorCode>()},
      {"ViewStreamState", R"({"type":"view_state","id":null,"state":)", "}",
       [](std::size_t i) -> Message { return ViewState{.state = static_cast<ViewStreamState>(i)}; }, {},
       names_of<ViewStreamState>()},
      {"OsKind", R"({"type":"announce","proto":1,"nonce":"n","pcId":"p","name":"m","os":)", R"(,"port":1})",
       [](std::size_t i) -> Message {
         return Announce{.proto = 1, .nonce = "n", .pc_id = "p", .name = "m", .os = static_cast<OsKind>(i), .port = 1};
       },
       {}, names_of<OsKind>()},
      {"PointerButton", R"({"type":"mouse_button","button":)", R"(,"action":"up"})",
       [](std::size_t i) -> Message {
         return MouseButton{.button = static_cast<PointerButton>(i), .action = KeyAction::Up};
       },
       {}, names_of<PointerButton>()},
      {"KeyAction", R"({"type":"media","usage":1,"action":)", "}",
       [](std::size_t i) -> Message { return Media{.usage = 1, .action = static_cast<KeyAction>(i)}; }, {},
       names_of<KeyAction>()},
      {"RdpAvailability", R"({"type":"rdp","state":)", "}",
       [](std::size_t i) -> Message { return Rdp{.state = static_cast<RdpAvailability>(i)}; }, {},
       names_of<RdpAvailability>()},
      {"TunnelState", R"({"type":"rdp_state","id":1,"state":)", "}",
       [](std::size_t i) -> Message { return RdpState{.id = 1, .state = static_cast<TunnelState>(i)}; }, {},
       names_of<TunnelState>()},
      {"TunnelRefusal", R"({"type":"rdp_state","state":"refused","reason":)", "}",
       [](std::size_t i) -> Message {
         return RdpState{.state = TunnelState::Refused, .reason = static_cast<TunnelRefusal>(i)};
       },
       []() -> std::optional<Message> { return RdpState{.state = TunnelState::Refused}; }, names_of<TunnelRefusal>()},
  };
  return all;
}

std::string json_quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

TEST(Enumerations, EveryValueWritesItsTextAndReadsInEachAcceptedForm) {
  for (const auto& carrier : carriers()) {
    for (std::size_t i = 0; i < carrier.names.size(); ++i) {
      const std::string name = json_quoted(carrier.names[i]);
      SCOPED_TRACE(std::string(carrier.type_name) + " " + name);
      const Message expected = carrier.make(i);
      EXPECT_EQ(encode_message(expected), carrier.prefix + name + carrier.suffix);
      for (const std::string& form : {name, "{" + name + ":null}", "{" + name + ":{}}", "{ " + name + " : { } }",
                                      "{" + name + ":null," + name + ":{}}"}) {
        SCOPED_TRACE(form);
        const auto decoded = decode_message(carrier.prefix + form + carrier.suffix);
        ASSERT_TRUE(decoded.has_value()) << describe(decoded);
        EXPECT_TRUE(*decoded == expected) << describe(decoded);
      }
    }
  }
}

TEST(Enumerations, OtherFormsAreMalformed) {
  for (const auto& carrier : carriers()) {
    const std::string first = json_quoted(carrier.names[0]);
    const std::string second = json_quoted(carrier.names[1]);
    std::string capital(carrier.names[0]);
    capital[0] = static_cast<char>(capital[0] - 'a' + 'A');
    std::vector<std::string> refused = {
        "0",
        "1",
        json_quoted(capital),
        json_quoted(std::string(carrier.names[0]) + "x"),
        json_quoted(" " + std::string(carrier.names[0])),
        R"("")",
        json_quoted("nope"),
        "{}",
        "{" + first + ":null," + second + ":null}",
        "{" + first + ":1}",
        "{" + first + ":true}",
        "{" + first + ":\"\"}",
        "{" + first + ":[]}",
        R"({)" + first + R"(:{"a":null}})",
        "{" + json_quoted(capital) + ":null}",
        R"({"nope":{}})",
        "[" + first + "]",
        "true",
        "false",
        "0.0",
    };
    if (!carrier.absent) refused.push_back("null");
    for (const auto& form : refused) {
      const std::string text = carrier.prefix + form + carrier.suffix;
      SCOPED_TRACE(text);
      const auto decoded = decode_message(text);
      ASSERT_FALSE(decoded.has_value()) << describe(decoded);
      EXPECT_TRUE(std::holds_alternative<Malformed>(decoded.error()));
    }
  }
}

TEST(Enumerations, OptionalEnumerationReadsNullAsAbsent) {
  for (const auto& carrier : carriers()) {
    if (!carrier.absent) continue;
    SCOPED_TRACE(carrier.type_name);
    const auto decoded = decode_message(carrier.prefix + "null" + carrier.suffix);
    ASSERT_TRUE(decoded.has_value()) << describe(decoded);
    EXPECT_TRUE(*decoded == *carrier.absent());
    EXPECT_EQ(encode_message(*carrier.absent()).find("null"), std::string::npos);
  }
}

}  // namespace
}  // namespace orvane::proto
