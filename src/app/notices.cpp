#include "app/notices.hpp"

#include "proto/utf8.hpp"

namespace orvane::app {

bool allow_notice(NoticeThrottle& throttle, std::string_view text, std::chrono::steady_clock::time_point now) {
  if (throttle.last_text && *throttle.last_text == text && now - throttle.allowed_at < notice_repeat_pause) {
    return false;
  }
  throttle.last_text = std::string(text);
  throttle.allowed_at = now;
  return true;
}

bool allow_periodic_notice(PeriodicThrottle& throttle, std::chrono::steady_clock::time_point now) {
  if (throttle.allowed_at && now - *throttle.allowed_at < periodic_notice_pause) return false;
  throttle.allowed_at = now;
  return true;
}

namespace {

// Stops before the first character that would reach `limit` units.
std::u16string convert(std::string_view text, std::size_t limit) {
  std::u16string out;
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t c = U'\uFFFD';
    std::size_t length = 1;
    if (auto decoded = proto::decode_utf8(text, at)) {
      c = decoded->value;
      length = decoded->length;
    }
    const std::size_t units = c > 0xFFFF ? 2 : 1;
    if (out.size() + units > limit) break;
    if (units == 2) {
      const char32_t v = c - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    at += length;
  }
  return out;
}

}  // namespace

std::u16string to_utf16_truncated(std::string_view text, std::size_t capacity) {
  // Units written plus the new character's must stay below the capacity: one is the NUL's.
  return capacity == 0 ? std::u16string{} : convert(text, capacity - 1);
}

std::u16string to_utf16(std::string_view text) { return convert(text, std::u16string::npos); }

}  // namespace orvane::app
