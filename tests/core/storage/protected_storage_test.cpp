#include "core/storage/protected_storage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <iostream>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "support/identity_fixture.hpp"

namespace orvane::core {
namespace {

namespace identity = orvane::test::identity;
using identity::bytes_of;
using identity::read_text;
using identity::text_of;
using identity::write_text;
namespace fs = std::filesystem;

class ProtectedStorageTest : public identity::IdentityFolderTest {
 protected:
  void SetUp() override {
    IdentityFolderTest::SetUp();
    fs::create_directories(folder());
  }
};

TEST(TempPath, ReplacesTheLastExtension) {
  struct Case {
    const char* target;
    const char* temp;
  };
  const Case cases[] = {
      {"dir/identity.json", "dir/identity.tmp"},   {"dir/key.protected", "dir/key.tmp"},
      {"dir/cert.der", "dir/cert.tmp"},            {"dir/rdp-access.json", "dir/rdp-access.tmp"},
      {"dir/archive.tar.gz", "dir/archive.tar.tmp"}, {"dir/noext", "dir/noext.tmp"},
      {"a.b/name", "a.b/name.tmp"},
  };
  for (const Case& c : cases) EXPECT_EQ(temp_path_for(c.target), fs::path(c.temp)) << c.target;
}

TEST_F(ProtectedStorageTest, WriteAtomicCreatesReplacesAndLeavesNoTemporaryFile) {
  const fs::path target = file("devices.json");
  ASSERT_TRUE(write_atomic(target, bytes_of("first")));
  EXPECT_EQ(read_text(target), "first");
  ASSERT_TRUE(write_atomic(target, bytes_of("second, longer")));
  EXPECT_EQ(read_text(target), "second, longer");
  ASSERT_TRUE(write_atomic(target, bytes_of("3")));
  EXPECT_EQ(read_text(target), "3");  // truncated, not overlaid
  ASSERT_TRUE(write_atomic(target, {}));
  EXPECT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_FALSE(fs::exists(file("devices.tmp")));
}

TEST_F(ProtectedStorageTest, LeftoverTemporaryFileIsOverwrittenAndConsumed) {
  write_text(file("settings.tmp"), "an interrupted earlier write that was much longer");
  ASSERT_TRUE(write_atomic(file("settings.json"), bytes_of("{}")));
  EXPECT_EQ(read_text(file("settings.json")), "{}");
  EXPECT_FALSE(fs::exists(file("settings.tmp")));
}

TEST_F(ProtectedStorageTest, FailedWriteKeepsTheOldContent) {
  const fs::path target = file("devices.json");
  write_text(target, "old");
  // Create step fails: the temporary name is taken by a folder.
  block_writes_to("devices.json");
  auto failed = write_atomic(target, bytes_of("new"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().code);
  EXPECT_FALSE(failed.error().message.empty());
  EXPECT_EQ(read_text(target), "old");
  unblock_writes_to("devices.json");

  // The folder that took the temporary name is left alone.
  EXPECT_FALSE(fs::exists(temp_path_for(target)));

  // Rename step fails: the target is a folder with content. The temporary file goes with it.
  const fs::path folder_target = file("busy.json");
  fs::create_directories(folder_target / "inside");
  auto not_renamed = write_atomic(folder_target, bytes_of("new"));
  ASSERT_FALSE(not_renamed);
  EXPECT_NE(not_renamed.error().message.find(path_text(folder_target)), std::string::npos)
      << not_renamed.error().message;
  EXPECT_TRUE(fs::is_directory(folder_target / "inside"));
  EXPECT_FALSE(fs::exists(file("busy.tmp")));
}

TEST_F(ProtectedStorageTest, CreateStepFailureNamesTheTemporaryFileAndLeavesItsFolder) {
  block_writes_to("settings.json");
  auto failed = write_atomic(file("settings.json"), bytes_of("{}"));
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message.find(path_text(file("settings.tmp"))), std::string::npos)
      << failed.error().message;
  EXPECT_TRUE(fs::is_directory(file("settings.tmp")));
  EXPECT_FALSE(fs::exists(file("settings.json")));
}

// Another user who could place a link under the temporary name would otherwise have the program
// overwrite a file of theirs choosing. The write goes on into a new file of its own.
TEST_F(ProtectedStorageTest, ALinkUnderTheTemporaryNameIsNeverWrittenThrough) {
  const fs::path victim = root_ / "victim.txt";
  const fs::path absent_victim = root_ / "absent" / "created-through-link.txt";
  fs::create_directories(absent_victim.parent_path());
  struct Case {
    const char* what;
    std::function<void(const fs::path& tmp, std::error_code&)> make;
  };
  const Case cases[] = {
      {"symbolic link to a file",
       [&](const fs::path& tmp, std::error_code& ec) { fs::create_symlink(victim, tmp, ec); }},
      {"dangling symbolic link",
       [&](const fs::path& tmp, std::error_code& ec) { fs::create_symlink(absent_victim, tmp, ec); }},
      {"hard link", [&](const fs::path& tmp, std::error_code& ec) { fs::create_hard_link(victim, tmp, ec); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(victim, "victim's own content");
    const fs::path target = file("devices.json");
    write_text(target, "old");
    std::error_code ec;
    c.make(temp_path_for(target), ec);
    if (ec) {
      // Windows without the privilege to make links, or a file system without them.
      std::cout << "skipped (" << c.what << "): " << ec.message() << "\n";
      continue;
    }
    auto written = write_atomic(target, bytes_of("new"));
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(read_text(target), "new");
    EXPECT_EQ(read_text(victim), "victim's own content");
    EXPECT_FALSE(fs::exists(absent_victim));
    EXPECT_FALSE(fs::exists(fs::symlink_status(temp_path_for(target))));
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
  }
}

TEST_F(ProtectedStorageTest, ReadingTellsAMissingFileFromOneThatCannotBeRead) {
  // Some text when the file reads, none when it is missing, "error" when it cannot be read.
  const auto read = [](const fs::path& path) -> std::optional<std::string> {
    auto text = read_text_file(path);
    if (!text) return "error";
    return *text;
  };
  EXPECT_EQ(read(file("nothing.json")), std::nullopt);
  auto bytes = read_state_file(file("nothing.json"));
  ASSERT_TRUE(bytes);
  EXPECT_FALSE(*bytes);

  write_text(file("empty.json"), "");
  EXPECT_EQ(read(file("empty.json")), "");
  write_text(file("plain.json"), "[1]");
  EXPECT_EQ(read(file("plain.json")), "[1]");

  // A folder in the file's place: open succeeds on Linux, read does not.
  fs::create_directories(file("devices.json") / "inside");
  auto folder_read = read_state_file(file("devices.json"));
  ASSERT_FALSE(folder_read);
  EXPECT_TRUE(folder_read.error().code);
  EXPECT_NE(folder_read.error().message.find(path_text(file("devices.json"))), std::string::npos)
      << folder_read.error().message;
  EXPECT_FALSE(read_text_file(file("devices.json")));
  EXPECT_FALSE(read_file(file("devices.json")));

#ifndef _WIN32
  // A FIFO must not hang the start.
  ASSERT_EQ(::mkfifo(file("settings.json").c_str(), 0600), 0);
  EXPECT_FALSE(read_state_file(file("settings.json")));
  if (::geteuid() != 0) {
    write_text(file("cert.der"), "x");
    ::chmod(file("cert.der").c_str(), 0);
    auto denied = read_state_file(file("cert.der"));
    ASSERT_FALSE(denied);
    EXPECT_EQ(denied.error().code, std::error_code(EACCES, std::system_category()));
  }
#endif
}

#ifndef _WIN32
TEST_F(ProtectedStorageTest, WriteIntoReadOnlyFolderFailsWithOldContentIntact) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
  const fs::path target = file("settings.json");
  write_text(target, "old");
  fs::permissions(folder(), fs::perms::owner_read | fs::perms::owner_exec);
  auto failed = write_atomic(target, bytes_of("new"));
  fs::permissions(folder(), fs::perms::owner_all);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, std::error_code(EACCES, std::system_category()));
  EXPECT_EQ(read_text(target), "old");
}
#endif

TEST_F(ProtectedStorageTest, ReadFileReportsMissingFile) {
  auto missing = read_file(file("nothing.json"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().code);
  EXPECT_NE(missing.error().message.find(path_text(file("nothing.json"))), std::string::npos);
  EXPECT_FALSE(read_protected(file("nothing.protected")));
}

TEST_F(ProtectedStorageTest, ProtectedRoundTripNeverStoresTheClearText) {
  const std::string secret = "{\"key\":\"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8\"}";
  ASSERT_TRUE(write_protected(file("relay.protected"), bytes_of(secret)));
  const std::string stored = read_text(file("relay.protected"));
  EXPECT_EQ(stored.find("AAECAwQFBgcICQoLDA0ODx"), std::string::npos);
  auto plain = read_protected(file("relay.protected"));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_EQ(text_of(*plain), secret);

  // Each protection uses a fresh nonce; empty input works too.
  auto a = dpapi_protect(bytes_of(secret));
  auto b = dpapi_protect(bytes_of(secret));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  auto empty = dpapi_protect({});
  ASSERT_TRUE(empty);
  auto back = dpapi_unprotect(*empty);
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

TEST_F(ProtectedStorageTest, DamagedBlobsFailToUnprotect) {
  auto blob = dpapi_protect(bytes_of("private key bytes"));
  ASSERT_TRUE(blob);
#ifdef _WIN32
  // DPAPI leaves some header fields of its blob unchecked; its data and signature are checked.
  const std::size_t first_checked = blob->size() - 40;
#else
  const std::size_t first_checked = 0;  // every byte of our own blob is authenticated
#endif
  for (std::size_t i = first_checked; i < blob->size(); ++i) {
    ByteVector flipped = *blob;
    flipped[i] ^= 0x01;
    EXPECT_FALSE(dpapi_unprotect(flipped)) << "byte " << i;
  }
  for (std::size_t len : {std::size_t{0}, std::size_t{1}, blob->size() / 2, blob->size() - 1}) {
    ByteVector cut(blob->begin(), blob->begin() + static_cast<std::ptrdiff_t>(len));
    auto failed = dpapi_unprotect(cut);
    ASSERT_FALSE(failed) << "length " << len;
    EXPECT_TRUE(failed.error().code);
  }
#ifndef _WIN32
  // DPAPI reads its blob by its own length fields; our blob ends with its tag.
  ByteVector longer = *blob;
  longer.push_back(0);
  EXPECT_FALSE(dpapi_unprotect(longer));
#endif

  identity::write_text(file("key.protected"), std::string(blob->begin(), blob->begin() + 10));
  EXPECT_FALSE(read_protected(file("key.protected")));
}

#ifndef _WIN32
TEST_F(ProtectedStorageTest, BlobOfAnotherUserFails) {
  auto blob = dpapi_protect(bytes_of("mine"));
  ASSERT_TRUE(blob);
  become_other_user();
  ASSERT_TRUE(dpapi_protect(bytes_of("make the other key")));
  auto failed = dpapi_unprotect(*blob);
  ASSERT_FALSE(failed);
  EXPECT_FALSE(failed.error().message.empty());
}

TEST_F(ProtectedStorageTest, KeyFileIsMadeOnFirstUseForTheOwnerOnly) {
  EXPECT_FALSE(fs::exists(key_file_));
  // Unprotecting alone does not make a key.
  EXPECT_FALSE(dpapi_unprotect(ByteVector(40, 0)));
  EXPECT_FALSE(fs::exists(key_file_));

  ASSERT_TRUE(dpapi_protect(bytes_of("x")));
  struct stat st {};
  ASSERT_EQ(::stat(key_file_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key_file_.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // The same key serves later calls.
  const std::string key_before = read_text(key_file_);
  ASSERT_TRUE(dpapi_protect(bytes_of("y")));
  EXPECT_EQ(read_text(key_file_), key_before);
}

TEST_F(ProtectedStorageTest, KeyFileOthersCanReadIsRefused) {
  auto blob = dpapi_protect(bytes_of("x"));
  ASSERT_TRUE(blob);
  ::chmod(key_file_.c_str(), 0644);
  EXPECT_FALSE(dpapi_unprotect(*blob));
  EXPECT_FALSE(dpapi_protect(bytes_of("x")));
  ::chmod(key_file_.c_str(), 0600);
  EXPECT_TRUE(dpapi_unprotect(*blob));

  // A damaged key file (wrong length) is refused, not replaced.
  write_text(key_file_, "short");
  ::chmod(key_file_.c_str(), 0600);
  EXPECT_FALSE(dpapi_protect(bytes_of("x")));
  EXPECT_EQ(read_text(key_file_), "short");
}

TEST_F(ProtectedStorageTest, ProtectFailureLeavesTheDiskUntouched) {
  write_text(file("key.protected"), "old blob");
  // The key cannot be made: its folder would have to live below a regular file.
  write_text(root_ / "plain-file", "x");
  identity::set_env("ORVANE_DPAPI_KEY_FILE", (root_ / "plain-file" / "sub" / "dpapi.key").string());
  EXPECT_FALSE(write_protected(file("key.protected"), bytes_of("new key")));
  EXPECT_EQ(read_text(file("key.protected")), "old blob");
  EXPECT_FALSE(fs::exists(file("key.tmp")));
}
#endif

}  // namespace
}  // namespace orvane::core
