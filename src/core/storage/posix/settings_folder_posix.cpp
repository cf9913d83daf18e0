#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <string>

#include "core/storage/settings_folder.hpp"

namespace orvane::core {
namespace {

std::string octal(unsigned value) {
  char digits[16];
  auto end = std::to_chars(digits, digits + sizeof digits, value, 8).ptr;
  return std::string(digits, end);
}

}  // namespace

std::expected<void, IoError> check_settings_folder(const std::filesystem::path& folder) {
  const std::string name = path_text(folder);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    const std::error_code code(errno, std::system_category());
    if (code == std::errc::no_such_file_or_directory) return {};
    return std::unexpected(io_error(code, "cannot inspect the settings folder " + name + ": " + code.message()));
  }
  if (!S_ISDIR(st.st_mode)) {
    return std::unexpected(io_error(std::make_error_code(std::errc::not_a_directory),
                                    "the settings folder " + name + " is not a folder"));
  }
  if (st.st_uid != ::geteuid()) {
    return std::unexpected(io_error(std::make_error_code(std::errc::permission_denied),
                                    "the settings folder " + name + " belongs to another user (uid " +
                                        std::to_string(st.st_uid) + ", not " + std::to_string(::geteuid()) + ")"));
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return std::unexpected(io_error(std::make_error_code(std::errc::permission_denied),
                                    "the settings folder " + name + " can be changed by other users (mode " +
                                        octal(st.st_mode & 07777) + "); make it yours alone: chmod go-w " + name));
  }
  return {};
}

}  // namespace orvane::core
