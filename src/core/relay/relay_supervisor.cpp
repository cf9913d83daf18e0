#include "core/relay/relay_supervisor.hpp"

#include <algorithm>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>

#include "core/async/select.hpp"
#include "core/async/task.hpp"
#include "core/log/log.hpp"
#include "core/relay/relay_connection.hpp"
#include "core/relay/relay_wait.hpp"

namespace orvane::core {
namespace asio = boost::asio;
namespace {

// What ended a wait of the supervisor. Several sources ready together are taken shutdown first,
// then a key change, then the rest: a change is never lost behind a run's end or a pause.
enum class Woken { shutdown, key_changed, key_gone, other };

template <class Selected, std::size_t Key, std::size_t Stop>
Woken woken_by(Selected& done) {
  if (done.template completed<Stop>()) return Woken::shutdown;
  if (done.template completed<Key>()) return std::get<1>(done.template get<Key>()) ? Woken::key_changed : Woken::key_gone;
  return Woken::other;
}

}  // namespace

std::chrono::nanoseconds relay_backoff(std::span<const std::chrono::nanoseconds> backoff, std::uint32_t failures) {
  if (backoff.empty()) return std::chrono::seconds{30};
  return backoff[std::min<std::size_t>(failures, backoff.size() - 1)];
}

asio::awaitable<void> relay_supervisor(std::shared_ptr<const RelayContext> context, std::shared_ptr<ServerState> server,
                                       RelayKeyReceiver keys, async::WatchReceiver<bool> shutdown) {
  auto executor = co_await asio::this_coro::executor;
  const RelayConfig& config = context->config;
  std::uint32_t failures = 0;
  // Taken and marked seen in one step: only a later change ends the waits below.
  if (shutdown.borrow_and_update()) co_return;

  for (;;) {
    if (shutdown.current()) co_return;
    const RelayKeyState state = keys.borrow_and_update();

    if (!state.key) {
      set_relay_status(*server, RelayStatus::off);
      failures = 0;
      auto done = co_await async::select(keys.async_changed(asio::deferred), shutdown.async_changed(asio::deferred));
      if (woken_by<decltype(done), 0, 1>(done) != Woken::key_changed) co_return;
      continue;
    }

    // A reconnection keeps showing Registered or Failed rather than Connecting.
    if (server->relay_status.current() == RelayStatus::off) set_relay_status(*server, RelayStatus::connecting);

    // The run is a task of its own on this strand; a watch change aborts it where it stands (its
    // connection closes without a close message) and waits for it to be gone.
    auto run = async::spawn(executor, run_relay_connection(context, server, *state.key));
    struct AbortOnExit {
      async::Task<RelayRunResult>& task;
      ~AbortOnExit() { task.abort(); }
    } abort_on_exit{run};
    auto ran = co_await async::select(run.async_join(asio::deferred), keys.async_changed(asio::deferred),
                                      shutdown.async_changed(asio::deferred));
    const Woken woken = woken_by<decltype(ran), 1, 2>(ran);
    if (woken != Woken::other) {
      run.abort();
      (void)co_await run.join();
      if (woken != Woken::key_changed) co_return;
      failures = 0;
      continue;
    }
    auto finished = co_await run.join();
    if (!finished) co_return;  // the supervisor itself is being stopped
    const RelayRunResult result = *finished;

    set_relay_status(*server, RelayStatus::failed);
    if (result.was_registered) failures = 0;
    std::chrono::nanoseconds pause = relay_backoff(config.backoff, failures);
    if (result.conflict) {
      log::warn(log::target::relay,
                "같은 인증서의 다른 Orvane PC가 집 밖 연결 자리를 잡았습니다. 잠시 쉬었다가 다시 시도합니다.");
      publish_event(*server, RelayIdentityConflict{});
      pause = config.conflict_pause;
    }
    ++failures;

    const auto deadline = deadline_after(pause);
    asio::steady_timer timer(executor);
    if (deadline) timer.expires_at(*deadline);
    auto paused = co_await async::select(async::only_if(deadline.has_value(), timer.async_wait(asio::deferred)),
                                         keys.async_changed(asio::deferred), shutdown.async_changed(asio::deferred));
    switch (woken_by<decltype(paused), 1, 2>(paused)) {
      case Woken::shutdown:
      case Woken::key_gone:
        co_return;
      case Woken::key_changed:
        failures = 0;
        break;
      case Woken::other:
        break;  // the pause is over; the count stays
    }
  }
}

}  // namespace orvane::core
