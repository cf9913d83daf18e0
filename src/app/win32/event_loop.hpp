#pragma once
// The UI thread's event loop: a Win32 message loop with a hidden message-only window that
// receives AppEvents posted from any thread, in the order each poster posted them. The handler
// runs one event at a time and tells the loop how to go on: wait for the next event, wait until
// an instant (a timer; the tray's icon animation), or end with an exit code.
//
// A handler that shows a modal box runs a nested message loop; events that arrive meanwhile wait
// until the handler has returned, so the handler is never entered twice.

#include <windows.h>

#include <chrono>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "app/app_handler.hpp"
#include "app/desktop.hpp"

namespace orvane::app::win32 {

// handle_app_event, with the state it owns.
using LoopHandler = std::function<ControlFlow(LoopEvent event)>;

class EventLoop {
 public:
  // The hidden window; the system's error text when it can't be made.
  static std::expected<std::unique_ptr<EventLoop>, std::string> create();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  // A proxy for one poster; posting fails once the loop has ended or its window is gone.
  EventProxyPtr proxy() const;

  // Runs on the calling thread (the one that created the loop) until the handler asks to exit;
  // that exit code. The window is gone on return, so every later post fails.
  int run(LoopHandler handler);

  HWND window() const;

  struct Channel;

 private:
  EventLoop() = default;
  static LRESULT CALLBACK window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
  void deliver_pending();
  void call_handler(LoopEvent event);
  void close();

  std::shared_ptr<Channel> channel_;
  HWND window_ = nullptr;
  LoopHandler handler_;
  bool in_handler_ = false;
  bool resume_pending_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace orvane::app::win32
