#include <windows.h>

#include <memory>
#include <utility>

#include "app/detached_thread.hpp"

namespace orvane::app {

namespace {

DWORD WINAPI run_body(void* parameter) {
  std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(parameter));
  // noexcept: an escaping exception ends the process here, as std::thread would.
  [&]() noexcept { (*body)(); }();
  return 0;
}

}  // namespace

bool start_detached_thread(std::function<void()> body) {
  auto owned = std::make_unique<std::function<void()>>(std::move(body));
  HANDLE thread = CreateThread(nullptr, 0, run_body, owned.get(), 0, nullptr);
  if (thread == nullptr) return false;
  owned.release();  // the thread owns it now
  CloseHandle(thread);
  return true;
}

}  // namespace orvane::app
