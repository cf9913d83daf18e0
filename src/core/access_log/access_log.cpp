#include "core/access_log/access_log.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <span>
#include <system_error>
#include <utility>

#include <boost/json/basic_parser_impl.hpp>

#include "core/log/log.hpp"
#include "core/storage/protected_storage.hpp"
#include "proto/utf8.hpp"

namespace orvane::core {
namespace {

constexpr std::string_view log_target = "orvane_core::rdp_log";
constexpr std::uint64_t merge_span_seconds = 3'600;
constexpr std::uint64_t save_throttle_seconds = 10;
constexpr std::size_t max_actions = 20;

// ---- JSON tree ------------------------------------------------------------------------------------

// A parsed JSON value that keeps every member of an object, repeated keys included, so that the
// reader can refuse them.
struct JsonMember;

struct JsonValue {
  enum class Kind { null, boolean, negative, non_negative, floating, string, array, object };
  Kind kind = Kind::null;
  bool boolean = false;
  std::uint64_t number = 0;  // the value of a non-negative integer
  std::string string;
  std::vector<JsonValue> items;
  std::vector<JsonMember> members;  // in text order
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

JsonValue json_of(JsonValue::Kind kind) {
  JsonValue value;
  value.kind = kind;
  return value;
}

JsonValue json_number(std::uint64_t number) {
  JsonValue value = json_of(JsonValue::Kind::non_negative);
  value.number = number;
  return value;
}

class TreeBuilder {
 public:
  using error_code = boost::json::error_code;
  using string_view = boost::json::string_view;
  static constexpr std::size_t max_object_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_array_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_key_size = std::numeric_limits<std::size_t>::max();
  static constexpr std::size_t max_string_size = std::numeric_limits<std::size_t>::max();

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return open(JsonValue::Kind::object); }
  bool on_object_end(std::size_t, error_code&) { return close(); }
  bool on_array_begin(error_code&) { return open(JsonValue::Kind::array); }
  bool on_array_end(std::size_t, error_code&) { return close(); }
  bool on_key_part(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_key(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    keys_.push_back(std::exchange(text_, {}));
    return true;
  }
  bool on_string_part(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    return true;
  }
  bool on_string(string_view part, std::size_t, error_code&) {
    text_.append(part.data(), part.size());
    JsonValue value = json_of(JsonValue::Kind::string);
    value.string = std::exchange(text_, {});
    return add(std::move(value));
  }
  bool on_number_part(string_view, error_code&) { return true; }
  bool on_int64(std::int64_t number, string_view, error_code&) {
    if (number < 0) return add(json_of(JsonValue::Kind::negative));
    return add(json_number(static_cast<std::uint64_t>(number)));
  }
  bool on_uint64(std::uint64_t number, string_view, error_code&) {
    return add(json_number(number));
  }
  bool on_double(double, string_view, error_code&) { return add(json_of(JsonValue::Kind::floating)); }
  bool on_bool(bool b, error_code&) {
    JsonValue value = json_of(JsonValue::Kind::boolean);
    value.boolean = b;
    return add(std::move(value));
  }
  bool on_null(error_code&) { return add(json_of(JsonValue::Kind::null)); }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

  JsonValue take_root() { return std::move(root_); }

 private:
  bool open(JsonValue::Kind kind) {
    open_.push_back(json_of(kind));
    return true;
  }
  bool close() {
    JsonValue done = std::move(open_.back());
    open_.pop_back();
    return add(std::move(done));
  }
  bool add(JsonValue value) {
    if (open_.empty()) {
      root_ = std::move(value);
    } else if (open_.back().kind == JsonValue::Kind::object) {
      open_.back().members.push_back(JsonMember{std::move(keys_.back()), std::move(value)});
      keys_.pop_back();
    } else {
      open_.back().items.push_back(std::move(value));
    }
    return true;
  }

  std::vector<JsonValue> open_;
  std::vector<std::string> keys_;
  std::string text_;
  JsonValue root_;
};

std::expected<JsonValue, std::string> parse_json(std::string_view text) {
  boost::json::basic_parser<TreeBuilder> parser{boost::json::parse_options{}};
  boost::json::error_code error;
  const std::size_t used = parser.write_some(false, text.data(), text.size(), error);
  if (error) return std::unexpected(error.message());
  if (used != text.size()) return std::unexpected(std::string{"trailing characters"});
  return parser.handler().take_root();
}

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

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  // Keeps the file readable: U+FFFD for a stray byte. Bytes of multi-byte sequences are copied.
  for (const char byte : proto::replace_invalid_utf8(text)) {
    const auto c = static_cast<unsigned char>(byte);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0x0F];
        } else {
          out += byte;
        }
    }
  }
  out += '"';
}

