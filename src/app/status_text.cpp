#include "app/status_text.hpp"

namespace orvane::app {

std::string outside_status_text(bool allow_remote, core::RelayStatus relay) {
  std::string text = "집 밖 연결: ";
  if (!allow_remote) return text + "꺼짐";
  switch (relay) {
    case core::RelayStatus::off:
    case core::RelayStatus::connecting:
      return text + "연결하는 중";
    case core::RelayStatus::registered:
      return text + "대기 중";
    case core::RelayStatus::failed:
      return text + "서버에 연결할 수 없음";
  }
  return text + "연결하는 중";
}

}  // namespace orvane::app
