#include "app/win32/single_instance.hpp"

#include <system_error>
#include <utility>

namespace orvane::app::win32 {
namespace {

void name_this_thread(const wchar_t* name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  // Not in every kernel32 the program may meet.
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(GetCurrentThread(), name);
}

void show_listener_loop(HANDLE show_event, HANDLE stop_event, EventProxyPtr proxy) {
  name_this_thread(L"show-listener");
  const HANDLE handles[] = {show_event, stop_event};
  for (;;) {
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    if (result != WAIT_OBJECT_0) return;  // the stop event, or a wait that failed
    // A failed post (the loop is gone) loses this signal only; the next one may still arrive.
    proxy->post(app_event::Action{tray_action::ShowStatus{}});
  }
}

}  // namespace

SingleInstance acquire_single_instance(const wchar_t* name) {
  KernelHandle mutex(CreateMutexW(nullptr, TRUE, name));
  const DWORD error = GetLastError();
  if (!mutex || error == ERROR_ALREADY_EXISTS) return {};
  return {true, std::move(mutex)};
}

bool signal_running_instance(const wchar_t* name) {
  KernelHandle event(OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
  if (!event) return false;
  AllowSetForegroundWindow(ASFW_ANY);
  return SetEvent(event.get()) != FALSE;
}

ShowListener::ShowListener(KernelHandle show_event, KernelHandle stop_event, EventProxyPtr proxy)
    : show_event_(std::move(show_event)), stop_event_(std::move(stop_event)) {
  thread_ = std::thread(show_listener_loop, show_event_.get(), stop_event_.get(), std::move(proxy));
}

ShowListener::~ShowListener() {
  SetEvent(stop_event_.get());
  if (thread_.joinable()) thread_.join();
}

std::unique_ptr<ShowListener> start_show_listener(const wchar_t* name, EventProxyPtr proxy) {
  KernelHandle show_event(CreateEventW(nullptr, FALSE, FALSE, name));
  if (!show_event) return nullptr;
  KernelHandle stop_event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!stop_event) return nullptr;
  try {
    return std::make_unique<ShowListener>(std::move(show_event), std::move(stop_event), std::move(proxy));
  } catch (const std::system_error&) {
    return nullptr;
  }
}

}  // namespace orvane::app::win32
