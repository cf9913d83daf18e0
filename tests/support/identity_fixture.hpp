#pragma once
// A unique temporary settings folder per test, with its own protection key on non-Windows hosts,
// and small file helpers.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "core/identity/identity_store.hpp"
#include "core/log/log.hpp"
#include "proto/codes.hpp"
#include "support/temp_folder.hpp"

namespace orvane::test::identity {

namespace fs = std::filesystem;

// The shared helpers, under the names the identity tests use.
using orvane::test::read_text;
using orvane::test::set_env;
using orvane::test::unset_env;
using orvane::test::write_text;

inline std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline std::string text_of(const core::ByteVector& b) { return std::string(b.begin(), b.end()); }

inline const char kNewCertWarning[] =
    "TLS 인증서가 없거나 손상되어 새로 만듭니다. 이미 짝 맺은 폰은 다시 짝 맺어야 합니다.";
inline const char kKeyUnprotectWarning[] = "PC 개인 키를 풀 수 없습니다: ";
inline const char kDevicesBrokenWarning[] = "devices.json이 손상되어 devices.json.broken으로 옮깁니다.";
inline const char kRelayUnprotectWarning[] = "중계 열쇠를 풀 수 없습니다: ";
inline const char kRelaySaveError[] = "중계 열쇠를 새로 저장하지 못했습니다(다시 시작하면 옛 열쇠로 돌아갑니다): ";

class IdentityFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace();
    root_ = temp_->path();
    folder_ = root_ / "config";
    key_file_ = orvane::test::use_protection_key_in(root_ / "user-key");
  }

  void TearDown() override {
    temp_.reset();
    orvane::test::unset_env(orvane::test::protection_key_variable);
  }

  const fs::path& folder() const { return folder_; }
  fs::path file(const char* name) const { return folder_ / name; }

  // Switches the data protection to another user's key (a fresh key file).
  void become_other_user() {
    key_file_ = orvane::test::use_protection_key_in(root_ / ("other-" + proto::encode_b64url(proto::random_16())));
  }

  // A blob the current user cannot unprotect: made under another user's key (on Windows, where
  // the test cannot switch users, a blob altered after protection stands in for it).
  core::ByteVector foreign_blob(std::span<const std::uint8_t> plain) {
#ifdef _WIN32
    auto blob = core::dpapi_protect(plain);
    EXPECT_TRUE(blob.has_value());
    if (!blob) return {};
    (*blob)[blob->size() - 8] ^= 0x5A;
    return *blob;
#else
    const fs::path own = key_file_;
    become_other_user();
    auto blob = core::dpapi_protect(plain);
    key_file_ = own;
    orvane::test::use_protection_key_file(key_file_);
    EXPECT_TRUE(blob.has_value());
    return blob ? *blob : core::ByteVector{};
#endif
  }

  // Makes the next write_atomic of `target` fail at its first step: its temporary path is taken
  // by a folder (works for every user, root included).
  void block_writes_to(const char* name) { fs::create_directories(core::temp_path_for(file(name))); }
  void unblock_writes_to(const char* name) { fs::remove_all(core::temp_path_for(file(name))); }

  std::shared_ptr<core::IdentityStore> load() {
    auto store = core::load_or_create(folder_);
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().message);
    return store ? *store : nullptr;
  }

  // Every file of the folder with its content.
  std::map<std::string, std::string> snapshot() const {
    std::map<std::string, std::string> out;
    for (auto& entry : fs::directory_iterator(folder_)) {
      out[entry.path().filename().string()] = entry.is_regular_file() ? read_text(entry.path()) : "<folder>";
    }
    return out;
  }

  // Dates every file back, so that any rewrite shows in its modification time. Folders are left
  // alone (Wine cannot set their times).
  void age_files() const {
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24 * 30);
    for (auto& entry : fs::directory_iterator(folder_)) {
      if (entry.is_regular_file()) fs::last_write_time(entry.path(), old);
    }
  }

  std::map<std::string, fs::file_time_type> times() const {
    std::map<std::string, fs::file_time_type> out;
    for (auto& entry : fs::directory_iterator(folder_)) out[entry.path().filename().string()] = entry.last_write_time();
    return out;
  }

  std::optional<orvane::test::TempFolder> temp_;
  fs::path root_;
  fs::path folder_;
  fs::path key_file_;
};

}  // namespace orvane::test::identity
