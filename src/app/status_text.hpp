#pragma once
// The status lines the tray shows, in its words; the console host prints the same.

#include <string>

#include "core/server/service_event.hpp"

namespace orvane::app {

// "집 밖 연결: " + "꺼짐" while outside access is off; otherwise by the relay status: "연결하는 중"
// (off or connecting), "대기 중" (registered), "서버에 연결할 수 없음" (failed).
std::string outside_status_text(bool allow_remote, core::RelayStatus relay);

}  // namespace orvane::app
