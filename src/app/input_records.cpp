#include "app/input_records.hpp"

#include <algorithm>
#include <array>
#include <limits>

#include "proto/utf8.hpp"

namespace orvane::app {
namespace {

// HID Keyboard/Keypad usages 0-145; 0 marks a usage without a key.
constexpr std::array<std::uint16_t, 146> make_usage_table() {
  std::array<std::uint16_t, 146> t{};
  for (int u = 4; u <= 29; ++u) t[u] = static_cast<std::uint16_t>(u + 61);   // a-z
  for (int u = 30; u <= 38; ++u) t[u] = static_cast<std::uint16_t>(u + 19);  // 1-9
  t[39] = 0x30;
  t[40] = 0x0D;  // Enter
  t[41] = 0x1B;  // Escape
  t[42] = 0x08;  // Backspace
  t[43] = 0x09;  // Tab
  t[44] = 0x20;  // Space
  t[45] = 0xBD;
  t[46] = 0xBB;
  t[47] = 0xDB;
  t[48] = 0xDD;
  t[49] = 0xDC;
  t[50] = 0xDC;  // non-US hash: the same key as backslash
  t[51] = 0xBA;
  t[52] = 0xDE;
  t[53] = 0xC0;
  t[54] = 0xBC;
  t[55] = 0xBE;
  t[56] = 0xBF;
  t[57] = 0x14;  // Caps Lock
  for (int u = 58; u <= 69; ++u) t[u] = static_cast<std::uint16_t>(u + 54);  // F1-F12
  t[70] = 0x2C;  // Print Screen
  t[71] = 0x91;  // Scroll Lock
  t[72] = 0x13;  // Pause
  t[73] = 0x2D;  // Insert
  t[74] = 0x24;  // Home
  t[75] = 0x21;  // Page Up
  t[76] = 0x2E;  // Delete
  t[77] = 0x23;  // End
  t[78] = 0x22;  // Page Down
  t[79] = 0x27;  // Right
  t[80] = 0x25;  // Left
  t[81] = 0x28;  // Down
  t[82] = 0x26;  // Up
  t[83] = 0x90;  // Num Lock
  t[84] = 0x6F;  // keypad /
  t[85] = 0x6A;  // keypad *
  t[86] = 0x6D;  // keypad -
  t[87] = 0x6B;  // keypad +
  t[88] = 0x0D;  // keypad Enter, not extended
  for (int u = 89; u <= 97; ++u) t[u] = static_cast<std::uint16_t>(u + 8);  // keypad 1-9
  t[98] = 0x60;
  t[99] = 0x6E;
  t[101] = 0x5D;  // Application
  for (int u = 104; u <= 115; ++u) t[u] = static_cast<std::uint16_t>(u + 20);  // F13-F24
  t[127] = 0xAD;
  t[128] = 0xAF;
  t[129] = 0xAE;
  t[144] = 0x15;  // LANG1, Hangul/English
  t[145] = 0x19;  // LANG2, Hanja
  return t;
}
constexpr auto usage_table = make_usage_table();

struct MediaKey {
  std::uint16_t usage;
  std::uint16_t virtual_key;
};
constexpr std::array<MediaKey, 9> media_table{{
    {0xB5, 0xB0},   // next track
    {0xB6, 0xB1},   // previous track
    {0xB7, 0xB2},   // stop
    {0xCD, 0xB3},   // play/pause
    {0xE2, 0xAD},   // mute
    {0xE9, 0xAF},   // volume up
    {0xEA, 0xAE},   // volume down
    {0x223, 0xAC},  // browser home
    {0x224, 0xA6},  // browser back
}};

// In the order they go down.
constexpr std::array<std::uint16_t, 8> modifier_table{vk::left_control, vk::left_shift,    vk::left_alt,
                                                      vk::left_windows, vk::right_control, vk::right_shift,
                                                      vk::right_alt,    vk::right_windows};

struct ButtonFlags {
  std::uint32_t down;
  std::uint32_t up;
};

std::optional<ButtonFlags> button_flags(proto::PointerButton button) {
  switch (button) {
    case proto::PointerButton::Left: return ButtonFlags{mouse_flag::left_down, mouse_flag::left_up};
    case proto::PointerButton::Right: return ButtonFlags{mouse_flag::right_down, mouse_flag::right_up};
    case proto::PointerButton::Middle: return ButtonFlags{mouse_flag::middle_down, mouse_flag::middle_up};
  }
  return std::nullopt;
}

std::uint32_t extended_flag(std::uint16_t virtual_key) { return is_extended_key(virtual_key) ? key_flag::extended : 0; }

void push_utf16(std::vector<KeyUnit>& units, char32_t c) {
  if (c < 0x10000) {
    units.push_back({KeyUnit::Kind::CodeUnit, static_cast<std::uint16_t>(c)});
    return;
  }
  const char32_t v = c - 0x10000;
  units.push_back({KeyUnit::Kind::CodeUnit, static_cast<std::uint16_t>(0xD800 + (v >> 10))});
  units.push_back({KeyUnit::Kind::CodeUnit, static_cast<std::uint16_t>(0xDC00 + (v & 0x3FF))});
}

}  // namespace

std::optional<std::uint16_t> hid_usage_to_vk(std::uint16_t usage) {
  if (usage >= usage_table.size() || usage_table[usage] == 0) return std::nullopt;
  return usage_table[usage];
}

std::optional<std::uint16_t> media_usage_to_vk(std::uint16_t usage) {
  for (const auto& key : media_table) {
    if (key.usage == usage) return key.virtual_key;
  }
  return std::nullopt;
}

bool is_extended_key(std::uint16_t k) {
  return (k >= 0x21 && k <= 0x28) || (k >= 0x2C && k <= 0x2E) || (k >= 0x5B && k <= 0x5D) || k == 0x6F ||
         k == 0x90 || k == vk::right_control || k == vk::right_alt;
}

std::vector<std::uint16_t> modifier_vks(std::uint8_t modifiers) {
  std::vector<std::uint16_t> keys;
  for (std::size_t bit = 0; bit < modifier_table.size(); ++bit) {
    if (modifiers & (1u << bit)) keys.push_back(modifier_table[bit]);
  }
  return keys;
}

KeyRecord key_down_record(std::uint16_t virtual_key) { return {virtual_key, 0, extended_flag(virtual_key)}; }

KeyRecord key_up_record(std::uint16_t virtual_key) {
  return {virtual_key, 0, key_flag::key_up | extended_flag(virtual_key)};
}

InputRecords key_inputs(std::uint16_t virtual_key, proto::KeyAction action) {
  switch (action) {
    case proto::KeyAction::Press: return {key_down_record(virtual_key), key_up_record(virtual_key)};
    case proto::KeyAction::Down: return {key_down_record(virtual_key)};
    case proto::KeyAction::Up: return {key_up_record(virtual_key)};
  }
  return {};
}

void push_key_downs(InputRecords& records, const std::vector<std::uint16_t>& keys) {
  for (auto k : keys) records.emplace_back(key_down_record(k));
}

void push_key_ups(InputRecords& records, const std::vector<std::uint16_t>& keys) {
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) records.emplace_back(key_up_record(*it));
}

