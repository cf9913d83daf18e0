#pragma once
// The steps of the desktop program's start that need no Windows: where the settings live, the
// log file, the start line, the second start's signalling and bringing autostart and keep-awake
// in line with the stored settings. win32/win_main.cpp runs them in their order.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/daily_log.hpp"
#include "core/identity/identity_store.hpp"

namespace orvane::app {

// The target of the program's own log lines.
inline constexpr std::string_view log_target = "orvane_pc";

// The roaming application-data folder + "dastrel\Orvane PC\config"; without one, the temporary
// folder + "Orvane PC".
std::filesystem::path settings_folder_from(const std::optional<std::filesystem::path>& roaming_app_data,
                                           const std::filesystem::path& temp_folder);

// The path as UTF-8 for messages and log lines; on Windows an unpaired surrogate shows as U+FFFD.
std::string path_text(const std::filesystem::path& path);

// UTF-16 to UTF-8, each unpaired surrogate as U+FFFD.
std::string utf8_from_utf16(std::u16string_view text);

// Opens today's file under "logs" in the settings folder and sends the log there; none (and no
// message) when it can't be opened.
std::shared_ptr<DailyLogSink> install_daily_log(const std::filesystem::path& settings_folder);

// "Orvane PC 시작, 설정 폴더 {}"
std::string start_line(const std::filesystem::path& settings_folder);

// The second start: up to `tries` times `signal`, `pause` apart (also after the last failure);
// true as soon as one succeeded.
bool signal_running_instance_with_retries(const std::function<bool()>& signal, int tries,
                                          std::chrono::milliseconds pause,
                                          const std::function<void(std::chrono::milliseconds)>& sleep);

// What the settings sync needs of the system.
struct SettingsSyncOps {
  std::function<bool()> autostart_enabled;
  std::function<std::expected<void, std::string>(bool on)> set_autostart;
  std::function<bool(bool on)> apply_keep_awake;
};

// Under the store's lock: the sign-in autostart value follows launchAtLogin (WARN "자동 실행
// 설정 실패: {}" when it can't), and allowRemote on keeps the PC awake (WARN "절전 막기 설정
// 실패" when that fails); allowRemote off calls nothing.
void sync_settings(const core::IdentityStore& store, const SettingsSyncOps& ops);

// "블루투스 주소: None" or "블루투스 주소: Some(\"…\")"
std::string bt_address_line(const std::optional<std::string>& address);

}  // namespace orvane::app
