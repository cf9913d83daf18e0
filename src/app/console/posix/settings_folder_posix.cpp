// The console host's hold on its settings folder: the home folder from the user database, a
// folder that is the user's alone, and the lock that keeps a second host out of it.
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

#include "app/console/console_host.hpp"
#include "core/storage/settings_folder.hpp"

namespace orvane::app::console {
namespace fs = std::filesystem;

namespace {

std::string error_text(int error) { return std::generic_category().message(error); }

}  // namespace

std::optional<std::string> user_database_home() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 4096);
  for (;;) {
    passwd entry{};
    passwd* found = nullptr;
    const int rc = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
}

std::expected<void, std::string> prepare_settings_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) {
    if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
    if (ec) return std::unexpected("설정 폴더를 만들 수 없습니다: " + folder.string() + ": " + ec.message());
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
      return std::unexpected("설정 폴더를 만들 수 없습니다: " + folder.string() + ": " + error_text(errno));
    }
  }
  if (auto checked = core::check_settings_folder(folder); !checked) return std::unexpected(checked.error().message);
  return {};
}

SettingsLock::~SettingsLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<SettingsLock, SettingsLockError> lock_settings_folder(const fs::path& folder) {
  const fs::path path = folder / settings_lock_file;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return std::unexpected(
        SettingsLockError{false, "설정 폴더의 잠금 파일을 열 수 없습니다: " + path.string() + ": " + error_text(errno)});
  }
  SettingsLock lock(fd);
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno == EWOULDBLOCK) {
      return std::unexpected(
          SettingsLockError{true, "다른 Orvane PC가 이 설정 폴더에서 이미 실행 중입니다: " + folder.string()});
    }
    return std::unexpected(
        SettingsLockError{false, "설정 폴더를 잠글 수 없습니다: " + path.string() + ": " + error_text(errno)});
  }
  return lock;
}

}  // namespace orvane::app::console
