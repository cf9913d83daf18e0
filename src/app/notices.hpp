#pragma once
// The rules behind balloon notices and question boxes that need no window: the two notice
// throttles, the cut of a text to a fixed number of UTF-16 units, and the button texts of the
// program's questions with the shared state of one relabelled box.

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvane::app {

// The same notice text again within 60 s is dropped.
struct NoticeThrottle {
  std::optional<std::string> last_text;
  std::chrono::steady_clock::time_point allowed_at{};
};

// At most one notice every 600 s.
struct PeriodicThrottle {
  std::optional<std::chrono::steady_clock::time_point> allowed_at;
};

inline constexpr std::chrono::seconds notice_repeat_pause{60};
inline constexpr std::chrono::seconds periodic_notice_pause{600};

// True when the notice may be shown now; remembers it then. A different text always passes.
bool allow_notice(NoticeThrottle& throttle, std::string_view text, std::chrono::steady_clock::time_point now);
bool allow_periodic_notice(PeriodicThrottle& throttle, std::chrono::steady_clock::time_point now);

// The UTF-8 text as UTF-16, character by character, stopping before the first character whose
// units would reach `capacity`: at most capacity - 1 units (room for the terminating NUL), never
// half a surrogate pair. Malformed bytes become U+FFFD. No NUL is appended here.
std::u16string to_utf16_truncated(std::string_view text, std::size_t capacity);
// The whole text as UTF-16, malformed bytes as U+FFFD.
std::u16string to_utf16(std::string_view text);

// Capacities of the balloon's text and title, terminator included.
inline constexpr std::size_t balloon_text_capacity = 256;
inline constexpr std::size_t balloon_title_capacity = 64;

// Caption of every box and title of every balloon.
inline constexpr std::string_view box_caption = "Orvane PC";

// The two button texts of a question: the first answers true (it replaces Yes), the second No.
struct ButtonTexts {
  std::string_view first;
  std::string_view second;
  friend bool operator==(const ButtonTexts&, const ButtonTexts&) = default;
};

namespace buttons {
inline constexpr ButtonTexts allow{"허용", "아니오"};
inline constexpr ButtonTexts open_settings{"설정 열기", "닫기"};
inline constexpr ButtonTexts close_port{"닫기", "그대로 두기"};
inline constexpr ButtonTexts open_windows_security{"Windows 보안 열기", "닫기"};
inline constexpr ButtonTexts open_windows_settings{"Windows 설정 열기", "닫기"};
inline constexpr ButtonTexts new_phone{"새 폰 연결", "닫기"};
}  // namespace buttons

// The shared state of one question box whose buttons get texts of their own: the replacements by
// button identifier, and the box's window once it has been activated (a HWND on Windows). The
// showing thread, its hook and a relabelling thread share it behind `mutex`.
struct ButtonLabels {
  std::mutex mutex;
  std::vector<std::pair<int, std::u16string>> labels;
  void* window = nullptr;
};

}  // namespace orvane::app
