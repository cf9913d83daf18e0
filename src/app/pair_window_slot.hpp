#pragma once
// The desktop's PairingUi: keeps at most one code window and one QR window and remembers which
// of them the current pairing uses and whether the user allowed it. The service asks it through
// PairingUi; the tray's "새 폰 연결" opens QR windows through set_qr_window. Lock order: a slot's
// mutex, then the window's; the window's code never takes a slot's mutex.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/pair_window.hpp"
#include "core/pairing/pairing_ui.hpp"
#include "core/platform.hpp"

namespace orvane::app {

// Opens pairing windows; the desktop's opens real ones (win32/pair_window_win32.hpp).
class PairWindowFactory {
 public:
  virtual ~PairWindowFactory() = default;

  virtual std::shared_ptr<PairWindow> open_code_window(std::string phone_name, std::string_view code) = 0;
  virtual std::shared_ptr<PairWindow> open_qr_window(std::vector<std::uint8_t> modules, int width,
                                                     std::chrono::milliseconds validity, std::string pc_name,
                                                     const std::vector<core::Ipv4Address>& addresses,
                                                     PairWindow::CancelHook cancel_hook) = 0;
};

class PairWindowSlot : public core::PairingUi {
 public:
  explicit PairWindowSlot(std::shared_ptr<PairWindowFactory> factory);

  void show_pair_code(std::string_view phone_name, std::string_view code) override;
  void close_pair_window() override;
  boost::asio::awaitable<bool> confirm_entered(std::string phone_name) override;
  boost::asio::awaitable<bool> confirm_check_code(std::string phone_name, std::string check_code) override;

  // The view of the open window (PairView as a byte), or no_pair_window.
  std::uint8_t code_window_state() const;
  std::uint8_t qr_window_state() const;
  // A code window is open, or a phone has scanned the QR window; a QR window still showing its
  // code does not count.
  bool is_pair_window_busy() const;
  // Opens a QR window in place of the one there (which closes without calling its hook).
  void set_qr_window(std::vector<std::uint8_t> modules, int width, std::chrono::milliseconds validity,
                     std::string pc_name, const std::vector<core::Ipv4Address>& addresses,
                     PairWindow::CancelHook cancel_hook);
  // Closes the QR window; its hook ends the offer.
  void close_qr_window();

 private:
  enum Mode : std::uint8_t { mode_none = 0, mode_code = 1, mode_qr = 2 };

  const std::shared_ptr<PairWindowFactory> factory_;
  mutable std::mutex code_mutex_;
  std::shared_ptr<PairWindow> code_window_;
  mutable std::mutex qr_mutex_;
  std::shared_ptr<PairWindow> qr_window_;
  std::atomic<std::uint8_t> mode_{mode_none};
  std::atomic<bool> approved_{false};
};

}  // namespace orvane::app
