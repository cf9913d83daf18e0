#include "app/startup.hpp"


#include "core/identity/settings.hpp"
#include "core/log/log.hpp"
#include "proto/utf8.hpp"

namespace orvane::app {

namespace fs = std::filesystem;

fs::path settings_folder_from(const std::optional<fs::path>& roaming_app_data, const fs::path& temp_folder) {
  if (roaming_app_data) return *roaming_app_data / "dastrel" / "Orvane PC" / "config";
  return temp_folder / "Orvane PC";
}

std::string utf8_from_utf16(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      proto::append_utf8(
          out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      proto::append_utf8(out, 0xFFFD);
    } else {
      proto::append_utf8(out, unit);
    }
  }
  return out;
}

std::string path_text(const fs::path& path) {
#ifdef _WIN32
  const auto& native = path.native();
  return utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(native.data()), native.size()));
#else
  return path.native();
#endif
}

std::shared_ptr<DailyLogSink> install_daily_log(const fs::path& settings_folder) {
  auto sink = open_daily_log({.folder = settings_folder / "logs", .clock = {}});
  if (!sink) return nullptr;
  core::log::add_sink(*sink);
  return std::move(*sink);
}

std::string start_line(const fs::path& settings_folder) {
  return "Orvane PC 시작, 설정 폴더 " + path_text(settings_folder);
}

bool signal_running_instance_with_retries(const std::function<bool()>& signal, int tries,
                                          std::chrono::milliseconds pause,
                                          const std::function<void(std::chrono::milliseconds)>& sleep) {
  for (int i = 0; i < tries; ++i) {
    if (signal()) return true;
    sleep(pause);
  }
  return false;
}

void sync_settings(const core::IdentityStore& store, const SettingsSyncOps& ops) {
  auto lock = store.lock();
  const auto settings = core::read_settings(store);
  if (settings.launch_at_login != ops.autostart_enabled()) {
    if (auto set = ops.set_autostart(settings.launch_at_login); !set) {
      core::log::warn(log_target, "자동 실행 설정 실패: " + set.error());
    }
  }
  if (core::read_settings(store).allow_remote && !ops.apply_keep_awake(true)) {
    core::log::warn(log_target, "절전 막기 설정 실패");
  }
}

std::string bt_address_line(const std::optional<std::string>& address) {
  return "블루투스 주소: " + (address ? "Some(\"" + *address + "\")" : std::string("None"));
}

}  // namespace orvane::app
