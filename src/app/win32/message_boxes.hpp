#pragma once
// Message boxes with the program's caption, always topmost and brought to the foreground;
// questions whose Yes and No buttons carry texts of the program's own through a per-thread CBT
// hook. Informational boxes run on a thread of their own; questions and error boxes block.

#include <windows.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/notices.hpp"
#include "app/texts.hpp"

namespace orvane::app {

// The UTF-8 text as a NUL-terminated wide string (malformed bytes as U+FFFD).
std::wstring to_wide(std::string_view text);
// Cut as to_utf16_truncated: at most capacity - 1 units plus the NUL, whole characters only.
std::wstring to_wide_truncated(std::string_view text, std::size_t capacity);

// MessageBoxW without owner, MB_TOPMOST | MB_SETFOREGROUND added; the button pressed.
int message_box(std::string_view caption, std::string_view text, UINT style);
// The same with the labels' replacement texts put on the buttons.
int message_box_with_buttons(const std::shared_ptr<ButtonLabels>& labels, std::string_view caption,
                             std::string_view text, UINT style);

// The ButtonLabels of the box this thread is showing, if any.
std::shared_ptr<ButtonLabels>& dialog_slot();
LRESULT CALLBACK cbt_hook_proc(int code, WPARAM wparam, LPARAM lparam);
// Retries the replacements while the box exists, at most 100 passes 20 ms apart.
void relabel_dialog_buttons(HWND window, std::vector<std::pair<int, std::u16string>> labels);

// An informational box on a new detached thread; returns at once. False when no thread could
// be started (nothing is shown then).
bool message_box_async(std::string_view text);
void show_error_box(std::string_view text);
// Yes / No, No the default; true on Yes.
bool ask_yes_no(std::string_view question);
// Yes and No relabelled with the two texts; true on the first.
bool ask_with_button_texts(const std::shared_ptr<ButtonLabels>& labels, std::string_view caption,
                           std::string_view question, ButtonTexts texts);
bool ask_with_labels(std::string_view question, ButtonTexts texts);
// A question of texts.hpp: relabelled when it names its buttons, else plain Yes / No.
bool ask(const Question& question);

}  // namespace orvane::app
