#include "core/storage/json_read.hpp"

#include <gtest/gtest.h>

#include <string>

namespace orvane::core {
namespace {

using Kind = JsonValue::Kind;

std::string nested(std::size_t depth, std::string_view inner = "1") {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += i % 2 == 0 ? "[" : "{\"k\":";
  text += inner;
  for (std::size_t i = depth; i-- > 0;) text += i % 2 == 0 ? "]" : "}";
  return text;
}

TEST(StateJson, KeepsEveryMemberInTextOrderRepeatsIncluded) {
  auto root = parse_state_json(R"({"b":1,"a":{"x":1,"x":2},"b":true})");
  ASSERT_TRUE(root) << root.error();
  ASSERT_EQ(root->kind, Kind::object);
  ASSERT_EQ(root->members.size(), 3u);
  EXPECT_EQ(root->members[0].key, "b");
  EXPECT_EQ(root->members[1].key, "a");
  EXPECT_EQ(root->members[1].value.members.size(), 2u);
  EXPECT_EQ(root->members[2].value.kind, Kind::boolean);

  // Only the key asked for counts as repeated.
  EXPECT_FALSE(find_member(*root, "b"));
  auto a = find_member(*root, "a");
  ASSERT_TRUE(a);
  ASSERT_NE(*a, nullptr);
  EXPECT_EQ((*a)->kind, Kind::object);
  auto none = find_member(*root, "A");  // names are compared exactly
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
}

TEST(StateJson, ValueKinds) {
  struct Case {
    const char* text;
    Kind kind;
    std::uint64_t number = 0;
  };
  const Case cases[] = {
      {"null", Kind::null},
      {"false", Kind::boolean},
      {"0", Kind::non_negative, 0},
      {"-0", Kind::non_negative, 0},
      {"18446744073709551615", Kind::non_negative, 18446744073709551615u},
      {"18446744073709551616", Kind::floating},
      {"-1", Kind::negative},
      {"1.0", Kind::floating},
      {"1e3", Kind::floating},
      {"\"a\\u00e9\\ud83d\\ude00\"", Kind::string},
      {"[]", Kind::array},
      {" {} \n\t", Kind::object},
  };
  for (const Case& c : cases) {
    auto value = parse_state_json(c.text);
    ASSERT_TRUE(value) << c.text << ": " << value.error();
    EXPECT_EQ(value->kind, c.kind) << c.text;
    EXPECT_EQ(value->number, c.number) << c.text;
  }
  EXPECT_EQ(parse_state_json("\"a\\u00e9\\ud83d\\ude00\"")->string, "a\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(StateJson, RefusesWhatIsNotExactlyOneJsonText) {
  const std::string cases[] = {
      "",
      " ",
      "{} {}",
      "[1] x",
      "[1,]",
      "{\"a\":1,}",
      "// note\n{}",
      "{'a':1}",
      "\"\xff\"",        // not UTF-8
      "\"\xED\xA0\x80\"",  // a UTF-16 surrogate in UTF-8
      "\"\\ud800\"",     // a lone surrogate escape
      "\"tab\tinside\"",
      "nul",
      "01",
  };
  for (const std::string& text : cases) EXPECT_FALSE(parse_state_json(text)) << text;
}

TEST(StateJson, DeepNestingIsReadUpToTheLimit) {
  auto deep = parse_state_json(nested(max_state_json_depth));
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->kind, Kind::array);
  EXPECT_FALSE(parse_state_json(nested(max_state_json_depth + 1)));
  // Far deeper text is refused, not a crash.
  EXPECT_FALSE(parse_state_json(std::string(200'000, '[')));
}

}  // namespace
}  // namespace orvane::core