class EntryWriter {
 public:
  explicit EntryWriter(std::string& out) : out_(out) {}

  void key(std::string_view name) {
    out_ += first_ ? "\n" : ",\n";
    first_ = false;
    out_ += "      ";
    append_json_string(out_, name);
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
    append_json_string(out_, value);
  }
  void texts(std::string_view name, const std::vector<std::string>& values) {
    key(name);
    out_ += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
      out_ += i == 0 ? "\n" : ",\n";
      out_ += "        ";
      append_json_string(out_, values[i]);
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
  auto root = parse_json(text);
  if (!root) return Fail{root.error()};
  const JsonValue* entries = nullptr;
  if (root->kind == JsonValue::Kind::object) {
    for (const auto& [key, value] : root->members) {
      if (key != "entries") continue;
      if (entries != nullptr) return Fail{field_error("duplicate field", "entries")};
      entries = &value;
    }
    if (entries == nullptr) return Fail{field_error("missing field", "entries")};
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

std::uint64_t unix_time(std::chrono::system_clock::time_point instant) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

// ---- AccessLog ------------------------------------------------------------------------------------

AccessLog::AccessLog(std::filesystem::path path, std::vector<RdpAccess> entries, std::size_t max_entries)
    : path_(std::move(path)), entries_(std::move(entries)), max_entries_(std::max<std::size_t>(max_entries, 1)) {
  std::uint64_t largest = 0;
  for (auto& entry : entries_) {
    largest = std::max(largest, entry.id);
    if (!entry.ended) entry.cut = true;
  }
  next_id_ = entries_.empty() ? 1
             : largest == std::numeric_limits<std::uint64_t>::max() ? largest
                                                                    : largest + 1;
  trim();
}

AccessLog::~AccessLog() { save_if_dirty(); }

std::uint64_t AccessLog::take_id() {
  const std::uint64_t id = next_id_;
  if (next_id_ != std::numeric_limits<std::uint64_t>::max()) ++next_id_;
  return id;
}

void AccessLog::trim() {
  if (entries_.size() > max_entries_) {
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(entries_.size() - max_entries_));
  }
}

RdpAccess* AccessLog::find_open(std::uint64_t id) {
  const auto found = std::find_if(entries_.begin(), entries_.end(),
                                  [id](const RdpAccess& e) { return e.id == id && e.is_open(); });
  return found == entries_.end() ? nullptr : &*found;
}

void AccessLog::save_locked() {
  dirty_ = false;
  const std::string text = format_log_file(LogFile{entries_});
  const auto written =
      write_atomic(path_, std::span{reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  if (!written) log::warn(log_target, "원격 화면 접속 기록을 파일에 쓰지 못했습니다: " + written.error().message);
}

std::uint64_t AccessLog::start_entry(std::string_view device_name, bool remote, std::uint64_t now) {
  std::lock_guard lock{mutex_};
  RdpAccess entry;
  entry.id = take_id();
  entry.device_name = std::string{device_name};
  entry.started = now;
  entry.remote = remote;
  entries_.push_back(std::move(entry));
  const std::uint64_t id = entries_.back().id;
  trim();
  save_locked();
  return id;
}

void AccessLog::record_event(std::string_view device_name, const std::optional<std::string>& device_id,
                             const std::optional<std::string>& refused, const std::optional<std::string>& event,
                             std::uint64_t now) {
  std::lock_guard lock{mutex_};
  if (!entries_.empty()) {
    RdpAccess& last = entries_.back();
    const std::uint64_t latest = last.ended.value_or(last.started);
    const std::uint64_t since = now > latest ? now - latest : 0;
    if (last.refused == refused && last.event == event && last.device_id == device_id &&
        since <= merge_span_seconds) {
      if (last.attempts != std::numeric_limits<std::uint32_t>::max()) ++last.attempts;
      last.ended = std::max(last.ended.value_or(now), now);
      if (now < last_save_ || now - last_save_ < save_throttle_seconds) {
        dirty_ = true;
        return;
      }
      last_save_ = now;
      save_locked();
      return;
    }
  }
  RdpAccess entry;
  entry.id = take_id();
  entry.device_name = std::string{device_name};
  entry.started = now;
  entry.ended = now;
  entry.remote = true;
  entry.refused = refused;
  entry.attempts = 1;
  entry.device_id = device_id;
  entry.event = event;
  entries_.push_back(std::move(entry));
  trim();
  last_save_ = now;
  save_locked();
}

void AccessLog::update_entry(std::uint64_t id, std::string_view action) {
  std::lock_guard lock{mutex_};
  RdpAccess* entry = find_open(id);
  if (entry == nullptr) return;
  if (entry->actions.size() >= max_actions || (!entry->actions.empty() && entry->actions.back() == action)) return;
  entry->actions.emplace_back(action);
  save_locked();
}

bool AccessLog::close_entry(std::uint64_t id, std::uint64_t now) {
  std::lock_guard lock{mutex_};
  RdpAccess* entry = find_open(id);
  if (entry == nullptr) return false;
  entry->ended = now;
  save_locked();
  return true;
}

bool AccessLog::close_entry(std::uint64_t id, std::uint64_t now, std::uint64_t to_phone, std::uint64_t to_pc) {
  std::lock_guard lock{mutex_};
  RdpAccess* entry = find_open(id);
  if (entry == nullptr) return false;
  entry->ended = now;
  entry->to_phone = to_phone;
  entry->to_pc = to_pc;
  save_locked();
  return true;
}

std::vector<RdpAccess> AccessLog::entries_newest_first() const {
  std::lock_guard lock{mutex_};
  return {entries_.rbegin(), entries_.rend()};
}

std::vector<RdpAccess> AccessLog::unnotified_newest_first() const {
  std::lock_guard lock{mutex_};
  std::vector<RdpAccess> result;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!it->notified) result.push_back(*it);
  }
  return result;
}

void AccessLog::mark_all_notified() {
  std::lock_guard lock{mutex_};
  if (std::all_of(entries_.begin(), entries_.end(), [](const RdpAccess& e) { return e.notified; })) return;
  for (auto& entry : entries_) entry.notified = true;
  save_locked();
}

void AccessLog::save_access_log() {
  std::lock_guard lock{mutex_};
  save_locked();
}

void AccessLog::save_if_dirty() {
  std::lock_guard lock{mutex_};
  if (dirty_) save_locked();
}

std::vector<RdpAccess> AccessLog::entries() const {
  std::lock_guard lock{mutex_};
  return entries_;
}

std::uint64_t AccessLog::next_id() const {
  std::lock_guard lock{mutex_};
  return next_id_;
}

std::size_t AccessLog::max_entries() const {
  std::lock_guard lock{mutex_};
  return max_entries_;
}

bool AccessLog::dirty() const {
  std::lock_guard lock{mutex_};
  return dirty_;
}

std::shared_ptr<AccessLog> open_access_log(const std::filesystem::path& settings_dir, std::string_view file_name,
                                           std::size_t max_entries) {
  auto path = settings_dir / std::filesystem::path{std::string{file_name}};
  std::vector<RdpAccess> entries;
  // A file that cannot be read or is not UTF-8 starts an empty history silently.
  const auto bytes = file_exists(path) ? read_file(path) : std::unexpected(IoError{});
  const std::string_view text =
      bytes ? std::string_view{reinterpret_cast<const char*>(bytes->data()), bytes->size()} : std::string_view{};
  if (bytes && proto::is_valid_utf8(text)) {
    if (auto parsed = parse_log_file(text)) {
      entries = std::move(parsed->entries);
    } else {
      log::warn(log_target, "원격 화면 접속 기록을 읽을 수 없어 새로 시작합니다: " + parsed.error());
    }
  }
  return std::make_shared<AccessLog>(std::move(path), std::move(entries), max_entries);
}

std::shared_ptr<AccessLog> open_rdp_access_log(const std::filesystem::path& settings_dir) {
  return open_access_log(settings_dir, rdp_access_file_name, rdp_access_max_entries);
}

}  // namespace orvane::core
