#pragma once
// A thread that nobody joins: workers that may block for long (a suspend, a message box, a
// window's loop) and must not hold up the caller or the program's end.
//
// On Windows it is a plain CreateThread whose handle is closed at once, not a detached
// std::thread: mingw's pthread_detach races a thread that is just ending, and now and then the
// next thread the process starts never runs (seen under Wine after a few dozen).

#include <functional>

namespace orvane::app {

// Starts `body` on a new thread; false when no thread could be started (nothing runs then).
// An exception leaving `body` ends the process, as it would on any thread.
bool start_detached_thread(std::function<void()> body);

// The same for a worker the program can't go on without: no thread is a fatal error
// ("failed to spawn thread" on standard error, then the process ends).
void start_needed_thread(std::function<void()> body);

}  // namespace orvane::app
