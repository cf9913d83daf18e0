#pragma once
// The pairing interface of a desktop without its pairing window yet: nothing is shown and every
// question is answered "no" at once, so a phone can't pair but nothing waits for a window.

#include "core/pairing/pairing_ui.hpp"

namespace orvane::app {

class WindowlessPairingUi final : public core::PairingUi {
 public:
  void show_pair_code(std::string_view, std::string_view) override {}
  void close_pair_window() override {}
  boost::asio::awaitable<bool> confirm_entered(std::string) override { co_return false; }
  boost::asio::awaitable<bool> confirm_check_code(std::string, std::string) override { co_return false; }
};

}  // namespace orvane::app
