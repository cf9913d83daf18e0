#pragma once
// The pairing QR window: opened once by itself after installation (while no phone is paired) and
// from "새 폰 연결". Runs on the UI thread.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "app/desktop.hpp"
#include "app/pair_window_slot.hpp"
#include "app/qr_code.hpp"
#include "core/identity/identity_store.hpp"
#include "core/service/service.hpp"

namespace orvane::app {

// The QR is still to be shown once: no phone is paired and it has not been shown yet. Takes the
// store's lock.
bool should_show_first_qr(const core::IdentityStore& store);

// How the link becomes a QR code; tests look at the link through it.
using QrEncoder = std::function<std::expected<QrCode, std::string>(std::string_view)>;

// Opens a QR window with a new pairing offer valid for `duration`. While another pairing is on
// screen or in progress nothing opens: not interactive, that is false; interactive, it is true
// and, when the service is the one busy, the user is told to wait. False also when there is no
// LAN address, no running server or no QR code (the offer is then withdrawn): the caller falls
// back to the pairing window without a QR code.
bool open_pairing_qr(Desktop& desktop, const core::ServiceHandle& service, PairWindowSlot& slot,
                     std::chrono::seconds duration, bool interactive, const QrEncoder& encode = make_qr_code);

inline constexpr std::string_view pairing_busy_text =
    "다른 폰의 등록이 진행 중입니다. 끝난 뒤에(길어도 2분) 다시 눌러 주세요.";

}  // namespace orvane::app
