#pragma once
// The ten-second countdown before a restart or shut-down that a phone asked for. The window
// (win32/countdown_window.*) runs on a thread of its own; this is its shared state and the logic
// that needs no window: the text, the tick and the close requests.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/platform.hpp"

namespace orvane::app {

struct CountdownRequest {
  std::string phone_name;  // may be empty
  std::uint32_t remaining = 10;
  std::uint32_t shown_secs = 10;
  core::PowerAction action = core::PowerAction::Restart;
};

CountdownRequest countdown_request(core::PowerAction action, std::string phone_name);

// "{who} {what} 요청했습니다.\n{secs}초 뒤에 {verb}."
std::string countdown_text(const CountdownRequest& request);

// The cancel button's label.
std::string countdown_button_label(core::PowerAction action);

class CountdownWindow {
 public:
  using Handle = void*;
  // Posts WM_CLOSE to the window.
  using PostCloseFn = std::function<void(Handle)>;

  CountdownWindow(CountdownRequest request, PostCloseFn post_close);

  // From any thread: the window closes without the count having run out.
  void close();

  // ---- the window thread ----
  // Before creating the window: false when a close came first.
  bool thread_may_create() const;
  // WM_NCCREATE: keeps the handle; true when a close came during creation and must be re-posted.
  bool attach(Handle handle);
  // WM_DESTROY.
  void detach();
  enum class Tick { repaint, destroy };
  // One second passed (and once at the start): the next number, or at zero the end.
  Tick tick();
  // Whether the count reached zero while no close was asked for.
  bool finished() const;

  struct Snapshot {
    std::string text;
    std::uint32_t display = 0;
    core::PowerAction action = core::PowerAction::Restart;
  };
  Snapshot snapshot() const;

 private:
  const PostCloseFn post_close_;
  mutable std::mutex mutex_;
  CountdownRequest request_;
  Handle hwnd_ = nullptr;
  std::uint32_t display_ = 0;
  bool finished_ = false;
  bool closing_ = false;
};

}  // namespace orvane::app
