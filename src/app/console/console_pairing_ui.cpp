#include "app/console/console_pairing_ui.hpp"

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
  pending_.reset();
  print("[페어링] 폰 \"" + std::string(phone_name) + "\"에 이 코드를 입력하세요: " + std::string(code) + "\n");
}

void ConsolePairingUi::show_qr_offer(std::string_view link) {
  auto qr = render_terminal_qr(link);
  std::lock_guard lock(mutex_);
  mode_ = Mode::qr;
  pending_.reset();
  std::string text = "[페어링] 폰으로 이 QR 코드를 찍으세요:\n";
  text += qr ? *qr : "(QR 코드를 그리지 못했습니다: " + qr.error() + ")\n";
  text += std::string(link) + "\n";
  print(text);
}

void ConsolePairingUi::close_pair_window() {
  std::lock_guard lock(mutex_);
  if (mode_ == Mode::none) return;
  mode_ = Mode::none;
  pending_.reset();  // an unanswered question counts as refused
  print("[페어링] 페어링 창을 닫았습니다\n");
}

bool ConsolePairingUi::ask(Mode needed, core::ApprovalSender sender, const std::string& question) {
  std::lock_guard lock(mutex_);
  if (mode_ != needed || input_closed_) return false;  // the sender, dropped unsent, answers false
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
  pending->send(line == "y" || line == "Y" || line == "yes");
  return true;
}

void ConsolePairingUi::input_closed() {
  std::lock_guard lock(mutex_);
  input_closed_ = true;
  pending_.reset();
}

}  // namespace orvane::app::console
