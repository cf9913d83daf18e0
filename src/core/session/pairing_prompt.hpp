#pragma once
// One pairing attempt of a session: the PairingPrompt (the phone's cleaned name and platform, the
// attempt's phase, the link to the PC's pairing window), the user's pending decision, the commit
// that stores an allowed phone and hands it its token, and the cleaning of phone names.
//
// A prompt is made once its attempt has started in the PairingState (begin_pairing_attempt or
// verify_offer_key) and is released exactly once: its destructor ends the attempt there (a
// failure unless the commit marked it succeeded) and closes the pairing window it showed.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "core/async/task.hpp"
#include "core/server/server_state.hpp"
#include "core/session/writer.hpp"
#include "proto/codes.hpp"
#include "proto/enums.hpp"

namespace orvane::core {

namespace prompt_phase {
// Code pairing: pair_challenge sent, pair_reveal awaited.
struct ChallengeSent {
  proto::Bytes32 commitment{};
  proto::Bytes32 server_nonce{};
};
// Code pairing: the six-digit code is on the PC's screen, pair_entered awaited.
struct CodeShown {};
// Either way: the user is asked; the decision answers `decision_id`.
struct AwaitingDecision {
  std::uint64_t decision_id = 0;
};
}  // namespace prompt_phase

using PromptPhase =
    std::variant<prompt_phase::ChallengeSent, prompt_phase::CodeShown, prompt_phase::AwaitingDecision>;

struct PairingPrompt {
  using Clock = std::chrono::steady_clock;

  // QR pairing: waiting for the decision on `request_id` (also the latest id), shown now.
  PairingPrompt(std::string phone_name, std::string check_code, std::shared_ptr<ServerState> server,
                proto::Platform platform, std::uint64_t request_id);
  // Code pairing: the challenge with `server_nonce` answers `request_id`; not shown yet.
  PairingPrompt(std::string phone_name, std::shared_ptr<ServerState> server, proto::Platform platform,
                std::uint64_t request_id, const proto::Bytes32& commitment, const proto::Bytes32& server_nonce);
  // Ends the attempt in the pairing state, then closes the pairing window when it was shown.
  ~PairingPrompt();
  PairingPrompt(const PairingPrompt&) = delete;
  PairingPrompt& operator=(const PairingPrompt&) = delete;

  // Already cleaned by sanitize_phone_name.
  const std::string phone_name;
  // The four-digit check code of QR pairing; none for code pairing.
  const std::optional<std::string> check_code;
  // When the PC showed the code (code pairing) or made the prompt (QR pairing).
  std::optional<Clock::time_point> shown;
  PromptPhase phase;
  const std::shared_ptr<ServerState> server;
  // The request id of the latest message of the attempt; pair_denied "timeout" answers it.
  std::uint64_t latest_id = 0;
  // Set only by the commit, once the phone is stored and has its pair_ok.
  bool succeeded = false;
  const proto::Platform platform;
};

// Shows the six-digit code with the phone's name (show_pair_code), then stamps the shown time and
// moves to CodeShown.
void show_prompt(PairingPrompt& prompt, std::string_view code);

// The time since the code was shown; zero when it was not.
PairingPrompt::Clock::duration prompt_elapsed(const PairingPrompt& prompt);

// The user's answer, asked when first run: confirm_check_code for a prompt with a check code,
// confirm_entered otherwise. Holds its own references, never the prompt.
boost::asio::awaitable<bool> decision_future(const PairingPrompt& prompt);

// The session's pending decision: the task running decision_future. Releasing it aborts the
// task, so a question still open goes away with its attempt.
class PairingDecision {
 public:
  PairingDecision(const boost::asio::any_io_executor& executor, const PairingPrompt& prompt);
  ~PairingDecision() { task_.abort(); }
  PairingDecision(const PairingDecision&) = delete;
  PairingDecision& operator=(const PairingDecision&) = delete;

  template <class Token>
  auto async_join(Token&& token) const {
    return task_.async_join(std::forward<Token>(token));
  }
  auto join() const { return task_.join(); }

 private:
  async::Task<bool> task_;
};

// The revealed nonce when its commitment equals `commitment` (compared in constant time).
std::optional<proto::Bytes32> check_reveal(const std::optional<proto::Bytes32>& revealed,
                                           const proto::Bytes32& commitment);

// The allowed phone: a new deviceId and token, the record stored in "devices.json" (written on
// the server's blocking pool), pair_ok {decision_id, ...} queued, and this connection made the
// connected phone. Returns the deviceId; none when the session must end: the store failed
// (pair_denied "rejected" is queued) or pair_ok could not be queued (the record is taken out
// again, so no stored phone lacks its token). The prompt is released either way, as succeeded
// only when pair_ok was queued.
boost::asio::awaitable<std::optional<std::string>> session_pair_commit(std::unique_ptr<PairingPrompt> prompt,
                                                                       std::uint64_t decision_id, ServerState& server,
                                                                       TextSender& text_queue,
                                                                       std::uint64_t connection_number,
                                                                       ByeSender bye_sender, bool relayed);

// The name the PC shows and stores for a phone's deviceName: white space made single spaces,
// control and invisible format characters dropped, runs of spaces collapsed, at most 32 Unicode
// scalar values, trimmed; "이름 없는 폰" when nothing is left.
std::string sanitize_phone_name(std::string_view name);

}  // namespace orvane::core
