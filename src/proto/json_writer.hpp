#pragma once
// Compact JSON text appended to a string, token by token. Used by the message writer and the
// state-file writers, which build their texts by hand so that member order and escapes are
// exactly their own.

#include <cstdint>
#include <string>
#include <string_view>

namespace orvane::proto::json {

// A JSON string in double quotes. Escaped: the quotation mark, the backslash, and every code
// point below U+0020 (\b \t \n \f \r by letter, the rest as \u00xx in lower-case hex). Every
// byte that starts no well-formed UTF-8 sequence is written as U+FFFD (one per byte), so the
// result always reads back. All other bytes, the solidus, U+007F and UTF-8 sequences included,
// are copied unchanged.
void append_string(std::string& out, std::string_view text);

// The same as a string of its own.
std::string quote(std::string_view text);

// Decimal digits without sign or leading zeros.
void append_unsigned(std::string& out, std::uint64_t value);

// Decimal digits with "-" in front when negative.
void append_signed(std::string& out, std::int64_t value);

}  // namespace orvane::proto::json
