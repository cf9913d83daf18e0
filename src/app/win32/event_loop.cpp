#include "app/win32/event_loop.hpp"

#include <optional>
#include <utility>

#include "core/storage/win32/win32_error.hpp"

namespace orvane::app::win32 {

// Shared by the loop and every proxy, so a proxy outlives the loop safely.
struct EventLoop::Channel {
  std::mutex mutex;
  std::deque<AppEvent> queue;
  // Null once the loop has ended.
  HWND window = nullptr;
  // One wake message at a time: the window's message queue never fills with them.
  bool wake_posted = false;
};

namespace {

constexpr wchar_t window_class_name[] = L"OrvaneEventLoopWindow";
constexpr UINT wake_message = WM_APP + 1;
constexpr UINT_PTR resume_timer_id = 1;

class LoopProxy final : public EventProxy {
 public:
  explicit LoopProxy(std::shared_ptr<EventLoop::Channel> channel) : channel_(std::move(channel)) {}

  bool post(AppEvent event) override {
    std::lock_guard lock(channel_->mutex);
    if (channel_->window == nullptr) return false;
    channel_->queue.push_back(std::move(event));
    if (channel_->wake_posted) return true;
    if (!PostMessageW(channel_->window, wake_message, 0, 0)) {
      channel_->queue.pop_back();
      return false;
    }
    channel_->wake_posted = true;
    return true;
  }

 private:
  std::shared_ptr<EventLoop::Channel> channel_;
};

bool register_class_once() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcW;  // replaced per window once its EventLoop is attached
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = window_class_name;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
  }();
  return registered;
}

}  // namespace

std::expected<std::unique_ptr<EventLoop>, std::string> EventLoop::create() {
  if (!register_class_once()) return std::unexpected(core::last_win32_error().message);
  std::unique_ptr<EventLoop> loop(new EventLoop());
  HWND window = CreateWindowExW(0, window_class_name, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
  if (window == nullptr) return std::unexpected(core::last_win32_error().message);
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(loop.get()));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&EventLoop::window_proc));
  loop->window_ = window;
  loop->channel_ = std::make_shared<Channel>();
  loop->channel_->window = window;
  return loop;
}

EventLoop::~EventLoop() { close(); }

EventProxyPtr EventLoop::proxy() const { return std::make_shared<LoopProxy>(channel_); }

HWND EventLoop::window() const { return window_; }

int EventLoop::run(LoopHandler handler) {
  handler_ = std::move(handler);
  exiting_ = false;
  call_handler(loop_event::Started{});
  deliver_pending();
  MSG message;
  while (!exiting_) {
    const BOOL got = GetMessageW(&message, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  close();
  handler_ = nullptr;
  return exit_code_;
}

LRESULT CALLBACK EventLoop::window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* loop = reinterpret_cast<EventLoop*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (loop == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case wake_message:
      loop->deliver_pending();
      return 0;
    case WM_TIMER:
      if (wparam == resume_timer_id) {
        KillTimer(window, resume_timer_id);
        loop->resume_pending_ = true;
        loop->deliver_pending();
      }
      return 0;
    default:
      return DefWindowProcW(window, message, wparam, lparam);
  }
}

// Hands queued events to the handler one at a time, unless the handler is already running (a
// modal box's nested loop): then the outer call picks them up when the handler returns.
void EventLoop::deliver_pending() {
  if (in_handler_ || !handler_) return;
  while (!exiting_) {
    if (resume_pending_) {
      resume_pending_ = false;
      call_handler(loop_event::Woken{});
      continue;
    }
    std::optional<AppEvent> next;
    {
      std::lock_guard lock(channel_->mutex);
      if (channel_->queue.empty()) {
        channel_->wake_posted = false;
        return;
      }
      next = std::move(channel_->queue.front());
      channel_->queue.pop_front();
    }
    call_handler(std::move(*next));
  }
}

void EventLoop::call_handler(LoopEvent event) {
  in_handler_ = true;
  const ControlFlow flow = handler_(std::move(event));
  in_handler_ = false;
  if (flow.kind == ControlFlow::Kind::Exit) {
    exit_code_ = flow.exit_code;
    exiting_ = true;
    // Events queued behind the exit are not delivered, and nothing can post any more.
    close();
    PostQuitMessage(flow.exit_code);
    return;
  }
  if (window_ == nullptr) return;
  if (flow.kind == ControlFlow::Kind::WaitUntil) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(flow.until - Desktop::Clock::now());
    const auto ms = left.count() < 1 ? 1 : (left.count() > 0x7FFFFFFF ? 0x7FFFFFFF : left.count());
    SetTimer(window_, resume_timer_id, static_cast<UINT>(ms), nullptr);
  } else {
    KillTimer(window_, resume_timer_id);
  }
}

void EventLoop::close() {
  if (channel_) {
    std::lock_guard lock(channel_->mutex);
    channel_->window = nullptr;
    channel_->queue.clear();
  }
  if (window_ != nullptr) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
    window_ = nullptr;
  }
}

}  // namespace orvane::app::win32
