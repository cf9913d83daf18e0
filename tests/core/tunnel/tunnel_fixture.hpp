#pragma once
// A service with Remote Desktop allowed and a fake probe that points at a local stand-in server,
// and a welcomed phone that opens tunnels through it.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/identity/settings.hpp"
#include "core/session/session_fixture.hpp"
#include "core/tunnel/rdp_status.hpp"
#include "proto/frames.hpp"
#include "support/fake_platform.hpp"
#include "support/local_tcp_server.hpp"

namespace orvane::test::tunnel {

using namespace std::chrono_literals;
using session::text_of;

inline std::string open_text(std::uint64_t id) {
  return text_of(proto::RdpState{id, proto::TunnelState::Open, std::nullopt});
}
inline std::string refused_text(std::uint64_t id, proto::TunnelRefusal reason) {
  return text_of(proto::RdpState{id, proto::TunnelState::Refused, reason});
}
inline const std::string closed_text = R"({"type":"rdp_state","state":"closed"})";

// "OVR1" and the payload.
inline std::string frame_of(std::string_view payload) { return "OVR1" + std::string(payload); }

class TunnelTest : public session::SessionTest {
 protected:
  // The service with allowRdp set and the probe answering `port` as supported and enabled.
  std::unique_ptr<service::Instance> start_ready(std::uint16_t port, core::ServiceConfig c) {
    auto folder = root_ / "config";
    probe_ = std::make_shared<FakeRdpProbe>(FakeRdpProbe::bits(port, true, true));
    c.rdp_probe = probe_;
    auto instance = start(std::move(c));
    allow_rdp(*instance, true);
    return instance;
  }
  std::unique_ptr<service::Instance> start_ready(std::uint16_t port) { return start_ready(port, session_config()); }

  void allow_rdp(service::Instance& instance, bool allowed) {
    auto store = instance.shared()->identity;
    {
      auto lock = store->lock();
      auto settings = core::read_settings(*store);
      settings.allow_rdp = allowed;
      ASSERT_TRUE(core::save_settings(*store, settings));
    }
    core::refresh_rdp_status(*instance.server_state());
  }

  // A welcomed phone whose socket buffers hold little (`receive_buffer` 0: the system's), so that
  // what it sends waits in the service rather than on the way, and back-pressure shows soon.
  TestPhone welcomed_with_small_buffers(service::Instance& instance, const PhoneCredentials& credentials,
                                        int receive_buffer = 0) {
    auto o = options(instance);
    o.send_buffer = 16 * 1024;
    o.receive_buffer = receive_buffer;
    auto phone = TestPhone::connect(o);
    EXPECT_TRUE(phone) << phone.error();
    EXPECT_TRUE(phone->hello(credentials));
    EXPECT_TRUE(phone->expect<proto::Relay>());
    EXPECT_TRUE(phone->expect<proto::Rdp>());
    return std::move(*phone);
  }

  // Waits until the session has handled everything the phone sent so far (a ping's pong).
  void processed(TestPhone& phone) {
    ASSERT_TRUE(phone.send(proto::Ping{++ping_id_}));
    auto pong = phone.expect<proto::Pong>();
    ASSERT_TRUE(pong) << pong.error();
    EXPECT_EQ(pong->id, ping_id_);
  }

  // Opens a tunnel: rdp_open and the "open" reply.
  void open_tunnel(TestPhone& phone, std::uint64_t id) {
    ASSERT_TRUE(phone.send(proto::RdpOpen{id}));
    EXPECT_EQ(describe(phone.receive()), "text " + open_text(id));
  }

  // The phone's frames until `size` payload bytes came, checked as tunnel frames.
  std::string receive_payload(TestPhone& phone, std::size_t size, std::vector<std::size_t>* frame_sizes = nullptr) {
    std::string out;
    while (out.size() < size) {
      auto item = phone.receive();
      if (!item.is_binary() || item.data.size() < 5 || item.data.compare(0, 4, "OVR1") != 0) {
        ADD_FAILURE() << "expected a tunnel frame, got " << describe(item);
        return out;
      }
      if (frame_sizes) frame_sizes->push_back(item.data.size());
      out.append(item.data, 4);
    }
    return out;
  }

  // Sends full payloads until the session stops taking them (a send not done within 1 s): the
  // tunnel's inbound queue and the payload held for it are then full. The bytes sent, the one
  // still on its way included.
  static std::optional<std::string> fill_until_stalled(TestPhone& phone, std::size_t limit = 4000) {
    std::string sent;
    for (std::size_t i = 0; i < limit; ++i) {
      std::string payload(proto::max_tunnel_payload, '\0');
      for (std::size_t k = 0; k < payload.size(); ++k) payload[k] = static_cast<char>((sent.size() + k) * 7 % 251);
      auto result = phone.send_binary(frame_of(payload), 1s);
      sent += payload;
      if (!result) return sent;
    }
    return std::nullopt;
  }

  std::shared_ptr<FakeRdpProbe> probe_;
  std::uint64_t ping_id_ = 1000;
};

}  // namespace orvane::test::tunnel
