#include "app/console/console_pairing_ui.hpp"

#include <utility>

#include <boost/asio/this_coro.hpp>

#include "app/console/terminal_qr.hpp"

namespace orvane::app::console {

ConsolePairingUi::ConsolePairingUi(std::ostream& out) : out_(out) {}

void ConsolePairingUi::print(const std::string& text) {
  out_ << text << std::flush;
}

void ConsolePairingUi::show_pair_code(std::string_view phone_name, std::string_view code) {
  std::lock_guard lock(mutex_);
  mode_ = Mode::code;
  approved_ = false;
  pending_.reset();
  print("[페어링] 폰 \"" + std::string(phone_name) + "\"에 이 코드를 입력하세요: " + std::string(code) + "\n");
}

void ConsolePairingUi::show_qr_offer(std::string_view link) {
  auto qr = render_terminal_qr(link);
  std::lock_guard lock(mutex_);
  qr_open_ = true;
  if (mode_ == Mode::qr) {
    // A new offer replaces the one a phone was being asked about.
    mode_ = Mode::none;
    pending_.reset();
  }
  std::string text = "[페어링] 폰으로 이 QR 코드를 찍으세요:\n";
  text += qr ? *qr : "(QR 코드를 그리지 못했습니다: " + qr.error() + ")\n";
  text += std::string(link) + "\n";
  print(text);
}

void ConsolePairingUi::close_pair_window() {
  std::lock_guard lock(mutex_);
  const Mode closed = std::exchange(mode_, Mode::none);
  const bool approved = std::exchange(approved_, false);
  if (closed == Mode::none) return;
  pending_.reset();  // an unanswered question counts as refused
  // The QR offer ends with a pairing through it, and with any successful pairing.
  if (closed == Mode::qr || approved) qr_open_ = false;
  print(approved ? "[페어링] 연결되었습니다\n" : "[페어링] 페어링 창을 닫았습니다\n");
}

bool ConsolePairingUi::ask(Mode needed, core::ApprovalSender sender, const std::string& question) {
  std::lock_guard lock(mutex_);
  if (input_closed_) return false;  // the sender, dropped unsent, answers false
  if (needed == Mode::code && mode_ != Mode::code) return false;
  // A QR question needs an offer on screen that no other phone is being asked about, and no
  // code pairing in its way.
  if (needed == Mode::qr && (!qr_open_ || mode_ != Mode::none)) return false;
  mode_ = needed;
  approved_ = false;
  pending_ = std::move(sender);
  print(question);
  return true;
}

boost::asio::awaitable<bool> ConsolePairingUi::confirm_entered(std::string phone_name) {
  auto [sender, reply] = core::make_approval_channel(co_await boost::asio::this_coro::executor);
  if (!ask(Mode::code, std::move(sender), "[페어링] 폰 \"" + phone_name + "\"을(를) 연결할까요? (y/n) ")) {
    co_return false;
  }
  co_return co_await reply.wait();
}

boost::asio::awaitable<bool> ConsolePairingUi::confirm_check_code(std::string phone_name, std::string check_code) {
  auto [sender, reply] = core::make_approval_channel(co_await boost::asio::this_coro::executor);
  if (!ask(Mode::qr, std::move(sender),
           "[페어링] 폰 \"" + phone_name + "\"의 확인 코드가 " + check_code + "인가요? 연결할까요? (y/n) ")) {
    co_return false;
  }
  co_return co_await reply.wait();
}

bool ConsolePairingUi::answer(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  std::optional<core::ApprovalSender> pending;
  {
    std::lock_guard lock(mutex_);
    pending.swap(pending_);
  }
  if (!pending) return false;
  const bool allowed = line == "y" || line == "Y" || line == "yes";
  {
    std::lock_guard lock(mutex_);
    approved_ = allowed;
  }
  pending->send(allowed);
  return true;
}

void ConsolePairingUi::input_closed() {
  std::lock_guard lock(mutex_);
  input_closed_ = true;
  pending_.reset();
}

}  // namespace orvane::app::console
