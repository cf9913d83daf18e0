#include "core/service/service.hpp"

#include <future>
#include <utility>

#include <boost/asio/use_future.hpp>
#include <boost/system/system_error.hpp>

#include "core/discovery/discovery.hpp"
#include "core/server/server_loop.hpp"

namespace orvane::core {
namespace asio = boost::asio;

namespace {

// Ends when both service tasks have ended, however each of them ended.
asio::awaitable<void> await_service_tasks(async::Task<void> server, async::Task<void> discovery) {
  (void)co_await server.join();
  (void)co_await discovery.join();
}

}  // namespace

std::expected<ServiceHandle, ServiceStartError> service_start_body(const asio::any_io_executor& executor,
                                                                   ServiceConfig config,
                                                                   std::shared_ptr<PairingUi> pairing_ui) {
  auto identity = load_or_create(config.settings_dir);
  if (!identity) return std::unexpected(ServiceStartError{identity.error().message});

  auto pairing_state = std::make_shared<PairingState>(
      std::chrono::duration_cast<PairingState::Duration>(config.pairing_lockout));

  // The first receivers are dropped at once; readers subscribe later through the handle.
  auto events = async::make_broadcast<ServiceEvent>(service_event_capacity).first;
  auto status = async::make_watch<ServiceStatus>(service_status::Starting{}).first;
  auto [stop_sender, stop_receiver] = async::make_watch(false);

  auto rdp_log = open_rdp_access_log(config.settings_dir);
  auto remote_log = open_access_log(config.settings_dir, "remote-access.json", 50);

  auto shared = std::make_shared<ServiceShared>(*identity, std::move(pairing_state), std::move(rdp_log),
                                                std::move(remote_log), std::move(events), std::move(status));

  std::string pc_id;
  {
    auto lock = shared->identity->lock();
    pc_id = shared->identity->pc_id;
  }
  auto [announce_sender, announce_receiver] =
      async::make_watch(AnnounceInfo{std::move(pc_id), pc_display_name(), 0, proto::OsKind::Windows});

  auto discovery = async::spawn(executor, discovery_supervisor(config, std::move(announce_receiver), stop_receiver));
  auto server = async::spawn(executor, run_server(std::move(config), std::move(pairing_ui), shared,
                                                  std::move(announce_sender), std::move(stop_receiver)));
  auto tasks = async::spawn(executor, await_service_tasks(std::move(server), std::move(discovery)));
  return ServiceHandle{std::move(shared), std::move(stop_sender), std::move(tasks)};
}

asio::awaitable<void> service_stop(ServiceHandle handle) {
  if (handle.stop_sender.receiver_count() > 0) handle.stop_sender.send(true);
  (void)co_await handle.tasks.join();
}

void service_stop_block(ServiceHandle handle) {
  if (handle.stop_sender.receiver_count() > 0) handle.stop_sender.send(true);
  auto ended = handle.tasks.async_join(asio::use_future);
  try {
    ended.get();
  } catch (const boost::system::system_error&) {
    // Only a cancelled wait fails, and nothing cancels this one.
  }
}

}  // namespace orvane::core
