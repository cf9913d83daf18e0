#pragma once
// Phone input as the records Windows' SendInput takes, built without touching Windows: keys come
// as USB HID usages (Keyboard/Keypad page 0x07, Consumer page 0x0C for media keys) with the HID
// modifier byte and become virtual keys here, so the tables and record sequences are tested on
// every platform. win32/win_input turns each record into an INPUT.
//
//   InputRecords records;
//   push_key_downs(records, modifier_vks(0x02));      // left Shift
//   append(records, key_inputs(0x41, proto::KeyAction::Press));
//   push_key_ups(records, modifier_vks(0x02));

#include <cstdint>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "proto/enums.hpp"

namespace orvane::app {

// Flag values of the Windows records (KEYEVENTF_*, MOUSEEVENTF_*).
namespace key_flag {
inline constexpr std::uint32_t extended = 0x0001;
inline constexpr std::uint32_t key_up = 0x0002;
inline constexpr std::uint32_t unicode = 0x0004;
}  // namespace key_flag

namespace mouse_flag {
inline constexpr std::uint32_t move = 0x0001;
inline constexpr std::uint32_t left_down = 0x0002;
inline constexpr std::uint32_t left_up = 0x0004;
inline constexpr std::uint32_t right_down = 0x0008;
inline constexpr std::uint32_t right_up = 0x0010;
inline constexpr std::uint32_t middle_down = 0x0020;
inline constexpr std::uint32_t middle_up = 0x0040;
inline constexpr std::uint32_t wheel = 0x0800;
}  // namespace mouse_flag

// The virtual keys this code names itself.
namespace vk {
inline constexpr std::uint16_t back = 0x08;
inline constexpr std::uint16_t tab = 0x09;
inline constexpr std::uint16_t enter = 0x0D;
inline constexpr std::uint16_t left_shift = 0xA0;
inline constexpr std::uint16_t right_shift = 0xA1;
inline constexpr std::uint16_t left_control = 0xA2;
inline constexpr std::uint16_t right_control = 0xA3;
inline constexpr std::uint16_t left_alt = 0xA4;
inline constexpr std::uint16_t right_alt = 0xA5;
inline constexpr std::uint16_t left_windows = 0x5B;
inline constexpr std::uint16_t right_windows = 0x5C;
}  // namespace vk

// A keyboard record: wVk, wScan (the UTF-16 unit of a Unicode record) and dwFlags.
struct KeyRecord {
  std::uint16_t virtual_key = 0;
  std::uint16_t scan = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const KeyRecord&, const KeyRecord&) = default;
};

// A mouse record: relative dx, dy, mouseData (the signed wheel amount) and dwFlags.
struct MouseRecord {
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::int32_t mouse_data = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const MouseRecord&, const MouseRecord&) = default;
};

using InputRecord = std::variant<MouseRecord, KeyRecord>;
using InputRecords = std::vector<InputRecord>;

// Typed text goes to Windows in lists of at most this many records (100 typed units).
inline constexpr std::size_t text_batch_records = 200;

// One step of typed text: a UTF-16 code unit sent as a Unicode record, or a virtual key pressed.
struct KeyUnit {
  enum class Kind : std::uint16_t { CodeUnit = 0, VirtualKey = 1 };
  Kind kind = Kind::CodeUnit;
  std::uint16_t value = 0;
  friend bool operator==(const KeyUnit&, const KeyUnit&) = default;
};

// The virtual key of a Keyboard/Keypad usage; none for the 0-3, 100, 102, 103, 116-126, 130-143,
// 146 and above (the modifier usages 224-231 included: modifiers come in the modifier byte).
std::optional<std::uint16_t> hid_usage_to_vk(std::uint16_t usage);
// The virtual key of a Consumer-page media usage; none for any usage outside the media table.
std::optional<std::uint16_t> media_usage_to_vk(std::uint16_t usage);
// Whether the key's records carry the extended-key flag (arrows, Insert/Delete block, Windows and
// Application keys, keypad slash, Num Lock, right Ctrl and right Alt; never the keypad Enter).
bool is_extended_key(std::uint16_t virtual_key);

// The modifier keys of the byte's set bits, bit 1 (left Ctrl) first; always the left or right
// keys themselves, never the generic Ctrl/Shift/Alt.
std::vector<std::uint16_t> modifier_vks(std::uint8_t modifiers);

KeyRecord key_down_record(std::uint16_t virtual_key);
KeyRecord key_up_record(std::uint16_t virtual_key);
// press: down then up; down or up: that record alone.
InputRecords key_inputs(std::uint16_t virtual_key, proto::KeyAction action);
// One down record per key in the given order / one up record per key, last key first.
void push_key_downs(InputRecords& records, const std::vector<std::uint16_t>& keys);
void push_key_ups(InputRecords& records, const std::vector<std::uint16_t>& keys);
void append(InputRecords& records, const InputRecords& more);

// The records of each operation; an empty list means nothing is sent.
InputRecords mouse_move_records(std::int32_t dx, std::int32_t dy);
InputRecords mouse_button_records(proto::PointerButton button, proto::KeyAction action);
InputRecords scroll_records(std::int32_t steps);
InputRecords press_key_records(std::uint16_t usage, std::uint8_t modifiers, proto::KeyAction action);
InputRecords media_key_records(std::uint16_t usage, proto::KeyAction action);

// steps x 120 (one wheel notch), saturated to the signed 32-bit range.
std::int32_t wheel_amount(std::int32_t steps);

// CR LF and lone CR become LF; TAB is the Tab key, LF the Enter key, every other character its
// UTF-16 units. A byte that starts no well-formed UTF-8 sequence types U+FFFD.
std::vector<KeyUnit> text_to_key_units(std::string_view text);
// Two records per unit (down, up), cut into lists of at most text_batch_records; empty text gives
// no list.
std::vector<InputRecords> text_batches(std::string_view text);

}  // namespace orvane::app
