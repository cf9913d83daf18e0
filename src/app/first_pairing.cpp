#include "app/first_pairing.hpp"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "app/settings_actions.hpp"
#include "core/identity/settings.hpp"
#include "core/log/log.hpp"
#include "proto/pair_link.hpp"

namespace orvane::app {

bool should_show_first_qr(const core::IdentityStore& store) {
  auto lock = store.lock();
  return store.devices.empty() && !core::read_settings(store).first_qr_shown;
}

bool open_pairing_qr(Desktop& desktop, const core::ServiceHandle& service, PairWindowSlot& slot,
                     std::chrono::seconds duration, bool interactive, const QrEncoder& encode) {
  const bool window_busy = slot.is_pair_window_busy();
  const bool service_busy = !window_busy && service.pairing_busy();
  if (window_busy || service_busy) {
    if (!interactive) return false;
    // A window on screen speaks for itself.
    if (service_busy) desktop.message_box_async(std::string(pairing_busy_text));
    return true;
  }

  const auto addresses = desktop.list_lan_addresses();
  if (addresses.empty()) return false;
  auto name = desktop.pc_display_name();
  const std::span<const core::Ipv4Address> in_link(addresses.data(),
                                                   std::min(addresses.size(), proto::pair_link_max_hosts));
  auto link = service.new_pairing_offer(duration, in_link, name);
  if (!link) return false;

  auto code = encode(*link);
  if (!code) {
    // The link itself carries the offer's key: never in the log.
    core::log::warn(app_log_target, "QR 코드를 만들지 못했습니다: " + code.error());
    service.clear_pairing_offer();
    return false;
  }
  slot.set_qr_window(std::move(code->modules), code->width, duration, std::move(name), addresses,
                     service.offer_cancel_hook(*link));
  return true;
}

}  // namespace orvane::app
