#pragma once
// What the service asks of the desktop application's pairing window. The object is shared
// between the service and the desktop application (std::shared_ptr); any thread may call it.
//
// The two questions return boost::asio::awaitable<bool>: a lazily started coroutine, so nothing
// reaches the window before the caller first awaits it, and dropping it unawaited asks nothing.
// Implementations take their texts by value because the coroutine frame must own them. A window
// hands its answer back through the one-shot ApprovalSender of core/pairing/pairing_flow.hpp, which
// answers false when the window goes away without a decision.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

namespace orvane::core {

class PairingUi {
 public:
  virtual ~PairingUi() = default;

  // Shows the six-digit code and the phone's name in the pairing window.
  virtual void show_pair_code(std::string_view phone_name, std::string_view code) = 0;

  // Closes the pairing window of the current mode; after an approval it first shows the
  // window's success view.
  virtual void close_pair_window() = 0;

  // Asks the open six-digit-code window for the user's decision (the name is not shown).
  // True only when the user allows the phone; false at once when no code window is open and
  // false when the window goes away before the user decides.
  virtual boost::asio::awaitable<bool> confirm_entered(std::string phone_name) = 0;

  // Shows the phone's name and the four-digit check code in the open QR window with the
  // choices to allow and to reject. True only when the user allows the phone; false at once
  // when no QR window is open and false when the window is closed or dismissed first.
  virtual boost::asio::awaitable<bool> confirm_check_code(std::string phone_name, std::string check_code) = 0;
};

}  // namespace orvane::core
