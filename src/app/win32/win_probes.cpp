#include "app/win32/win_probes.hpp"

#include <windows.h>
#include <bluetoothapis.h>
#include <sddl.h>
#include <wtsapi32.h>

#include <array>
#include <cstddef>
#include <memory>
#include <vector>

#include "app/win32/message_boxes.hpp"
#include "core/storage/win32/win32_error.hpp"

namespace orvane::app {

namespace {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
using Handle = std::unique_ptr<void, HandleCloser>;

struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

struct WtsFreer {
  void operator()(void* memory) const { WTSFreeMemory(memory); }
};

struct ModuleFreer {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
using ModuleHandle = std::unique_ptr<std::remove_pointer_t<HMODULE>, ModuleFreer>;

constexpr wchar_t run_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

KeyHandle open_key(HKEY root, std::wstring_view subkey, REGSAM access) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, std::wstring(subkey).c_str(), 0, access, &key) != ERROR_SUCCESS) return nullptr;
  return KeyHandle(key);
}

// UTF-16 to UTF-8; none when the text holds a lone surrogate.
std::optional<std::string> to_utf8(std::wstring_view wide) {
  if (wide.empty()) return std::string{};
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return std::nullopt;
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      nullptr, nullptr);
  return out;
}

std::optional<std::wstring> read_text_value(HKEY key, const std::wstring& value) {
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(key, value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  if (!is_registry_text(type)) return std::nullopt;
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 1, L'\0');
  DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
  if (RegQueryValueExW(key, value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) !=
          ERROR_SUCCESS ||
      !is_registry_text(type)) {
    return std::nullopt;
  }
  buffer.resize(bytes / sizeof(wchar_t));
  // Up to the first NUL: the whole text, or the first string of a multi-string.
  std::wstring text(buffer.begin(), buffer.end());
  return text.substr(0, text.find(L'\0'));
}

// WTSINFOEXW and its level 1, which mingw-w64's wtsapi32.h lacks.
struct SessionInfoExLevel1 {
  ULONG session_id;
  INT session_state;
  LONG session_flags;
  WCHAR win_station_name[33];
  WCHAR user_name[21];
  WCHAR domain_name[18];
  LARGE_INTEGER logon_time, connect_time, disconnect_time, last_input_time, current_time;
  DWORD incoming_bytes, outgoing_bytes, incoming_frames, outgoing_frames, incoming_compressed, outgoing_compressed;
};
struct SessionInfoEx {
  DWORD level;
  SessionInfoExLevel1 level1;
};
static_assert(sizeof(SessionInfoEx) == session_info_ex_size);
static_assert(sizeof(BLUETOOTH_RADIO_INFO) == 520);
constexpr int wts_session_info_ex = 25;  // WTSSessionInfoEx

}  // namespace

std::optional<std::uint32_t> read_registry_dword(HKEY root, std::wstring_view subkey, std::wstring_view value) {
  KeyHandle key = open_key(root, subkey, KEY_READ);
  if (!key) return std::nullopt;
  DWORD type = 0;
  std::array<std::uint8_t, 8> data{};
  DWORD size = static_cast<DWORD>(data.size());
  if (RegQueryValueExW(key.get(), std::wstring(value).c_str(), nullptr, &type, data.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return registry_dword(type, std::span(data).first(size));
}

std::optional<std::uint32_t> read_hklm_dword(std::wstring_view subkey, std::wstring_view value) {
  return read_registry_dword(HKEY_LOCAL_MACHINE, subkey, value);
}

std::optional<std::string> read_registry_text(HKEY root, std::wstring_view subkey, std::wstring_view value) {
  KeyHandle key = open_key(root, subkey, KEY_READ);
  if (!key) return std::nullopt;
  auto text = read_text_value(key.get(), std::wstring(value));
  if (!text) return std::nullopt;
  return to_utf8(*text);
}

std::expected<std::filesystem::path, core::IoError> executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return std::unexpected(core::last_win32_error());
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    // Cut to fit: try again with twice the room, as far as a path can reach.
    if (buffer.size() >= 65536) return std::unexpected(core::win32_error(ERROR_INSUFFICIENT_BUFFER));
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring autostart_value_name() {
  std::wstring wide_name(std::string_view(autostart_name_variable).begin(),
                         std::string_view(autostart_name_variable).end());
  std::optional<std::string> value;
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed > 0) {
    std::wstring buffer(needed, L'\0');
    const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), buffer.data(), needed);
    if (length < needed) {
      buffer.resize(length);
      value = to_utf8(buffer);
      // A lone surrogate: not valid text, the default name holds.
      if (!value) return to_wide(default_autostart_name);
    }
  } else if (GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    value = std::string{};
  }
  if (value) return to_wide(autostart_value_name_from(*value));
  return to_wide(default_autostart_name);
}

bool autostart_enabled() {
  KeyHandle key = open_key(HKEY_CURRENT_USER, run_key, KEY_READ);
  return key && read_text_value(key.get(), autostart_value_name()).has_value();
}

std::expected<void, core::IoError> set_autostart(bool on) {
  HKEY raw = nullptr;
  const LSTATUS opened =
      RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr);
  if (opened != ERROR_SUCCESS) return std::unexpected(core::win32_error(static_cast<DWORD>(opened)));
  KeyHandle key(raw);
  const std::wstring name = autostart_value_name();
  if (!on) {
    const LSTATUS deleted = RegDeleteValueW(key.get(), name.c_str());
    if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND) {
      return std::unexpected(core::win32_error(static_cast<DWORD>(deleted)));
    }
    return {};
  }
  auto path = executable_path();
  if (!path) return std::unexpected(path.error());
  // Quoted, so a path with spaces cannot be read as another program plus arguments.
  const std::wstring data = L"\"" + path->wstring() + L"\"";
  const LSTATUS written = RegSetValueExW(key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  if (written != ERROR_SUCCESS) return std::unexpected(core::win32_error(static_cast<DWORD>(written)));
  return {};
}

