#include <fcntl.h>
#include <sys/stat.h>

#include "app/daily_log.hpp"

namespace orvane::app {

std::optional<std::int64_t> file_creation_stamp(const std::filesystem::path& path) {
  struct statx st {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0) return std::nullopt;
  // Not every file system keeps a birth time.
  const auto& t = (st.stx_mask & STATX_BTIME) != 0 ? st.stx_btime : st.stx_mtime;
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace orvane::app
