#include "app/tray_menu.hpp"

#include <algorithm>
#include <utility>

#include "proto/utf8.hpp"

namespace orvane::app {
namespace {

using Kind = TrayEntryKind;

constexpr std::array<std::string_view, tray_item_count> item_ids = {
    "phone_status", "outside_status", "remote_screen_status", "new_phone",  "phones",
    "screen_view",  "remote",         "remote_accesses",      "rdp",        "rdp_accesses",
    "launch_at_login", "info",        "version",              "privacy",    "guide",
    "notices",      "quit",           "firewall",             "rdp_port",   "sign_in",
};

constexpr TrayMenuEntry main_menu[] = {
    {TrayItem::PhoneStatus, Kind::Plain, "시작하는 중...", false, false},
    {TrayItem::OutsideStatus, Kind::Plain, "집 밖 연결: 꺼짐", false, false},
    {TrayItem::RemoteScreenStatus, Kind::Plain, "원격 화면: 꺼짐", false, false},
    {std::nullopt, Kind::Separator, "", true, false},
    {TrayItem::NewPhone, Kind::Plain, "새 폰 연결", true, false},
    {TrayItem::Phones, Kind::Submenu, "짝 맺은 폰", true, false},
    {TrayItem::ScreenView, Kind::Check, "화면 보기 허용", true, true},
    {TrayItem::Remote, Kind::Check, "집 밖에서 연결 허용", true, false},
    {TrayItem::RemoteAccesses, Kind::Plain, "최근 집 밖 연결", true, false},
    {TrayItem::Rdp, Kind::Check, "원격 화면 모드 허용", true, false},
    {TrayItem::RdpAccesses, Kind::Plain, "최근 원격 화면 접속", true, false},
    {TrayItem::LaunchAtLogin, Kind::Check, "로그인 시 실행", true, true},
    {TrayItem::Info, Kind::Submenu, "정보", true, false},
    {std::nullopt, Kind::Separator, "", true, false},
    {TrayItem::Quit, Kind::Plain, "종료", true, false},
};

constexpr TrayMenuEntry info_menu[] = {
    {TrayItem::Version, Kind::Plain, "Orvane PC 0.1.0", false, false},
    {std::nullopt, Kind::Separator, "", true, false},
    {TrayItem::Privacy, Kind::Plain, "개인정보 처리방침", true, false},
    {TrayItem::Guide, Kind::Plain, "사용 설명", true, false},
    {TrayItem::Notices, Kind::Plain, "오픈소스 고지", true, false},
};

constexpr TrayMenuEntry hidden_items[] = {
    {TrayItem::Firewall, Kind::Plain, "", true, false},
    {TrayItem::RdpPort, Kind::Plain, "원격 데스크톱 포트 닫기...", true, false},
    {TrayItem::SignIn, Kind::Plain, "", true, false},
};

constexpr std::string_view phone_id_prefix = "phone.";
constexpr std::size_t tooltip_capacity = 128;

// UTF-16 units of the character that starts at `at`, and its length in bytes (1 for a malformed
// byte, which stands for one U+FFFD).
std::pair<std::size_t, std::size_t> next_character(std::string_view text, std::size_t at) {
  const auto cp = proto::decode_utf8(text, at);
  if (!cp) return {1, 1};
  return {cp->value > 0xffff ? 2 : 1, cp->length};
}

}  // namespace

std::string_view tray_item_id(TrayItem item) { return item_ids[static_cast<std::size_t>(item)]; }

std::optional<TrayItem> tray_item_from_id(std::string_view id) {
  const auto found = std::find(item_ids.begin(), item_ids.end(), id);
  if (found == item_ids.end()) return std::nullopt;
  return static_cast<TrayItem>(found - item_ids.begin());
}

std::span<const TrayMenuEntry> tray_main_menu() { return main_menu; }
std::span<const TrayMenuEntry> tray_info_menu() { return info_menu; }
std::span<const TrayMenuEntry> tray_hidden_items() { return hidden_items; }

std::string phone_status_text(const TrayStatus& status) {
  struct Text {
    const TrayStatus& s;
    std::string operator()(const core::service_status::Starting&) const { return "시작하는 중..."; }
    std::string operator()(const core::service_status::Listening&) const {
      if (!s.connected_phone) return "연결 대기 중";
      const std::string where = s.connected_remote ? " (집 밖)" : "";
      return *s.connected_phone + (s.viewing ? " 화면 보는 중" : " 연결됨") + where;
    }
    std::string operator()(const core::service_status::Failed&) const { return "다시 여는 중..."; }
    std::string operator()(const core::service_status::Stopped&) const { return "멈춤"; }
  };
  return std::visit(Text{status}, status.status);
}

std::string outside_status_text(const TrayStatus& status) {
  std::string_view state = "꺼짐";
  if (status.allow_remote) {
    switch (status.relay) {
      case core::RelayStatus::off:
      case core::RelayStatus::connecting: state = "연결하는 중"; break;
      case core::RelayStatus::registered: state = "대기 중"; break;
      case core::RelayStatus::failed: state = "서버에 연결할 수 없음"; break;
    }
  }
  return "집 밖 연결: " + std::string(state);
}

std::string remote_screen_status_text(const TrayStatus& status) {
  std::string_view state = "꺼짐";
  if (status.allow_rdp) {
    switch (status.rdp) {
      case proto::RdpAvailability::Ready: state = "준비됨"; break;
      case proto::RdpAvailability::Off: state = "확인하는 중"; break;
      case proto::RdpAvailability::Unsupported: state = "이 Windows에서는 쓸 수 없음"; break;
      case proto::RdpAvailability::Disabled: state = "Windows 설정에서 꺼져 있음"; break;
    }
  }
  return "원격 화면: " + std::string(state);
}

std::string_view firewall_item_text(FirewallClass firewall_class) {
  switch (firewall_class) {
    case FirewallClass::UsePrivateNetwork: return "네트워크를 '개인'으로 바꾸기...";
    case FirewallClass::CompanyNetwork: return "회사 네트워크에서는 연결을 받을 수 없어요";
    case FirewallClass::AddRule: return "방화벽에 연결 허용 추가...";
    case FirewallClass::NarrowRule: return "방화벽 규칙을 집 네트워크로 좁히기...";
  }
  return "";
}

std::string_view rdp_port_item_text(RdpPortExposure exposure) {
  switch (exposure) {
    case RdpPortExposure::OpenByRule: return "원격 데스크톱 포트 닫기...";
    case RdpPortExposure::FirewallOff: return "Windows 방화벽이 꺼져 있습니다...";
    case RdpPortExposure::Closed: break;
  }
  return "";
}

std::string clip_tooltip_text(std::string_view text) {
  const std::string full = "Orvane PC - " + proto::replace_invalid_utf8(text);
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < full.size()) {
    const auto [char_units, length] = next_character(full, at);
    if (units + char_units >= tooltip_capacity) break;
    units += char_units;
    at += length;
  }
  return full.substr(0, at);
}