bool apply_keep_awake(bool on) {
  return SetThreadExecutionState(on ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS) != 0;
}

std::optional<std::string> current_user_sid() {
  static const std::optional<std::string> sid = []() -> std::optional<std::string> {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return std::nullopt;
    Handle token(raw);
    alignas(8) std::array<std::uint8_t, 256> buffer{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size)) {
      return std::nullopt;
    }
    token.reset();
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(user->User.Sid, &text)) return std::nullopt;
    std::unique_ptr<void, LocalFreer> owned(text);
    return to_utf8(text);
  }();
  return sid;
}

std::int32_t local_utc_offset() {
  TIME_ZONE_INFORMATION zone{};
  const DWORD id = GetTimeZoneInformation(&zone);
  return utc_offset_from(id, zone.Bias, zone.StandardBias, zone.DaylightBias);
}

std::uint8_t console_session_state() {
  std::optional<std::uint32_t> own;
  DWORD session = 0;
  if (ProcessIdToSessionId(GetCurrentProcessId(), &session)) own = session;
  const DWORD console = WTSGetActiveConsoleSessionId();
  std::optional<SessionInfoReply> reply;
  if (own && console != no_console_session && *own == console) {
    LPWSTR buffer = nullptr;
    DWORD bytes = 0;
    if (WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, console, static_cast<WTS_INFO_CLASS>(wts_session_info_ex),
                                    &buffer, &bytes) &&
        buffer != nullptr) {
      std::unique_ptr<void, WtsFreer> owned(buffer);
      SessionInfoReply r{bytes, 0, 0};
      if (bytes >= sizeof(SessionInfoEx)) {
        const auto* info = reinterpret_cast<const SessionInfoEx*>(buffer);
        r.level = info->level;
        r.session_flags = info->level1.session_flags;
      }
      reply = r;
    }
  }
  return console_state_from(own, console, reply);
}

RestartSignOnState restart_sign_on_state() {
  const auto policy =
      read_hklm_dword(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System", L"DisableAutomaticRestartSignOn");
  std::optional<std::uint32_t> opt_out;
  if (auto sid = current_user_sid()) opt_out = read_hklm_dword(to_wide(std::string(user_arso_key) + "\\" + *sid), L"OptOut");
  return restart_sign_on_from(policy, opt_out);
}

std::uint32_t probe_rdp_availability() {
  RdpRegistryValues values;
  values.edition_id =
      read_registry_text(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"EditionID");
  values.deny_policy =
      read_hklm_dword(L"SOFTWARE\\Policies\\Microsoft\\Windows NT\\Terminal Services", L"fDenyTSConnections");
  values.deny_setting = read_hklm_dword(L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server", L"fDenyTSConnections");
  values.port_number =
      read_hklm_dword(L"SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\RDP-Tcp", L"PortNumber");
  return rdp_availability_word(values);
}

std::uint32_t WinRdpProbe::probe_rdp_availability() { return app::probe_rdp_availability(); }

bool running_under_wine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::optional<std::string> read_bluetooth_address() {
  // Wine's BluetoothFindFirstRadio is an unimplemented stub that ends the process.
  if (running_under_wine()) return std::nullopt;
  using FindFirstRadio = HBLUETOOTH_RADIO_FIND(WINAPI*)(const BLUETOOTH_FIND_RADIO_PARAMS*, HANDLE*);
  using FindRadioClose = BOOL(WINAPI*)(HBLUETOOTH_RADIO_FIND);
  using GetRadioInfo = DWORD(WINAPI*)(HANDLE, PBLUETOOTH_RADIO_INFO);
  // Loaded on demand: a PC without the Bluetooth stack still starts.
  ModuleHandle module(LoadLibraryExW(L"BluetoothApis.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!module) module.reset(LoadLibraryExW(L"bthprops.cpl", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!module) return std::nullopt;
  auto find_first = reinterpret_cast<FindFirstRadio>(
      reinterpret_cast<void*>(GetProcAddress(module.get(), "BluetoothFindFirstRadio")));
  auto find_close = reinterpret_cast<FindRadioClose>(
      reinterpret_cast<void*>(GetProcAddress(module.get(), "BluetoothFindRadioClose")));
  auto get_info =
      reinterpret_cast<GetRadioInfo>(reinterpret_cast<void*>(GetProcAddress(module.get(), "BluetoothGetRadioInfo")));
  if (!find_first || !find_close || !get_info) return std::nullopt;

  BLUETOOTH_FIND_RADIO_PARAMS params{};
  params.dwSize = sizeof(params);
  HANDLE radio_raw = nullptr;
  HBLUETOOTH_RADIO_FIND find = find_first(&params, &radio_raw);
  if (find == nullptr) return std::nullopt;
  Handle radio(radio_raw);
  BLUETOOTH_RADIO_INFO info{};
  info.dwSize = sizeof(info);
  const DWORD result = get_info(radio.get(), &info);
  radio.reset();
  find_close(find);
  if (result != ERROR_SUCCESS) return std::nullopt;
  return format_bt_address(info.address.ullLong);
}

}  // namespace orvane::app
