#include "app/win32/message_boxes.hpp"

#include <chrono>
#include <thread>
#include <utility>

#include "app/detached_thread.hpp"

namespace orvane::app {

namespace {

std::wstring wide_of(const std::u16string& units) { return std::wstring(units.begin(), units.end()); }

struct HookRemover {
  void operator()(HHOOK hook) const { UnhookWindowsHookEx(hook); }
};
using HookHandle = std::unique_ptr<std::remove_pointer_t<HHOOK>, HookRemover>;

constexpr UINT question_style = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;

// Sets every listed button that exists now; true when all were found.
bool set_button_texts(HWND window, const std::vector<std::pair<int, std::u16string>>& labels) {
  bool all_found = true;
  for (const auto& [id, text] : labels) {
    if (GetDlgItem(window, id) != nullptr) {
      SetDlgItemTextW(window, id, wide_of(text).c_str());
    } else {
      all_found = false;
    }
  }
  return all_found;
}

}  // namespace

std::wstring to_wide(std::string_view text) { return wide_of(to_utf16(text)); }

std::wstring to_wide_truncated(std::string_view text, std::size_t capacity) {
  return wide_of(to_utf16_truncated(text, capacity));
}

int message_box(std::string_view caption, std::string_view text, UINT style) {
  return MessageBoxW(nullptr, to_wide(text).c_str(), to_wide(caption).c_str(), style | MB_TOPMOST | MB_SETFOREGROUND);
}

std::shared_ptr<ButtonLabels>& dialog_slot() {
  thread_local std::shared_ptr<ButtonLabels> slot;
  return slot;
}

void relabel_dialog_buttons(HWND window, std::vector<std::pair<int, std::u16string>> labels) {
  if (labels.empty()) return;
  for (int pass = 0; pass < 100 && IsWindow(window); ++pass) {
    if (set_button_texts(window, labels)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

LRESULT CALLBACK cbt_hook_proc(int code, WPARAM wparam, LPARAM lparam) {
  if (code == HCBT_ACTIVATE) {
    // Only the box's first activation: later ones are the box getting the focus back.
    if (std::shared_ptr<ButtonLabels> labels = dialog_slot()) {
      std::lock_guard lock(labels->mutex);
      if (labels->window == nullptr) {
        HWND box = reinterpret_cast<HWND>(wparam);
        labels->window = box;
        if (!set_button_texts(box, labels->labels)) {
          // Without a thread the box keeps its standard texts; the answer is read by button
          // identifier anyway.
          start_detached_thread([box, texts = labels->labels] { relabel_dialog_buttons(box, texts); });
        }
      }
    }
  }
  return CallNextHookEx(nullptr, code, wparam, lparam);
}

int message_box_with_buttons(const std::shared_ptr<ButtonLabels>& labels, std::string_view caption,
                             std::string_view text, UINT style) {
  // A box shown from inside another box's message loop on this thread gets the slot meanwhile.
  std::shared_ptr<ButtonLabels> previous = std::exchange(dialog_slot(), labels);
  int result = 0;
  {
    HookHandle hook(SetWindowsHookExW(WH_CBT, cbt_hook_proc, nullptr, GetCurrentThreadId()));
    result = message_box(caption, text, style);
  }
  dialog_slot() = std::move(previous);
  return result;
}

bool message_box_async(std::string_view text) {
  return start_detached_thread([text = std::string(text)] {
    message_box_with_buttons(std::make_shared<ButtonLabels>(), box_caption, text, MB_ICONINFORMATION | MB_OK);
  });
}

void show_error_box(std::string_view text) { message_box(box_caption, text, MB_ICONERROR); }

bool ask_yes_no(std::string_view question) { return message_box(box_caption, question, question_style) == IDYES; }

bool ask_with_button_texts(const std::shared_ptr<ButtonLabels>& labels, std::string_view caption,
                           std::string_view question, ButtonTexts texts) {
  {
    std::lock_guard lock(labels->mutex);
    labels->labels = {{IDYES, to_utf16(texts.first)}, {IDNO, to_utf16(texts.second)}};
  }
  return message_box_with_buttons(labels, caption, question, question_style) == IDYES;
}

bool ask_with_labels(std::string_view question, ButtonTexts texts) {
  return ask_with_button_texts(std::make_shared<ButtonLabels>(), box_caption, question, texts);
}

bool ask(const Question& question) {
  return question.buttons ? ask_with_labels(question.text, *question.buttons) : ask_yes_no(question.text);
}

}  // namespace orvane::app
