#pragma once
// Strict UTF-8 for texts from outside: decoding and encoding one code point, checking a whole text, replacing
// malformed bytes, and the Unicode White_Space property with trimming by it.
//
// Strict means the well-formed sequences only: no overlong forms, no UTF-16 surrogates
// (U+D800..U+DFFF), nothing above U+10FFFF, no truncated sequence and no stray continuation byte.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvane::proto {

// One decoded code point and the number of bytes (1 to 4) it takes.
struct CodePoint {
  char32_t value;
  std::size_t length;

  friend bool operator==(const CodePoint&, const CodePoint&) = default;
};

// The code point of the well-formed sequence starting at `text[at]`, or none when no well-formed
// sequence starts there (also when `at` is at or past the end).
std::optional<CodePoint> decode_utf8(std::string_view text, std::size_t at);

// Appends the UTF-8 bytes of `c`, which must be a scalar value (not a surrogate, at most U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// Whether the whole text is well-formed UTF-8.
bool is_valid_utf8(std::string_view text);

// The text with every byte that starts no well-formed sequence replaced by U+FFFD, one U+FFFD per
// such byte; well-formed sequences are copied unchanged. The result is always valid UTF-8.
std::string replace_invalid_utf8(std::string_view text);

// The Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// The text without the White_Space code points at either end. A byte that starts no well-formed
// sequence counts as not white space.
std::string_view trim_unicode_white_space(std::string_view text);

}  // namespace orvane::proto
