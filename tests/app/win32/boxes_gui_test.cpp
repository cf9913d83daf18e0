#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "app/win32/message_boxes.hpp"
#include "support/eventually.hpp"

namespace orvane::app {
namespace {

using test::eventually;

std::wstring window_text(HWND window) {
  wchar_t text[1024] = {};
  GetWindowTextW(window, text, 1023);
  return text;
}

bool has_child_text(HWND box, const std::wstring& wanted) {
  struct Search {
    const std::wstring* wanted;
    bool found = false;
  } search{&wanted};
  EnumChildWindows(
      box,
      [](HWND child, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        if (window_text(child) == *s->wanted) s->found = true;
        return !s->found;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// This process's message boxes captioned "Orvane PC" whose text is `text`.
std::vector<HWND> find_boxes(const std::wstring& text) {
  struct Search {
    const std::wstring* text;
    std::vector<HWND> boxes;
  } search{&text, {}};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t class_name[64] = {};
        GetClassNameW(window, class_name, 63);
        if (process == GetCurrentProcessId() && std::wstring(class_name) == L"#32770" &&
            window_text(window) == L"Orvane PC" && has_child_text(window, *s->text)) {
          s->boxes.push_back(window);
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.boxes;
}

HWND wait_for_box(const std::wstring& text) {
  HWND box = nullptr;
  eventually([&] {
    auto boxes = find_boxes(text);
    if (boxes.empty()) return false;
    box = boxes.front();
    return true;
  });
  return box;
}

std::wstring button_text(HWND box, int id) {
  HWND button = GetDlgItem(box, id);
  return button ? window_text(button) : L"<none>";
}

// The button's click as the box receives it.
void click(HWND box, int id) {
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(box, id)));
}

TEST(QuestionBox, ButtonsCarryTheProgramsTextsAndTheFirstAnswersTrue) {
  auto answer = std::async(std::launch::async, [] { return ask_with_labels("허용할까요? 1", buttons::allow); });
  HWND box = wait_for_box(L"허용할까요? 1");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(eventually([&] { return button_text(box, IDYES) == L"허용"; }));
  EXPECT_EQ(button_text(box, IDNO), L"아니오");
  click(box, IDYES);
  EXPECT_TRUE(answer.get());
}

TEST(QuestionBox, TheSecondButtonAnswersFalse) {
  auto answer = std::async(std::launch::async, [] { return ask(close_rdp_port_question()); });
  const std::wstring text = to_wide(close_rdp_port_question().text);
  HWND box = wait_for_box(text);
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(eventually([&] { return button_text(box, IDNO) == L"그대로 두기"; }));
  EXPECT_EQ(button_text(box, IDYES), L"닫기");
  click(box, IDNO);
  EXPECT_FALSE(answer.get());
}

TEST(QuestionBox, PlainYesNoKeepsTheStandardButtons) {
  auto answer = std::async(std::launch::async, [] { return ask(remove_phone_question("A&B 폰")); });
  HWND box = wait_for_box(to_wide(remove_phone_question("A&B 폰").text));
  ASSERT_NE(box, nullptr);
  EXPECT_NE(button_text(box, IDYES), L"<none>");
  EXPECT_NE(button_text(box, IDYES), L"허용");
  click(box, IDYES);
  EXPECT_TRUE(answer.get());
}

TEST(InformationBox, AsyncBoxesDoNotBlockAndShowSideBySide) {
  ASSERT_TRUE(message_box_async("알림 하나"));
  ASSERT_TRUE(message_box_async("알림 둘"));
  // Both calls returned while neither box was answered; both are up at once.
  HWND first = wait_for_box(L"알림 하나");
  HWND second = wait_for_box(L"알림 둘");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(GetWindowThreadProcessId(first, nullptr), GetWindowThreadProcessId(second, nullptr));
  EXPECT_NE(GetWindowThreadProcessId(first, nullptr), GetCurrentThreadId());
  click(first, IDOK);
  click(second, IDOK);
  EXPECT_TRUE(eventually([] { return find_boxes(L"알림 하나").empty() && find_boxes(L"알림 둘").empty(); }));
}

TEST(QuestionBox, LabelsRecordTheBoxOnItsFirstActivationOnly) {
  auto labels = std::make_shared<ButtonLabels>();
  auto answer = std::async(std::launch::async, [labels] {
    return ask_with_button_texts(labels, box_caption, "활성화 시험", buttons::new_phone);
  });
  HWND box = wait_for_box(L"활성화 시험");
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(labels->mutex);
    return labels->window == box;
  }));
  EXPECT_TRUE(eventually([&] { return button_text(box, IDYES) == L"새 폰 연결"; }));
  click(box, IDNO);
  EXPECT_FALSE(answer.get());
}

}  // namespace
}  // namespace orvane::app
