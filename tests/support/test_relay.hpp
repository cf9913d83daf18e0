#pragma once
// A relay server for tests, on 127.0.0.1: WebSocket over plain TCP (ws) or over TLS with a test
// CA's certificate (wss). It plays the relay's side of the registration (challenge, the register
// check, "registered"), answers pings as scripted, announces phone sessions, and on a forwarding
// connection sends "ready" and carries a phone's TCP bytes as Binary messages. Everything it
// receives is recorded with the time it arrived. It can misbehave on purpose: stall, drop,
// garbage, oversize messages, a wrong key (close 1008) or the same-certificate close 4409.
//
// Phones connect to `phone_port()`; each is announced on the newest registered connection as
// {"type":"incoming","session":"phone-N"} and joined to the forwarding connection of that name.
// The relay runs on a thread of its own; every method may be called from the test's thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ssl/context.hpp>

#include "proto/codes.hpp"

namespace orvane::test {

class TestRelay {
 public:
  using Clock = std::chrono::steady_clock;

  // How the relay treats a new registration connection.
  enum class Registration {
    normal,          // challenge, register check, "registered"
    chatty,          // as normal, with other messages before the challenge's answer is confirmed
    stall,           // WebSocket accepted, then silence
    drop,            // TCP closed right after the WebSocket handshake
    garbage,         // a first text that is not JSON
    early_binary,    // a Binary message instead of the challenge
    oversize,        // a first text of 70,000 bytes
    bad_challenge,   // a challenge whose nonce is 31 bytes
    close_on_register,  // closes with `close_code` instead of "registered"
  };
  // How the relay answers each {"type":"ping"} of a registered connection.
  enum class PingAnswer { text, pong_frame, nothing };
  // How the relay treats a forwarding connection.
  enum class Forward {
    ready,               // {"type":"ready"} at once
    chatter_then_ready,  // {"type":"wait"} first, then ready
    stall,               // never ready
    refuse,              // close 1008
  };

  struct Options {
    // wss with this server context; ws when none.
    std::shared_ptr<boost::asio::ssl::context> tls;
    // The registration connection's key must be this one, else close 1008; any key when none.
    std::optional<proto::Bytes32> expected_key;
  };

  // One thing that happened on a connection. `connection` numbers the registration connections
  // from 1 in accept order; forwarding connections carry 0 and their session name.
  struct Record {
    Clock::time_point at;
    int connection = 0;
    std::string session;
    // "accepted", "registered", "refused", "text", "binary", "close", "ended", and the control
    // frames the PC sent: "ping frame", "pong frame"
    std::string event;
    std::string text;
    // Of a received close: its code, none when the close frame carried none.
    std::optional<std::uint16_t> code;
  };

  // One register message as received.
  struct Registered {
    int connection = 0;
    Clock::time_point at;
    std::string text;
    std::optional<proto::Bytes32> relay_key;
    bool keys_in_order = false;
    bool signature_valid = false;
  };

  explicit TestRelay(Options options = {});
  ~TestRelay();
  TestRelay(const TestRelay&) = delete;
  TestRelay& operator=(const TestRelay&) = delete;

  std::uint16_t port() const;
  // The relay base address: "ws://" (or "wss://") + host + ":" + port + "/orvane/relay/v1".
  std::string url(const std::string& host = "127.0.0.1") const;
  std::uint16_t phone_port() const;

  // Scripts for what comes next (taken when a connection or message arrives).
  void set_registration(Registration mode, std::uint16_t close_code = 4409);
  void set_ping_answer(PingAnswer answer);
  void set_forward(Forward mode);
  void set_expected_key(std::optional<proto::Bytes32> key);
  // The "view" object of later phone announcements (raw JSON), none for no "view".
  void set_announced_view(std::optional<std::string> view_json);

  // On the newest registered connection: sends a text (an announcement, anything); false when
  // there is none.
  bool send_registered_text(const std::string& text);
  // {"type":"incoming","session":name} on the newest registered connection.
  bool announce(const std::string& name);
  // Closes the newest registered connection with `code`, or drops its TCP connection.
  bool close_registered(std::uint16_t code);
  bool drop_registered();
  // From now on reads nothing more from the forwarding connection of `session` (the PC's sends
  // back up).
  void stop_reading_forward(const std::string& session);
  // Sends a text on the forwarding connection of `session`; false when there is none.
  bool send_forward_text(const std::string& session, const std::string& text);

  std::vector<Record> records() const;
  std::vector<Registered> registrations() const;
  // Records of forwarding connections of `session` (all sessions when empty).
  std::vector<Record> forward_records(const std::string& session = {}) const;
  // Registration connections accepted so far.
  int connections() const;

  // Waits (bounded) until `pred` holds for the relay; true when it did.
  bool wait_until(const std::function<bool(const TestRelay&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace orvane::test
