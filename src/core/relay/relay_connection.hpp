#pragma once
// One run of the registration connection: connect and register within the connect time-out,
// publish Registered, then keep the connection alive with a ping every interval and a deadline
// for the relay's answer, handing every phone session it announces to the forwarding code.
// The relay supervisor races each run against the relay-key watch and the server's shutdown.

#include <memory>

#include <boost/asio/awaitable.hpp>

#include "core/relay/relay_context.hpp"
#include "core/server/server_state.hpp"
#include "proto/codes.hpp"

namespace orvane::core {

struct RelayRunResult {
  bool was_registered = false;
  // The relay closed with 4409: another PC with the same certificate took the place.
  bool conflict = false;
  friend bool operator==(const RelayRunResult&, const RelayRunResult&) = default;
};

// Logs at DEBUG (target orvane_core::relay) "중계 등록이 닫힘: {code}" when the relay closed the
// registration, "중계에 붙지 못함: {error}" for any other registration failure, "중계가 답하지
// 않아 다시 붙습니다" when no text followed a ping within the answer time; nothing else. Bad input
// after the registration (texts that are not JSON, announcements without a string "session",
// binary messages) never ends the run; a message over 65,536 bytes does (a read error).
boost::asio::awaitable<RelayRunResult> run_relay_connection(std::shared_ptr<const RelayContext> context,
                                                            std::shared_ptr<ServerState> server,
                                                            proto::Bytes32 relay_key);

// Stores the relay status; only a change wakes the watch's readers and publishes
// RelayStatusChanged.
void set_relay_status(ServerState& state, RelayStatus status);

}  // namespace orvane::core
