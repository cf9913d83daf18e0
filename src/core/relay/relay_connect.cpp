#include "core/relay/relay_connect.hpp"

#include <utility>

#include "core/relay/relay_address.hpp"
#include "core/relay/relay_messages.hpp"

namespace orvane::core {
namespace asio = boost::asio;

asio::awaitable<std::expected<RelayConnection, RelayError>> relay_connect_register(
    RelayClient client, std::string url, proto::Bytes32 relay_key, std::shared_ptr<IdentityStore> identity) {
  auto opened = co_await RelayConnection::open(std::move(client), registration_address(url), registration_limits);
  if (!opened) co_return std::unexpected(opened.error());
  RelayConnection connection = std::move(*opened);

  auto first = co_await connection.read_message();
  if (!first) co_return std::unexpected(first.error());
  const auto nonce = read_challenge(*first);
  if (!nonce) co_return std::unexpected(relay_error::Io{"challenge가 아님"});

  ByteVector certificate;
  ByteVector private_key;
  {
    auto lock = identity->lock();
    certificate = identity->certificate;
    private_key = identity->private_key;
  }
  auto signature = sign_register_nonce(private_key, *nonce);
  if (!signature) co_return std::unexpected(relay_error::Io{signature.error()});

  auto sent = co_await connection.send_text(format_register_text(certificate, relay_key, *signature));
  if (!sent) co_return std::unexpected(sent.error());

  for (;;) {
    auto message = co_await connection.read_message();
    if (!message) co_return std::unexpected(message.error());
    if (message_type(*message) == "registered") co_return connection;
  }
}

asio::awaitable<std::expected<RelayConnection, RelayError>> connect_relay_session(RelayClient client,
                                                                                  std::string address) {
  auto opened = co_await RelayConnection::open(std::move(client), std::move(address), forward_limits);
  if (!opened) co_return std::unexpected(opened.error());
  RelayConnection connection = std::move(*opened);
  for (;;) {
    auto message = co_await connection.read_message();
    if (!message) co_return std::unexpected(message.error());
    if (message_type(*message) == "ready") co_return connection;
  }
}

}  // namespace orvane::core
