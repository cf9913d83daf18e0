#include "core/session/pairing_prompt.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

#include "core/async/blocking.hpp"
#include "core/identity/devices.hpp"
#include "core/identity/identity_store.hpp"
#include "core/identity/uuid.hpp"
#include "core/log/log.hpp"
#include "core/pairing/pairing_flow.hpp"
#include "proto/utf8.hpp"

namespace orvane::core {
namespace asio = boost::asio;

namespace {

constexpr char session_target[] = "orvane_core::session";
constexpr std::size_t phone_name_max_chars = 32;
constexpr std::string_view unnamed_phone = "이름 없는 폰";

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Characters that draw nothing but could hide or reorder what the user reads.
bool is_invisible_format(char32_t c) {
  return c == 0x00AD || c == 0x061C || c == 0x180E || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0xFEFF || (c >= 0xFFF9 && c <= 0xFFFB);
}

// Takes the phone out of the list again without the relay-key change of remove_device: it never
// got its token, so nothing it could know has to be replaced.
std::expected<void, IoError> unstore_phone(IdentityStore& store, const std::string& device_id) {
  auto lock = store.lock();
  std::vector<PairedDevice> devices = store.devices;
  std::erase_if(devices, [&](const PairedDevice& d) { return d.device_id == device_id; });
  return save_devices(store, std::move(devices));
}

}  // namespace

PairingPrompt::PairingPrompt(std::string name, std::string code, std::shared_ptr<ServerState> server_state,
                             proto::Platform phone_platform, std::uint64_t request_id)
    : phone_name(std::move(name)),
      check_code(std::move(code)),
      shown(Clock::now()),
      phase(prompt_phase::AwaitingDecision{request_id}),
      server(std::move(server_state)),
      latest_id(request_id),
      platform(phone_platform) {}

PairingPrompt::PairingPrompt(std::string name, std::shared_ptr<ServerState> server_state,
                             proto::Platform phone_platform, std::uint64_t request_id,
                             const proto::Bytes32& commitment, const proto::Bytes32& server_nonce)
    : phone_name(std::move(name)),
      phase(prompt_phase::ChallengeSent{commitment, server_nonce}),
      server(std::move(server_state)),
      latest_id(request_id),
      platform(phone_platform) {}

PairingPrompt::~PairingPrompt() {
  if (!server) return;
  if (server->pairing_state) server->pairing_state->end_pairing_attempt(succeeded);
  if (shown && server->pairing_ui) server->pairing_ui->close_pair_window();
}

void show_prompt(PairingPrompt& prompt, std::string_view code) {
  if (prompt.server->pairing_ui) prompt.server->pairing_ui->show_pair_code(prompt.phone_name, code);
  prompt.shown = PairingPrompt::Clock::now();
  prompt.phase = prompt_phase::CodeShown{};
}

PairingPrompt::Clock::duration prompt_elapsed(const PairingPrompt& prompt) {
  if (!prompt.shown) return PairingPrompt::Clock::duration::zero();
  return PairingPrompt::Clock::now() - *prompt.shown;
}

asio::awaitable<bool> decision_future(const PairingPrompt& prompt) {
  if (prompt.check_code) return await_check_code_approval(prompt.server->pairing_ui, prompt.phone_name, *prompt.check_code);
  return await_entered_approval(prompt.server->pairing_ui, prompt.phone_name);
}

PairingDecision::PairingDecision(const asio::any_io_executor& executor, const PairingPrompt& prompt)
    : task_(async::spawn(executor, decision_future(prompt))) {}

std::optional<proto::Bytes32> check_reveal(const std::optional<proto::Bytes32>& revealed,
                                           const proto::Bytes32& commitment) {
  if (!revealed) return std::nullopt;
  const proto::Bytes32 computed = proto::compute_commitment(*revealed);
  if (CRYPTO_memcmp(computed.data(), commitment.data(), commitment.size()) != 0) return std::nullopt;
  return revealed;
}

asio::awaitable<std::optional<std::string>> session_pair_commit(std::unique_ptr<PairingPrompt> prompt,
                                                                std::uint64_t decision_id, ServerState& server,
                                                                TextSender& text_queue,
                                                                std::uint64_t connection_number, ByeSender bye_sender,
                                                                bool relayed) {
  std::string device_id = make_uuid_v4();
  proto::Bytes32 token = proto::random_32();
  PairedDevice device{device_id, prompt->phone_name, proto::sha256_array(token), server.clock(), prompt->platform};
  const std::string name = device.name;

  // The file is written on the blocking pool; the session waits for it.
  // Made apart from the co_await: g++ 12 destroys owning temporaries inside a co_await twice.
  auto storing = add_device(*server.blocking_pool, server.identity, std::move(device));
  auto stored = co_await std::move(storing);
  if (!stored) {
    log::error(session_target, "짝 맺은 폰을 저장하지 못했습니다: " + stored.error().message);
    prompt.reset();
    queue_message(text_queue, proto::PairDenied{decision_id, proto::DenyReason::Rejected});
    co_return std::nullopt;
  }
  std::string pc_id;
  {
    auto lock = server.identity->lock();
    pc_id = server.identity->pc_id;
  }

  proto::PairOk ok{decision_id, device_id, proto::encode_b64url(token), std::move(pc_id), server.config.bt_address};
  OPENSSL_cleanse(token.data(), token.size());
  if (queue_owned_message(text_queue, std::move(ok))) {
    // A phone that never receives its token must not stay paired.
    auto job = [identity = server.identity, device_id] { return unstore_phone(*identity, device_id); };
    std::expected<void, IoError> removed;
    try {
      removed = co_await async::run_blocking(*server.blocking_pool, std::move(job));
    } catch (const std::exception& e) {
      removed = std::unexpected(IoError{{}, e.what()});
    }
    if (!removed) log::error(session_target, "짝 맺은 폰을 저장하지 못했습니다: " + removed.error().message);
    prompt.reset();
    co_return std::nullopt;
  }
  prompt->succeeded = true;
  prompt.reset();
  set_active_phone(server, connection_number, device_id, name, std::move(bye_sender), relayed);
  co_return device_id;
}

std::string sanitize_phone_name(std::string_view name) {
  const std::string valid = proto::replace_invalid_utf8(name);
  // Steps 1 to 3: white space as single spaces between the kept characters.
  std::vector<char32_t> chars;
  bool pending_space = false;
  for (std::size_t at = 0; at < valid.size();) {
    const auto cp = proto::decode_utf8(valid, at);
    if (!cp) break;  // cannot happen after the replacement
    at += cp->length;
    const char32_t c = cp->value;
    if (proto::is_unicode_white_space(c)) {
      pending_space = !chars.empty();
      continue;
    }
    if (is_control(c) || is_invisible_format(c)) continue;
    if (pending_space) chars.push_back(U' ');
    pending_space = false;
    chars.push_back(c);
  }
  // Steps 4 and 5: the first 32, without a space left at the cut.
  if (chars.size() > phone_name_max_chars) chars.resize(phone_name_max_chars);
  while (!chars.empty() && chars.back() == U' ') chars.pop_back();
  if (chars.empty()) return std::string(unnamed_phone);
  std::string out;
  for (char32_t c : chars) proto::append_utf8(out, c);
  return out;
}

}  // namespace orvane::core