std::string escape_ampersands(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '&') out += '&';
  }
  return out;
}

std::u16string utf16_cut(std::string_view text, std::size_t capacity) {
  std::u16string out;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto cp = proto::decode_utf8(text, at);
    const char32_t value = cp ? cp->value : U'\uFFFD';
    const std::size_t units = value > 0xffff ? 2 : 1;
    if (out.size() + units >= capacity) break;
    if (units == 2) {
      const char32_t v = value - 0x10000;
      out += static_cast<char16_t>(0xd800 + (v >> 10));
      out += static_cast<char16_t>(0xdc00 + (v & 0x3ff));
    } else {
      out += static_cast<char16_t>(value);
    }
    at += cp ? cp->length : 1;
  }
  return out;
}

TrayMenu::TrayMenu(std::unique_ptr<TraySurface> surface)
    : surface_(std::move(surface)), frame_counts_(surface_->frame_counts()) {}

void TrayMenu::update_tray(const TrayStatus& status) {
  if (last_shown_ && *last_shown_ == status) return;

  const std::string phone_text = phone_status_text(status);
  surface_->set_text(TrayItem::PhoneStatus, escape_ampersands(phone_text));
  surface_->set_tooltip(clip_tooltip_text(phone_text));

  if (!status.connected_phone) {
    icon_state_ = 2;
  } else {
    const std::uint8_t state = status.viewing ? 1 : 0;
    if (state != icon_state_ || status.connected_remote != orange_) frame_counter_ = 0;
    icon_state_ = state;
    orange_ = status.connected_remote;
  }
  show_icon_frame();

  surface_->set_text(TrayItem::OutsideStatus, outside_status_text(status));
  surface_->set_text(TrayItem::RemoteScreenStatus, remote_screen_status_text(status));

  surface_->set_checked(TrayItem::ScreenView, status.allow_screen_view);
  surface_->set_checked(TrayItem::Remote, status.allow_remote);
  surface_->set_checked(TrayItem::Rdp, status.allow_rdp);
  surface_->set_checked(TrayItem::LaunchAtLogin, status.launch_at_login);

  if (!last_shown_ || last_shown_->phones != status.phones) {
    phone_entries_.clear();
    std::vector<TrayPhoneItem> items;
    auto next_id = [this] { return std::string(phone_id_prefix) + std::to_string(next_phone_serial_++); };
    if (status.phones.empty()) {
      phone_entries_.push_back({"", next_id(), ""});
      items.push_back({phone_entries_.back().item_id, "아직 없습니다", false});
    } else {
      for (const TrayPhone& phone : status.phones) {
        phone_entries_.push_back({phone.device_id, next_id(), phone.name});
        items.push_back({phone_entries_.back().item_id, escape_ampersands(phone.name) + " 삭제", true});
      }
    }
    surface_->set_phone_items(items);
  }

  last_shown_ = status;
}

void TrayMenu::update_tray_forced(const TrayStatus& status) {
  last_shown_.reset();
  update_tray(status);
}

