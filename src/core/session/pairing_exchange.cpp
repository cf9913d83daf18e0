#include "core/session/pairing_exchange.hpp"

#include "core/session/dispatch.hpp"
#include "core/session/request_ids.hpp"

namespace orvane::core {
namespace asio = boost::asio;

Step handle_pair_start(Session& session, const proto::PairStart& request) {
  return reply(session, proto::PairDenied{request.id, proto::DenyReason::Closed});
}

Step handle_pair_qr(Session& session, const proto::PairQr& request) {
  return reply(session, proto::PairDenied{request.id, proto::DenyReason::Closed});
}

asio::awaitable<Step> handle_pairing_message(Session& session, const proto::Message& message) {
  co_return reply(session, proto::Error{message_request_id(message), proto::ErrorCode::BadRequest});
}

asio::awaitable<Step> handle_pairing_decision(Session& session, bool allowed) {
  (void)allowed;
  session.decision.reset();
  co_return Step::go_on;
}

}  // namespace orvane::core
