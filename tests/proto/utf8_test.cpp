// Strict UTF-8 decoding, validation, U+FFFD replacement and White_Space trimming.

#include "proto/utf8.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace orvane::proto {
namespace {

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

struct DecodeCase {
  std::string bytes;
  std::optional<char32_t> value;  // none: no well-formed sequence starts at byte 0
};

// Boundaries of every sequence length, and every kind of malformed sequence.
const std::vector<DecodeCase> decode_cases = {
    {std::string(1, '\0'), U'\0'},
    {"\x7F", 0x7F},
    {"\xC2\x80", 0x80},
    {"\xC3\xA9", 0xE9},
    {"\xDF\xBF", 0x7FF},
    {"\xE0\xA0\x80", 0x800},
    {"\xE2\x82\xAC", 0x20AC},
    {"\xED\x9F\xBF", 0xD7FF},
    {"\xEE\x80\x80", 0xE000},
    {"\xEF\xBF\xBD", 0xFFFD},
    {"\xEF\xBF\xBF", 0xFFFF},
    {"\xF0\x90\x80\x80", 0x10000},
    {"\xF0\x9F\x98\x80", 0x1F600},
    {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    // Overlong forms.
    {"\xC0\x80", std::nullopt},
    {"\xC1\xBF", std::nullopt},
    {"\xE0\x80\x80", std::nullopt},
    {"\xE0\x9F\xBF", std::nullopt},
    {"\xF0\x80\x80\x80", std::nullopt},
    {"\xF0\x8F\xBF\xBF", std::nullopt},
    // UTF-16 surrogates.
    {"\xED\xA0\x80", std::nullopt},
    {"\xED\xAF\xBF", std::nullopt},
    {"\xED\xB0\x80", std::nullopt},
    {"\xED\xBF\xBF", std::nullopt},
    // Above U+10FFFF, and lead bytes that are never used.
    {"\xF4\x90\x80\x80", std::nullopt},
    {"\xF5\x80\x80\x80", std::nullopt},
    {"\xF7\xBF\xBF\xBF", std::nullopt},
    {"\xF8\x88\x80\x80\x80", std::nullopt},
    {"\xFE", std::nullopt},
    {"\xFF", std::nullopt},
    // Truncated.
    {"\xC3", std::nullopt},
    {"\xE2\x82", std::nullopt},
    {"\xF0\x9F\x98", std::nullopt},
    // Stray continuation bytes.
    {"\x80", std::nullopt},
    {"\xBF", std::nullopt},
    {"\x80\x80", std::nullopt},
    // A lead byte followed by something other than a continuation byte.
    {"\xC3(", std::nullopt},
    {"\xE2(\xA1", std::nullopt},
    {"\xE2\x82(", std::nullopt},
    {"\xF0\x9F(\x80", std::nullopt},
    {"\xF0\x9F\x98(", std::nullopt},
};

TEST(Utf8, DecodesWellFormedSequencesAndRefusesMalformedOnes) {
  for (const auto& c : decode_cases) {
    const auto point = decode_utf8(c.bytes, 0);
    if (c.value) {
      ASSERT_TRUE(point) << hex(c.bytes);
      EXPECT_EQ(point->value, *c.value) << hex(c.bytes);
      EXPECT_EQ(point->length, c.bytes.size()) << hex(c.bytes);
      // Decoding takes only its own bytes and works at any offset.
      const std::string around = "ab" + c.bytes + "\x80z";
      EXPECT_EQ(decode_utf8(around, 2), (CodePoint{*c.value, c.bytes.size()})) << hex(c.bytes);
      EXPECT_TRUE(is_valid_utf8(c.bytes)) << hex(c.bytes);
      EXPECT_TRUE(is_valid_utf8("ab" + c.bytes + "cd")) << hex(c.bytes);
    } else {
      EXPECT_FALSE(point) << hex(c.bytes);
      EXPECT_FALSE(decode_utf8("ab" + c.bytes, 2)) << hex(c.bytes);
      EXPECT_FALSE(is_valid_utf8(c.bytes)) << hex(c.bytes);
      EXPECT_FALSE(is_valid_utf8("ab" + c.bytes + "cd")) << hex(c.bytes);
    }
  }
}

TEST(Utf8, EncodingGivesTheWellFormedSequenceOfEachCodePoint) {
  for (const auto& c : decode_cases) {
    if (!c.value) continue;
    std::string out = "ab";
    append_utf8(out, *c.value);
    EXPECT_EQ(hex(out), hex("ab" + c.bytes));
  }
}

TEST(Utf8, DecodingAtOrPastTheEndGivesNothing) {
  EXPECT_FALSE(decode_utf8("", 0));
  EXPECT_FALSE(decode_utf8("ab", 2));
  EXPECT_FALSE(decode_utf8("ab", 7));
  EXPECT_TRUE(is_valid_utf8(""));
}

TEST(Utf8, ReplacesEveryByteThatStartsNoSequenceWithOneReplacementCharacter) {
  struct Case {
    std::string raw;
    std::string expected;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  const std::vector<Case> cases = {
      {"", ""},
      {"desk \xEA\xB1\xB0\xEC\x8B\xA4 \xF0\x9F\x98\x80", "desk \xEA\xB1\xB0\xEC\x8B\xA4 \xF0\x9F\x98\x80"},
      {"\xEF\xBF\xBD", fffd},
      {"\xFF", fffd},
      {"a\x80z", "a" + fffd + "z"},
      {"\xC3(", fffd + "("},
      // A truncated or refused sequence gives one U+FFFD per byte.
      {"a\xE2\x82", "a" + fffd + fffd},
      {"\xC0\x80", fffd + fffd},
      {"\xED\xA0\x80", fffd + fffd + fffd},
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
      // After a bad byte, decoding resumes at the next one.
      {"\xE2\xE2\x82\xAC", fffd + "\xE2\x82\xAC"},
      {"\xE2\x82\xAC\x80", "\xE2\x82\xAC" + fffd},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_invalid_utf8(c.raw), c.expected) << hex(c.raw);
}

TEST(Utf8, ReplacementAlwaysGivesValidTextAndKeepsValidTextUnchanged) {
  // Bytes of every class: ASCII, continuation, each kind of lead, never-used leads.
  const unsigned char alphabet[] = {'a',  ' ',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                    0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
  std::mt19937 random(12345);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(alphabet) - 1);
  for (int round = 0; round < 20000; ++round) {
    std::string raw;
    for (int i = round % 9; i > 0; --i) raw.push_back(static_cast<char>(alphabet[pick(random)]));
    const std::string replaced = replace_invalid_utf8(raw);
    ASSERT_TRUE(is_valid_utf8(replaced)) << hex(raw);
    if (is_valid_utf8(raw)) {
      ASSERT_EQ(replaced, raw);
    } else {
      ASSERT_NE(replaced.find("\xEF\xBF\xBD"), std::string::npos) << hex(raw);
    }
  }
}

TEST(Utf8, WhiteSpaceIsExactlyTheUnicodeWhiteSpaceSet) {
  const std::vector<char32_t> white_space = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                             0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                             0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                             0x2029, 0x202F, 0x205F, 0x3000};
  // Every code point, so near misses (U+180E, U+200B, U+FEFF, U+1C..U+1F) are checked too.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool expected = std::find(white_space.begin(), white_space.end(), c) != white_space.end();
    ASSERT_EQ(is_unicode_white_space(c), expected) << std::hex << static_cast<std::uint32_t>(c);
  }
}

TEST(Utf8, TrimsWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n\v\f\r", ""},
      {"desk", "desk"},
      {"  my desk\t\n", "my desk"},
      {"\xE3\x80\x80\xC2\xA0\xEA\xB1\xB0\xEC\x8B\xA4\xE2\x80\x83", "\xEA\xB1\xB0\xEC\x8B\xA4"},  // U+3000 U+A0 .. U+2003
      {"\xC2\x85x\xE2\x80\xA8\xE2\x80\xA9", "x"},                                           // U+85, U+2028, U+2029
      {"\xE1\x9A\x80\xE2\x80\xAF\xE2\x81\x9F", ""},                                         // U+1680 U+202F U+205F
      {"\xE2\x80\x8B" "a\xEF\xBB\xBF", "\xE2\x80\x8B" "a\xEF\xBB\xBF"},                     // U+200B, U+FEFF stay
      {"a \xE3\x80\x80 b", "a \xE3\x80\x80 b"},
      // A malformed byte is not white space; a malformed lead does not swallow the space after it.
      {" \xFF ", "\xFF"},
      {"\xC2 x", "\xC2 x"},
      {"x\xE2\x80 ", "x\xE2\x80"},
  };
  for (const auto& c : cases) {
    const std::string_view trimmed = trim_unicode_white_space(c.text);
    EXPECT_EQ(trimmed, c.expected) << hex(c.text);
    // The result is a part of the input, not a copy.
    if (!trimmed.empty()) {
      EXPECT_GE(trimmed.data(), c.text.data());
      EXPECT_LE(trimmed.data() + trimmed.size(), c.text.data() + c.text.size());
    }
  }
}

}  // namespace
}  // namespace orvane::proto
