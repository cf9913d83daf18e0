#pragma once
// The real service for the benches that drive it: a temporary settings folder with one seeded
// phone, listening on 127.0.0.1 on a free port with discovery on another, no relay; and the bare
// echo server they measure it against.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

#include "core/identity/certificate.hpp"
#include "core/identity/identity_store.hpp"
#include "core/service/service.hpp"
#include "support/fake_pairing_ui.hpp"
#include "support/free_ports.hpp"
#include "support/seed_phone.hpp"
#include "support/temp_folder.hpp"
#include "support/test_tls_client.hpp"
#include "support/tls_echo_server.hpp"

namespace orvane::bench {

class RunningService {
 public:
  // `configure` adds what one bench needs to the config (its settings folder is
  // `config.settings_dir`) just before the service starts.
  RunningService(const boost::asio::any_io_executor& executor, const std::filesystem::path& root,
                 const std::function<void(core::ServiceConfig&)>& configure = {}) {
    using namespace std::chrono_literals;
    using Clock = std::chrono::steady_clock;
    const std::filesystem::path folder = root / "config";
    test::use_protection_key_in(root / "user-key");
    phone_ = test::seed_phone(folder);
    const std::uint16_t base = test::free_port_run(5);
    if (base == 0) {
      error_ = "no free ports";
      return;
    }
    auto config = core::default_service_config(folder);
    config.bind_address = boost::asio::ip::make_address("127.0.0.1");
    config.tcp_ports = {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2)};
    config.discovery_port = static_cast<std::uint16_t>(base + 4);
    config.retry_backoff = {30ms, 60ms};
    config.relay.reset();
    if (configure) configure(config);
    auto started = core::service_start_body(executor, config, std::make_shared<test::FakePairingUi>());
    if (!started) {
      error_ = "service start: " + started.error().message;
      return;
    }
    handle_.emplace(std::move(*started));
    auto shared = handle_->shared;
    for (auto end = Clock::now() + 10s; Clock::now() < end && port_ == 0; std::this_thread::sleep_for(5ms)) {
      std::lock_guard lock(shared->running_mutex);
      if (shared->running) port_ = shared->running->port;
    }
    if (port_ == 0) {
      error_ = "the service did not listen within 10 s";
      return;
    }
    auto lock = shared->identity->lock();
    keys_ = {shared->identity->certificate, shared->identity->private_key};
    fingerprint_ = core::certificate_fingerprint(*shared->identity);
  }

  ~RunningService() {
    if (handle_) core::service_stop_block(std::move(*handle_));
  }


  const std::string& error() const { return error_; }
  std::uint16_t port() const { return port_; }
  const test::Fingerprint& fingerprint() const { return fingerprint_; }
  const core::KeyAndCertificate& keys() const { return keys_; }
  const test::PhoneCredentials& phone() const { return phone_; }

 private:
  std::optional<core::ServiceHandle> handle_;
  std::string error_;
  std::uint16_t port_ = 0;
  test::Fingerprint fingerprint_{};
  core::KeyAndCertificate keys_;
  test::PhoneCredentials phone_;
};

// The bare echo server beside `service` on the same runtime, with the service's certificate and
// key; null, with `error` set, when the service did not start or the echo server cannot.
inline std::unique_ptr<test::TlsEchoServer> start_echo_beside(const boost::asio::any_io_executor& executor,
                                                              const RunningService& service, std::string& error) {
  if (!service.error().empty()) {
    error = service.error();
    return nullptr;
  }
  auto started = test::TlsEchoServer::start(executor, service.keys().certificate, service.keys().private_key);
  if (!started) {
    error = "echo server: " + started.error();
    return nullptr;
  }
  return std::move(*started);
}

}  // namespace orvane::bench
