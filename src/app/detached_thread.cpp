#include "app/detached_thread.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace orvane::app {

void start_needed_thread(std::function<void()> body) {
  if (start_detached_thread(std::move(body))) return;
  std::fputs("failed to spawn thread\n", stderr);
  std::abort();
}

}  // namespace orvane::app
