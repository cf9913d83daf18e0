#pragma once
// A tray surface that keeps the menu the way a real one would (rows, texts, marks, the phone
// submenu, the icon and tooltip) and counts every call, for tests of the tray model and of the
// code that drives it. `click` behaves like the real menu: a check item's mark flips first.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/tray_menu.hpp"

namespace orvane::test {

class RecordingTraySurface final : public app::TraySurface {
 public:
  explicit RecordingTraySurface(std::array<std::size_t, 4> frame_counts = {3, 3, 3, 3}) : counts_(frame_counts) {
    for (const auto& entry : app::tray_main_menu()) add(entry, &main_rows);
    for (const auto& entry : app::tray_info_menu()) add(entry, nullptr);
    for (const auto& entry : app::tray_hidden_items()) add(entry, nullptr);
  }

  std::array<std::size_t, 4> frame_counts() const override { return counts_; }
  bool set_icon(const app::TrayIconChoice& choice) override {
    ++calls;
    icon = choice;
    icons_shown.push_back(choice);
    return true;
  }
  bool set_tooltip(std::string_view text) override {
    ++calls;
    tooltip = text;
    return true;
  }
  bool set_text(app::TrayItem item, std::string_view text) override {
    ++calls;
    texts[index(item)] = text;
    return true;
  }
  bool set_checked(app::TrayItem item, bool on) override {
    ++calls;
    checked[index(item)] = on;
    return true;
  }
  bool is_checked(app::TrayItem item) const override { return checked[index(item)]; }
  bool insert_item(app::TrayItem item, std::size_t position) override {
    ++calls;
    if (position_of(item) || position > main_rows.size()) return false;
    main_rows.insert(main_rows.begin() + static_cast<std::ptrdiff_t>(position), item);
    return true;
  }
  bool remove_item(app::TrayItem item) override {
    ++calls;
    const auto at = position_of(item);
    if (!at) return false;
    main_rows.erase(main_rows.begin() + static_cast<std::ptrdiff_t>(*at));
    return true;
  }
  bool set_phone_items(std::span<const app::TrayPhoneItem> items) override {
    ++calls;
    ++phone_rebuilds;
    phone_items.assign(items.begin(), items.end());
    return true;
  }

  // The identifier the real menu would report for a click on a fixed item.
  std::string click(app::TrayItem item) {
    if (kinds[index(item)] == app::TrayEntryKind::Check) checked[index(item)] = !checked[index(item)];
    return std::string(app::tray_item_id(item));
  }

  std::optional<std::size_t> position_of(app::TrayItem item) const {
    for (std::size_t i = 0; i < main_rows.size(); ++i) {
      if (main_rows[i] == item) return i;
    }
    return std::nullopt;
  }
  const std::string& text(app::TrayItem item) const { return texts[index(item)]; }

  std::size_t calls = 0;
  std::size_t phone_rebuilds = 0;
  std::vector<std::optional<app::TrayItem>> main_rows;  // empty: a separator
  std::array<std::string, app::tray_item_count> texts;
  std::array<bool, app::tray_item_count> checked{};
  std::array<app::TrayEntryKind, app::tray_item_count> kinds{};
  std::vector<app::TrayPhoneItem> phone_items;
  std::optional<app::TrayIconChoice> icon;
  std::vector<app::TrayIconChoice> icons_shown;
  std::string tooltip = "Orvane PC";

 private:
  static std::size_t index(app::TrayItem item) { return static_cast<std::size_t>(item); }
  void add(const app::TrayMenuEntry& entry, std::vector<std::optional<app::TrayItem>>* rows) {
    if (rows) rows->push_back(entry.item);
    if (!entry.item) return;
    texts[index(*entry.item)] = entry.text;
    checked[index(*entry.item)] = entry.checked;
    kinds[index(*entry.item)] = entry.kind;
  }

  std::array<std::size_t, 4> counts_;
};

}  // namespace orvane::test
