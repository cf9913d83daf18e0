#include "core/access_log/log_file.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <limits>
#include <utility>

#include "core/storage/json_read.hpp"
#include "proto/json_writer.hpp"

namespace orvane::core {
namespace {

// ---- LogFile reader -------------------------------------------------------------------------------

using Fail = std::unexpected<std::string>;

std::string field_error(std::string_view what, std::string_view key) {
  std::string text{what};
  text += " `";
  text += key;
  text += '`';
  return text;
}

std::expected<std::uint64_t, std::string> read_u64(const JsonValue& v, std::string_view key) {
  if (v.kind == JsonValue::Kind::non_negative) return v.number;
  if (v.kind == JsonValue::Kind::negative) return Fail{field_error("negative number for", key)};
  return Fail{field_error("expected an unsigned integer for", key)};
}

std::expected<std::optional<std::uint64_t>, std::string> read_optional_u64(const JsonValue& v, std::string_view key) {
  if (v.kind == JsonValue::Kind::null) return std::optional<std::uint64_t>{};
  auto n = read_u64(v, key);
  if (!n) return Fail{n.error()};
  return std::optional<std::uint64_t>{*n};
}

std::expected<std::string, std::string> read_string(const JsonValue& v, std::string_view key) {
  if (v.kind == JsonValue::Kind::string) return v.string;
  return Fail{field_error("expected a string for", key)};
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const JsonValue& v,
                                                                             std::string_view key) {
  if (v.kind == JsonValue::Kind::null) return std::optional<std::string>{};
  if (v.kind == JsonValue::Kind::string) return std::optional<std::string>{v.string};
  return Fail{field_error("expected a string for", key)};
}

std::expected<bool, std::string> read_bool(const JsonValue& v, std::string_view key) {
  if (v.kind == JsonValue::Kind::boolean) return v.boolean;
  return Fail{field_error("expected true or false for", key)};
}

// The entry's keys in their written order; an entry given as an array holds its values so.
constexpr std::string_view entry_keys[] = {"id",     "deviceName", "started", "ended",    "remote",
                                           "notified", "toPhone",  "toPc",    "cut",      "refused",
                                           "attempts", "deviceId", "actions", "event"};
constexpr std::size_t entry_key_count = std::size(entry_keys);
constexpr std::size_t required_key_count = 5;  // id, deviceName, started, ended (may be null), remote

std::expected<void, std::string> read_entry_field(std::size_t index, const JsonValue& v, RdpAccess& entry) {
  const std::string_view key = entry_keys[index];
  auto assign = [](auto& target, auto result) -> std::expected<void, std::string> {
    if (!result) return Fail{result.error()};
    target = std::move(*result);
    return {};
  };
  switch (index) {
    case 0: return assign(entry.id, read_u64(v, key));
    case 1: return assign(entry.device_name, read_string(v, key));
    case 2: return assign(entry.started, read_u64(v, key));
    case 3: return assign(entry.ended, read_optional_u64(v, key));
    case 4: return assign(entry.remote, read_bool(v, key));
    case 5: return assign(entry.notified, read_bool(v, key));
    case 6: return assign(entry.to_phone, read_optional_u64(v, key));
    case 7: return assign(entry.to_pc, read_optional_u64(v, key));
    case 8: return assign(entry.cut, read_bool(v, key));
    case 9: return assign(entry.refused, read_optional_string(v, key));
    case 10: {
      auto n = read_u64(v, key);
      if (!n) return Fail{n.error()};
      if (*n > std::numeric_limits<std::uint32_t>::max()) return Fail{field_error("number too large for", key)};
      entry.attempts = static_cast<std::uint32_t>(*n);
      return {};
    }
    case 11: return assign(entry.device_id, read_optional_string(v, key));
    case 12: {
      if (v.kind != JsonValue::Kind::array) return Fail{field_error("expected an array for", key)};
      std::vector<std::string> actions;
      for (const auto& item : v.items) {
        auto text = read_string(item, key);
        if (!text) return Fail{text.error()};
        actions.push_back(std::move(*text));
      }
      entry.actions = std::move(actions);
      return {};
    }
    case 13: return assign(entry.event, read_optional_string(v, key));
  }
  return {};
}

std::expected<RdpAccess, std::string> read_entry(const JsonValue& v) {
  RdpAccess entry;
  bool seen[entry_key_count] = {};
  if (v.kind == JsonValue::Kind::object) {
    for (const auto& [key, value] : v.members) {
      const auto* found = std::find(std::begin(entry_keys), std::end(entry_keys), key);
      if (found == std::end(entry_keys)) continue;  // unknown keys are skipped
      const auto index = static_cast<std::size_t>(found - std::begin(entry_keys));
      if (seen[index]) return Fail{field_error("duplicate field", key)};
      seen[index] = true;
      if (auto read = read_entry_field(index, value, entry); !read) return Fail{read.error()};
    }
    for (std::size_t index : {0u, 1u, 2u, 4u}) {
      if (!seen[index]) return Fail{field_error("missing field", entry_keys[index])};
    }
    return entry;
  }
  if (v.kind == JsonValue::Kind::array) {
    if (v.items.size() < required_key_count || v.items.size() > entry_key_count) {
      return Fail{"an entry array must hold 5 to 14 values, not " + std::to_string(v.items.size())};
    }
    for (std::size_t index = 0; index < v.items.size(); ++index) {
      if (auto read = read_entry_field(index, v.items[index], entry); !read) return Fail{read.error()};
    }
    return entry;
  }
  return Fail{std::string{"an entry must be an object"}};
}

// ---- LogFile writer -------------------------------------------------------------------------------

using proto::json::append_string;

class EntryWriter {
 public:
  explicit EntryWriter(std::string& out) : out_(out) {}