void TrayMenu::show_firewall_item(std::optional<FirewallClass> firewall_class) {
  const bool shown = firewall_class_.has_value();
  if (firewall_class) {
    surface_->set_text(TrayItem::Firewall, firewall_item_text(*firewall_class));
    if (!shown) surface_->insert_item(TrayItem::Firewall, tray_hidden_items_position);
  } else if (shown) {
    surface_->remove_item(TrayItem::Firewall);
  }
  firewall_class_ = firewall_class;
}

void TrayMenu::show_rdp_port_item(RdpPortExposure exposure) {
  const bool shown = exposure_ != RdpPortExposure::Closed;
  if (exposure != RdpPortExposure::Closed) {
    surface_->set_text(TrayItem::RdpPort, rdp_port_item_text(exposure));
    if (!shown) surface_->insert_item(TrayItem::RdpPort, tray_hidden_items_position + (firewall_class_ ? 1 : 0));
  } else if (shown) {
    surface_->remove_item(TrayItem::RdpPort);
  }
  exposure_ = exposure;
}

void TrayMenu::show_sign_in_item(std::optional<std::string> text) {
  const bool shown = sign_in_text_.has_value();
  if (text) {
    surface_->set_text(TrayItem::SignIn, *text);
    if (!shown) {
      surface_->insert_item(TrayItem::SignIn, tray_hidden_items_position + (firewall_class_ ? 1 : 0) +
                                                  (exposure_ != RdpPortExposure::Closed ? 1 : 0));
    }
  } else if (shown) {
    surface_->remove_item(TrayItem::SignIn);
  }
  sign_in_text_ = std::move(text);
}

std::optional<std::size_t> TrayMenu::hidden_item_position(TrayItem item) const {
  const std::size_t d = firewall_class_ ? 1 : 0;
  const std::size_t e = exposure_ != RdpPortExposure::Closed ? 1 : 0;
  switch (item) {
    case TrayItem::Firewall:
      if (d) return tray_hidden_items_position;
      break;
    case TrayItem::RdpPort:
      if (e) return tray_hidden_items_position + d;
      break;
    case TrayItem::SignIn:
      if (sign_in_text_) return tray_hidden_items_position + d + e;
      break;
    default: break;
  }
  return std::nullopt;
}

TrayAction TrayMenu::menu_action(std::string_view item_id) const {
  using namespace tray_action;
  if (const auto item = tray_item_from_id(item_id)) {
    const auto checked = [&](TrayItem i) { return surface_->is_checked(i); };
    switch (*item) {
      case TrayItem::Quit: return Quit{};
      case TrayItem::ScreenView: return SetScreenView{checked(*item)};
      case TrayItem::Remote: return SetRemote{checked(*item)};
      case TrayItem::Rdp: return SetRdp{checked(*item)};
      case TrayItem::RdpAccesses: return ShowRdpAccesses{};
      case TrayItem::RemoteAccesses: return ShowRemoteAccesses{};
      case TrayItem::LaunchAtLogin: return SetLaunchAtLogin{checked(*item)};
      case TrayItem::NewPhone: return NewPhone{};
      case TrayItem::Privacy: return OpenInfo{0};
      case TrayItem::Guide: return OpenInfo{1};
      case TrayItem::Notices: return OpenInfo{2};
      case TrayItem::RdpPort: return RdpPortItem{};
      case TrayItem::SignIn: return SignInItem{};
      case TrayItem::Firewall:
        if (firewall_class_) return FirewallItem{firewall_class_};
        return Nothing{};
      default: return Nothing{};
    }
  }
  for (const PhoneEntry& entry : phone_entries_) {
    if (entry.item_id == item_id && !entry.device_id.empty()) return RemovePhone{entry.device_id, entry.name};
  }
  return Nothing{};
}

void TrayMenu::show_icon_frame() {
  if (icon_state_ == 2) {
    surface_->set_icon({std::nullopt, 0});
    return;
  }
  static constexpr std::size_t steps[] = {0, 1, 2, 2};
  const std::uint8_t set = static_cast<std::uint8_t>(icon_state_ + (orange_ ? 2 : 0));
  const std::size_t count = frame_counts_[set];
  const std::size_t frame = std::min(steps[frame_counter_ % 4], count == 0 ? 0 : count - 1);
  surface_->set_icon({set, frame});
}

std::optional<TrayClock::time_point> next_icon_frame(std::optional<TrayClock::time_point>& deadline, TrayMenu* tray,
                                                     TrayClock::time_point now) {
  if (tray == nullptr) return deadline;
  if (tray->icon_state_ == 2) {
    deadline.reset();
    return std::nullopt;
  }
  if (deadline && now < *deadline) return deadline;
  const bool passed = deadline.has_value();
  deadline = now + tray_frame_interval;
  if (passed) {
    ++tray->frame_counter_;
    tray->show_icon_frame();
  }
  return deadline;
}

}  // namespace orvane::app