void append(InputRecords& records, const InputRecords& more) { records.insert(records.end(), more.begin(), more.end()); }

InputRecords mouse_move_records(std::int32_t dx, std::int32_t dy) {
  return {MouseRecord{dx, dy, 0, mouse_flag::move}};
}

InputRecords mouse_button_records(proto::PointerButton button, proto::KeyAction action) {
  const auto flags = button_flags(button);
  if (!flags) return {};
  switch (action) {
    case proto::KeyAction::Press: return {MouseRecord{0, 0, 0, flags->down}, MouseRecord{0, 0, 0, flags->up}};
    case proto::KeyAction::Down: return {MouseRecord{0, 0, 0, flags->down}};
    case proto::KeyAction::Up: return {MouseRecord{0, 0, 0, flags->up}};
  }
  return {};
}

std::int32_t wheel_amount(std::int32_t steps) {
  const std::int64_t amount = std::int64_t{steps} * 120;
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(amount, std::numeric_limits<std::int32_t>::min(),
                                                            std::numeric_limits<std::int32_t>::max()));
}

InputRecords scroll_records(std::int32_t steps) { return {MouseRecord{0, 0, wheel_amount(steps), mouse_flag::wheel}}; }

InputRecords press_key_records(std::uint16_t usage, std::uint8_t modifiers, proto::KeyAction action) {
  const auto mods = modifier_vks(modifiers);
  const auto key = hid_usage_to_vk(usage);
  InputRecords records;
  switch (action) {
    case proto::KeyAction::Press:
      push_key_downs(records, mods);
      if (key) append(records, key_inputs(*key, proto::KeyAction::Press));
      push_key_ups(records, mods);
      break;
    case proto::KeyAction::Down:
      push_key_downs(records, mods);
      if (key) records.emplace_back(key_down_record(*key));
      break;
    case proto::KeyAction::Up:
      if (key) records.emplace_back(key_up_record(*key));
      push_key_ups(records, mods);
      break;
  }
  return records;
}

InputRecords media_key_records(std::uint16_t usage, proto::KeyAction action) {
  const auto key = media_usage_to_vk(usage);
  if (!key) return {};
  return key_inputs(*key, action);
}

std::vector<KeyUnit> text_to_key_units(std::string_view text) {
  std::vector<KeyUnit> units;
  units.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    const char byte = text[at];
    if (byte == '\r') {
      // CR LF and a lone CR are both one line break.
      at += (at + 1 < text.size() && text[at + 1] == '\n') ? 2 : 1;
      units.push_back({KeyUnit::Kind::VirtualKey, vk::enter});
      continue;
    }
    if (byte == '\n') {
      ++at;
      units.push_back({KeyUnit::Kind::VirtualKey, vk::enter});
      continue;
    }
    if (byte == '\t') {
      ++at;
      units.push_back({KeyUnit::Kind::VirtualKey, vk::tab});
      continue;
    }
    const auto decoded = proto::decode_utf8(text, at);
    if (!decoded) {
      push_utf16(units, U'\uFFFD');
      ++at;
      continue;
    }
    push_utf16(units, decoded->value);
    at += decoded->length;
  }
  return units;
}

std::vector<InputRecords> text_batches(std::string_view text) {
  const auto units = text_to_key_units(text);
  constexpr std::size_t units_per_batch = text_batch_records / 2;
  std::vector<InputRecords> batches;
  batches.reserve((units.size() + units_per_batch - 1) / units_per_batch);
  for (std::size_t i = 0; i < units.size(); ++i) {
    if (i % units_per_batch == 0) {
      batches.emplace_back();
      batches.back().reserve(2 * std::min(units_per_batch, units.size() - i));
    }
    auto& batch = batches.back();
    const KeyUnit unit = units[i];
    if (unit.kind == KeyUnit::Kind::VirtualKey) {
      append(batch, key_inputs(unit.value, proto::KeyAction::Press));
    } else {
      batch.emplace_back(KeyRecord{0, unit.value, key_flag::unicode});
      batch.emplace_back(KeyRecord{0, unit.value, key_flag::unicode | key_flag::key_up});
    }
  }
  return batches;
}

}  // namespace orvane::app