  void key(std::string_view name) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_ += "      ";
    append_string(out_, name);
    out_ += ": ";
  }
  void number(std::string_view name, std::uint64_t value) {
    key(name);
    out_ += std::to_string(value);
  }
  void boolean(std::string_view name, bool value) {
    key(name);
    out_ += value ? "true" : "false";
  }
  void text(std::string_view name, std::string_view value) {
    key(name);
    append_string(out_, value);
  }
  void texts(std::string_view name, const std::vector<std::string>& values) {
    key(name);
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      out_ += i == 0 ? "\n" : ",\n";
      out_ += "        ";
      append_string(out_, values[i]);
    }
    out_ += "\n      ]";
  }

 private:
  std::string& out_;
  bool first_ = true;
};

}  // namespace

// ---- LogFile --------------------------------------------------------------------------------------

std::expected<LogFile, std::string> parse_log_file(std::string_view text) {
  auto root = parse_state_json(text);
  if (!root) return Fail{root.error()};
  const JsonValue* entries = nullptr;
  if (root->kind == JsonValue::Kind::object) {
    auto found = find_member(*root, "entries");
    if (!found) return Fail{found.error()};
    if (*found == nullptr) return Fail{field_error("missing field", "entries")};
    entries = *found;
  } else if (root->kind == JsonValue::Kind::array) {
    if (root->items.size() != 1) {
      return Fail{"a log file array must hold exactly the entries, not " + std::to_string(root->items.size()) +
                  " values"};
    }
    entries = &root->items.front();
  } else {
    return Fail{std::string{"a log file must be an object"}};
  }
  if (entries->kind != JsonValue::Kind::array) return Fail{field_error("expected an array for", "entries")};
  LogFile file;
  file.entries.reserve(entries->items.size());
  for (const auto& item : entries->items) {
    auto entry = read_entry(item);
    if (!entry) return Fail{entry.error()};
    file.entries.push_back(std::move(*entry));
  }
  return file;
}

std::string format_log_file(const LogFile& file) {
  std::string out = "{\n  \"entries\": [";
  for (std::size_t i = 0; i < file.entries.size(); ++i) {
    const RdpAccess& e = file.entries[i];
    out += i == 0 ? "\n    {" : ",\n    {";
    EntryWriter w{out};
    w.number("id", e.id);
    w.text("deviceName", e.device_name);
    w.number("started", e.started);
    if (e.ended) {
      w.number("ended", *e.ended);
    } else {
      w.key("ended");
      out += "null";
    }
    w.boolean("remote", e.remote);
    w.boolean("notified", e.notified);
    if (e.to_phone) w.number("toPhone", *e.to_phone);
    if (e.to_pc) w.number("toPc", *e.to_pc);
    if (e.cut) w.boolean("cut", true);
    if (e.refused) w.text("refused", *e.refused);
    if (e.attempts != 0) w.number("attempts", e.attempts);
    if (e.device_id) w.text("deviceId", *e.device_id);
    if (!e.actions.empty()) w.texts("actions", e.actions);
    if (e.event) w.text("event", *e.event);
    out += "\n    }";
  }
  out += file.entries.empty() ? "]\n}" : "\n  ]\n}";
  return out;
}

}  // namespace orvane::core
