#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "core/storage/file_ops.hpp"
#include "core/storage/posix/fd.hpp"

namespace orvane::core::file_ops {
namespace {

IoError errno_error() { return io_error(std::error_code(errno, std::system_category())); }

using posix::Fd;

int open_retrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// O_EXCL refuses an existing name, a symbolic link included, so nothing is ever written through a
// link or into a file that another name (a hard link) shares.
int create_new(const std::filesystem::path& path) {
  return open_retrying(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

}  // namespace

std::expected<void, IoError> write_new_synced(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  int raw = create_new(path);
  if (raw < 0 && errno == EEXIST) {
    // unlink removes a link itself, never its target; a folder stays and fails the retry.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(errno_error());
    raw = create_new(path);
  }
  Fd fd(raw);
  if (!fd.valid()) return std::unexpected(errno_error());
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error());
    }
    if (n == 0) return std::unexpected(io_error(std::make_error_code(std::errc::io_error), "short write"));
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd.get()) != 0) return std::unexpected(errno_error());
  if (fd.close() != 0) return std::unexpected(errno_error());
  return {};
}

std::expected<void, IoError> rename_synced(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(errno_error());
  // Makes the new directory entry durable. The rename has already taken effect, so a failure
  // here (some file systems refuse fsync on folders) is not reported as a failed write.
  std::filesystem::path folder = to.parent_path();
  if (folder.empty()) folder = ".";
  Fd dir(open_retrying(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.valid()) ::fsync(dir.get());
  return {};
}

std::expected<std::optional<ByteVector>, IoError> read_all(const std::filesystem::path& path) {
  // O_NONBLOCK: a FIFO in the file's place must not hang the start; it changes nothing for
  // plain files.
  Fd fd(open_retrying(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::nullopt;
    return std::unexpected(errno_error());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errno_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(io_error(std::make_error_code(std::errc::is_a_directory)));
  if (!S_ISREG(st.st_mode)) {
    return std::unexpected(io_error(std::make_error_code(std::errc::invalid_argument), "not a plain file"));
  }
  ByteVector out;
  std::uint8_t buf[8192];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno_error());
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return out;
}

void remove_quietly(const std::filesystem::path& path) { ::unlink(path.c_str()); }

}  // namespace orvane::core::file_ops
