#include "proto/json_writer.hpp"

#include <array>
#include <charconv>
#include <cstring>

#include "proto/utf8.hpp"

namespace orvane::proto::json {
namespace {

// Per byte: 0 copied unchanged, 'u' written as \u00xx, otherwise the letter after the backslash.
constexpr std::array<char, 256> make_escape_table() {
  std::array<char, 256> table{};
  for (int c = 0; c < 0x20; ++c) table[c] = 'u';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  table['"'] = '"';
  table['\\'] = '\\';
  return table;
}

constexpr std::array<char, 256> escape_table = make_escape_table();

// Whether any of the eight bytes at `at` is below 0x20, a quotation mark, a backslash or a byte
// of a multi-byte sequence (which must be checked). The tests are exact as a whole word answer,
// which is all that is asked of them here.
bool any_escape_in_word(const char* at) noexcept {
  constexpr std::uint64_t ones = 0x0101010101010101ULL;
  constexpr std::uint64_t highs = 0x8080808080808080ULL;
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  const auto has_zero_byte = [](std::uint64_t x) { return (x - ones) & ~x & highs; };
  const std::uint64_t below_space = (word - ones * 0x20) & ~word & highs;
  const std::uint64_t quote_or_backslash = has_zero_byte(word ^ (ones * '"')) | has_zero_byte(word ^ (ones * '\\'));
  return (below_space | quote_or_backslash | (word & highs)) != 0;
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
  constexpr char hex[] = "0123456789abcdef";
  out.push_back('"');
  const std::size_t size = text.size();
  std::size_t run_start = 0;
  std::size_t i = 0;
  while (i < size) {
    // Most text needs no escape: step over eight such bytes at a time.
    if (i + 8 <= size && !any_escape_in_word(text.data() + i)) {
      i += 8;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0x80) {
      // A well-formed sequence is copied with the run; anything else becomes U+FFFD, so that
      // the text stays readable JSON.
      if (const auto point = decode_utf8(text, i)) {
        i += point->length;
        continue;
      }
      out.append(text.data() + run_start, i - run_start);
      out.append("\xEF\xBF\xBD");
      run_start = ++i;
      continue;
    }
    const char escape = escape_table[byte];
    ++i;
    if (escape == 0) continue;
    out.append(text.data() + run_start, i - 1 - run_start);
    run_start = i;
    if (escape == 'u') {
      const char seq[] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
      out.append(seq, sizeof seq);
    } else {
      const char seq[] = {'\\', escape};
      out.append(seq, sizeof seq);
    }
  }
  out.append(text.data() + run_start, size - run_start);
  out.push_back('"');
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

void append_unsigned(std::string& out, std::uint64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

void append_signed(std::string& out, std::int64_t value) {
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, result.ptr);
}

}  // namespace orvane::proto::json
