#pragma once
// One running instance per Windows session: a named mutex held for the process's life, and the
// show event through which a second start asks the running instance to show its status box.
// Both live in the session's Local\ namespace, so another user's session has its own.

#include <windows.h>

#include <memory>
#include <thread>
#include <type_traits>

#include "app/desktop.hpp"

namespace orvane::app::win32 {

inline constexpr const wchar_t* instance_mutex_name = L"Local\\OrvanePC";
inline constexpr const wchar_t* show_event_name = L"Local\\OrvanePC.Show";

struct KernelHandleCloser {
  void operator()(HANDLE handle) const {
    if (handle != nullptr) CloseHandle(handle);
  }
};
using KernelHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, KernelHandleCloser>;

struct SingleInstance {
  bool acquired = false;
  // The mutex while acquired; kept until the process ends.
  KernelHandle mutex;
};

// Acquired only when this call created the mutex; a mutex that existed or could not be made
// means another instance runs (or may).
SingleInstance acquire_single_instance(const wchar_t* name);

// Sets the running instance's show event; false when there is none (yet) or setting it failed.
// Lets the running instance take the foreground for the box it opens.
bool signal_running_instance(const wchar_t* name);

// Waits for the show event on a thread of its own ("show-listener") and posts Action ShowStatus
// for each signal. Dropping it stops and joins the thread.
class ShowListener {
 public:
  ShowListener(KernelHandle show_event, KernelHandle stop_event, EventProxyPtr proxy);
  ~ShowListener();
  ShowListener(const ShowListener&) = delete;
  ShowListener& operator=(const ShowListener&) = delete;

 private:
  KernelHandle show_event_;
  KernelHandle stop_event_;
  std::thread thread_;
};

// None when either event or the thread could not be made.
std::unique_ptr<ShowListener> start_show_listener(const wchar_t* name, EventProxyPtr proxy);

}  // namespace orvane::app::win32
