// The record-based input interface: one list per operation, none when there is nothing to send,
// typed text in lists of at most 200, the short-count DEBUG line, and the refusal to open pages
// off the normal desktop.

#include "app/record_input_sink.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/log/log.hpp"

namespace {

using namespace orvane::app;
using orvane::core::log::Capture;
using orvane::core::log::Level;
using orvane::proto::KeyAction;
using orvane::proto::PointerButton;

class RecordingSink : public RecordInputSink {
 public:
  using RecordInputSink::RecordInputSink;
  RecordingSink() : RecordInputSink({}, [] { return std::u16string(u"Default"); }) {}

  std::vector<InputRecords> calls;
  std::size_t accept = static_cast<std::size_t>(-1);

 protected:
  std::size_t inject(std::span<const InputRecord> records) override {
    calls.emplace_back(records.begin(), records.end());
    return std::min(accept, records.size());
  }
};

TEST(RecordInputSink, OneListPerOperation) {
  RecordingSink sink;
  sink.move_mouse(5, -6);
  sink.press_mouse_button(PointerButton::Left, KeyAction::Press);
  sink.scroll_mouse(20'000'000);
  sink.press_key(4, 2, KeyAction::Press);
  sink.press_media_key(0xCD, KeyAction::Press);
  ASSERT_EQ(sink.calls.size(), 5u);
  EXPECT_EQ(sink.calls[0], mouse_move_records(5, -6));
  EXPECT_EQ(sink.calls[1].size(), 2u);
  EXPECT_EQ(sink.calls[2], (InputRecords{MouseRecord{0, 0, 2'147'483'647, mouse_flag::wheel}}));
  EXPECT_EQ(sink.calls[3].size(), 4u);
  EXPECT_EQ(sink.calls[4].size(), 2u);
}

TEST(RecordInputSink, NothingToSendMakesNoCall) {
  RecordingSink sink;
  sink.press_key(224, 0, KeyAction::Press);
  sink.press_key(0, 0, KeyAction::Down);
  sink.press_media_key(0xB0, KeyAction::Press);
  sink.type_text("");
  EXPECT_TRUE(sink.calls.empty());
}

TEST(RecordInputSink, TextInListsOfAtMost200) {
  RecordingSink sink;
  sink.type_text("a\r\nb\rc\td");
  ASSERT_EQ(sink.calls.size(), 1u);
  EXPECT_EQ(sink.calls[0].size(), 14u);

  sink.calls.clear();
  sink.type_text(std::string(101, 'z'));
  ASSERT_EQ(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[0].size(), 200u);
  EXPECT_EQ(sink.calls[1].size(), 2u);
}

TEST(RecordInputSink, ShortCountLogsDebugOnce) {
  RecordingSink sink;
  Capture capture;
  sink.press_key(4, 0, KeyAction::Press);
  EXPECT_TRUE(capture.events().empty());
  sink.accept = 1;
  sink.press_key(4, 2, KeyAction::Press);
  ASSERT_EQ(capture.events().size(), 1u);
  EXPECT_TRUE(capture.contains(Level::debug, "orvane_pc::input_win", "SendInput: 1/4 들어감"));
  EXPECT_EQ(sink.calls.size(), 2u);  // nothing retried
}

TEST(IsDefaultDesktopName, AsciiCaseOnlyUpToTheFirstZero) {
  const std::vector<std::pair<std::u16string, bool>> cases = {
      {u"Default", true},
      {u"default", true},
      {u"DEFAULT", true},
      {std::u16string(u"Default\0junk", 12), true},
      {u"Winlogon", false},
      {u"Screen-saver", false},
      {u"Defaul", false},
      {u"Defaults", false},
      {u"", false},
      {u"Def\u0430ult", false},  // Cyrillic a
      {std::u16string(1, u'\xD800') + u"efault", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_default_desktop_name(name), expected) << name.size();
  }
}

// The opener's calls, waited for across threads.
struct Opened {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> addresses;
  std::thread::id thread;

  UrlOpener opener() {
    return [this](std::string address) {
      std::lock_guard lock(mutex);
      addresses.push_back(std::move(address));
      thread = std::this_thread::get_id();
      changed.notify_all();
    };
  }
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return addresses.size() >= count; });
  }
};

TEST(RecordInputSink, OpensOnItsOwnThreadOnTheNormalDesktop) {
  Opened opened;
  RecordingSink sink(opened.opener(), [] { return std::u16string(u"default"); });
  EXPECT_TRUE(sink.can_open_apps());
  std::string address = "https://www.example.com/watch?v=1";
  sink.open_url(address);
  address.assign("changed by the caller afterwards");
  ASSERT_TRUE(opened.wait_for(1));
  std::lock_guard lock(opened.mutex);
  EXPECT_EQ(opened.addresses, std::vector<std::string>{"https://www.example.com/watch?v=1"});
  EXPECT_NE(opened.thread, std::this_thread::get_id());
  EXPECT_TRUE(sink.calls.empty());
}

TEST(RecordInputSink, RefusesOffTheNormalDesktop) {
  const std::vector<std::optional<std::u16string>> desktops = {u"Winlogon", u"Screen-saver", std::nullopt};
  for (const auto& desktop : desktops) {
    Opened opened;
    RecordingSink sink(opened.opener(), [desktop] { return desktop; });
    Capture capture;
    sink.open_url("https://www.example.com/");
    ASSERT_EQ(capture.events().size(), 1u);
    EXPECT_TRUE(capture.contains(Level::info, "orvane_pc::input_win", "잠금 화면이라 열지 않음: https://www.example.com/"));
    // A refusal starts no thread: a later open on the normal desktop is the only call.
    Opened later;
    RecordingSink normal(later.opener(), [] { return std::u16string(u"Default"); });
    normal.open_url("https://second.example/");
    ASSERT_TRUE(later.wait_for(1));
    std::lock_guard lock(opened.mutex);
    EXPECT_TRUE(opened.addresses.empty());
  }
}

TEST(RecordInputSink, WithoutAnOpenerOffersNoApps) {
  RecordingSink sink;
  EXPECT_FALSE(sink.can_open_apps());
  sink.open_url("https://www.example.com/");  // nothing to run, nothing breaks
}

TEST(RecordInputSink, AThrowingOpenerStaysInsideItsThread) {
  Opened opened;
  auto record = opened.opener();
  RecordingSink sink(
      [record](std::string address) {
        record(address);
        throw std::runtime_error("shell gone");
      },
      [] { return std::u16string(u"Default"); });
  sink.open_url("https://a.example/");
  ASSERT_TRUE(opened.wait_for(1));
}

}  // namespace
