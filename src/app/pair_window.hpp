#pragma once
// The shared state of one pairing window: the QR window of a pairing offer or the code window of
// a six-digit pairing. The window lives on a thread of its own (win32/pair_window_win32.*); the
// rest of the program reaches it only through this object, whose operations change the state
// under its mutex and then post a message to the window. Posting goes through an injected
// function, and time through an injected clock, so the state machine runs without a window.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/window_geometry.hpp"
#include "core/pairing/pairing_flow.hpp"

namespace orvane::app {

enum class PairView : std::uint8_t { qr = 0, code = 1, confirm = 2, done = 3 };

// What a window state answers for "no open window" (a slot's *_window_state).
inline constexpr std::uint8_t no_pair_window = 255;

// The messages the state posts to its window.
enum class PairWindowPost {
  view_changed,  // repaint; a confirm view arms its one-second repaint
  success,       // show the done view, close 1500 ms later
  close,         // WM_CLOSE
};

struct QrInfo {
  std::vector<std::uint8_t> modules;  // row by row, nonzero is dark
  int width = 0;                      // modules per side
  std::string pc_name;
  std::string addresses;  // dotted quads joined by ", "
  std::chrono::steady_clock::time_point deadline;
};

class PairWindow {
 public:
  using Clock = std::chrono::steady_clock;
  using Instant = Clock::time_point;
  using NowFn = std::function<Instant()>;
  using CancelHook = std::function<void()>;
  // The window handle as the state keeps it; null while there is no window.
  using Handle = void*;
  using PostFn = std::function<void(Handle, PairWindowPost)>;

  // A QR window in its QR view, valid for `validity` from now.
  static std::shared_ptr<PairWindow> qr_window(std::vector<std::uint8_t> modules, int width,
                                               std::chrono::milliseconds validity, std::string pc_name,
                                               const std::vector<core::Ipv4Address>& addresses,
                                               CancelHook cancel_hook, PostFn post, NowFn now = Clock::now);
  // A code window in its code view; `code` is the six-digit text.
  static std::shared_ptr<PairWindow> code_window(std::string phone_name, std::string_view code, PostFn post,
                                                 NowFn now = Clock::now);

  // ---- callers on any thread ----

  // Switches to the confirm view and keeps `sender` for the user's answer; a sender it displaces
  // is answered false. A closed or closing window drops `sender` (which answers false) and
  // returns false.
  bool request_decision(core::ApprovalSender sender);
  // The same after showing the phone's name and the check code (digits spaced).
  bool request_check_code_decision(std::string_view phone_name, std::string_view check_code,
                                   core::ApprovalSender sender);
  // Answers the pending decision, if any; the view stays.
  void answer_decision(bool allowed);
  // Closes the window; with success it first shows the done view for 1500 ms.
  void dismiss(bool success);
  // A newer QR window took this one's place: its cancel hook is never called.
  void mark_replaced();

  PairView view() const;
  bool closed() const;
  // The view, or no_pair_window once the window is gone.
  std::uint8_t open_view() const;

  // ---- the window thread ----

  // 0: go on; 1: the offer ran out, close; 2: not in the QR view, stop polling.
  int poll_qr_expiry() const;
  // Before creating the window: false when a dismissal came first (the state is then closed).
  bool thread_may_create();
  // The window could not be created, or its thread ended: closed, a pending decision answered false.
  void window_gone();
  // WM_NCCREATE: keeps the handle; a dismissal that came during creation is posted again.
  std::optional<PairWindowPost> attach(Handle handle);
  // WM_CLOSE: the pending decision is answered false.
  void close_requested();
  // WM_DESTROY: closed, no handle; the cancel hook runs (outside the lock) unless replaced.
  void destroyed();

  struct ClickAreas {
    PixelRect close;
    ConfirmButtons confirm;
  };
  enum class Click { none, close, allowed, rejected };
  // A left-button release at (x, y) in client coordinates; an allow click counts only one whole
  // second after the confirm view appeared. Decisions are answered here; `close` is for the caller.
  Click click(int x, int y, const ClickAreas& areas);

  struct Snapshot {
    PairView view = PairView::code;
    std::string phone_name;
    std::string code_text;
    bool has_qr = false;
    bool allow_ready = false;
  };
  Snapshot snapshot() const;
  // Runs f(const QrInfo&, Instant now) under the lock when this is a QR window.
  template <class F>
  void with_qr(F&& f) const {
    std::lock_guard lock(mutex_);
    if (qr_) f(*qr_, now_());
  }
  Handle handle() const;

  PairWindow(PostFn post, NowFn now);

 private:
  bool allow_ready_locked() const;
  void post(PairWindowPost message);  // to the current handle, outside the lock

  const PostFn post_;
  const NowFn now_;
  CancelHook cancel_hook_;  // set before the window is shared, never changed

  mutable std::mutex mutex_;
  std::optional<core::ApprovalSender> reply_;
  std::string phone_name_;
  std::string code_text_;
  std::optional<QrInfo> qr_;
  std::optional<Instant> confirm_shown_at_;
  Handle hwnd_ = nullptr;
  bool closing_ = false;
  bool closed_ = false;
  bool replaced_ = false;
  PairView view_ = PairView::code;
};

}  // namespace orvane::app
