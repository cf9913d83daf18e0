#pragma once
// The console host's pairing "windows": the six-digit code and the QR code are printed on the
// terminal, and the approval questions are answered by typing y or n. Any thread may call it; the
// answers come in through `answer` (the host feeds it the lines read from standard input).

#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "core/pairing/pairing_flow.hpp"
#include "core/pairing/pairing_ui.hpp"

namespace orvane::app::console {

class ConsolePairingUi : public core::PairingUi {
 public:
  // Writes to `out`, which must outlive the object; each message is written whole under a lock.
  explicit ConsolePairingUi(std::ostream& out);

  void show_pair_code(std::string_view phone_name, std::string_view code) override;
  void close_pair_window() override;
  boost::asio::awaitable<bool> confirm_entered(std::string phone_name) override;
  boost::asio::awaitable<bool> confirm_check_code(std::string phone_name, std::string check_code) override;

  // Shows a QR offer (the pairing link as a terminal QR code) and keeps it "open" until a
  // pairing through it ends or a code pairing succeeds; the counterpart of the desktop's QR
  // window. A code pairing shown meanwhile leaves it open.
  void show_qr_offer(std::string_view link);

  // A line typed by the user: "y"/"yes" allows the pending question, anything else refuses it.
  // Returns whether a question was pending.
  bool answer(std::string_view line);

  // Standard input was closed: the pending question and every later one are refused.
  void input_closed();

 private:
  // Which pairing is on screen: none, a six-digit code, or a QR check code being asked.
  enum class Mode { none, code, qr };

  // Registers the question's answer channel and prints it; false when it cannot be asked.
  bool ask(Mode needed, core::ApprovalSender sender, const std::string& question);
  void print(const std::string& text);

  std::ostream& out_;
  std::mutex mutex_;
  Mode mode_ = Mode::none;
  // A QR offer is shown and no phone has used it yet.
  bool qr_open_ = false;
  // The user's last answer in the current pairing was yes.
  bool approved_ = false;
  bool input_closed_ = false;
  std::optional<core::ApprovalSender> pending_;
};

}  // namespace orvane::app::console
