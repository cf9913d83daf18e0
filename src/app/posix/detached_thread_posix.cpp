#include <system_error>
#include <thread>
#include <utility>

#include "app/detached_thread.hpp"

namespace orvane::app {

bool start_detached_thread(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace orvane::app
