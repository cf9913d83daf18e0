#pragma once
// The pairing windows on screen: each on a thread of its own, drawn from its PairWindow state.

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/pair_window.hpp"
#include "app/pair_window_slot.hpp"

namespace orvane::app::win32 {

inline constexpr const wchar_t* pair_window_class = L"OrvanePairWindow";
inline constexpr UINT wm_pair_view_changed = WM_APP + 1;
inline constexpr UINT wm_pair_success = WM_APP + 3;

// A QR window of an offer valid for `validity`; its thread starts, the window is not waited for.
std::shared_ptr<PairWindow> spawn_pair_window(std::vector<std::uint8_t> modules, int width,
                                              std::chrono::milliseconds validity, std::string pc_name,
                                              const std::vector<core::Ipv4Address>& addresses,
                                              PairWindow::CancelHook cancel_hook);
// A code window showing the six-digit `code`.
std::shared_ptr<PairWindow> spawn_code_window(std::string phone_name, std::string_view code);

// The factory PairWindowSlot opens real windows with:
//   std::make_shared<PairWindowSlot>(std::make_shared<win32::PairWindows>())
class PairWindows : public PairWindowFactory {
 public:
  std::shared_ptr<PairWindow> open_code_window(std::string phone_name, std::string_view code) override;
  std::shared_ptr<PairWindow> open_qr_window(std::vector<std::uint8_t> modules, int width,
                                             std::chrono::milliseconds validity, std::string pc_name,
                                             const std::vector<core::Ipv4Address>& addresses,
                                             PairWindow::CancelHook cancel_hook) override;
};

}  // namespace orvane::app::win32
