#include "core/storage/settings_folder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "support/temp_folder.hpp"

namespace orvane::core {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class SettingsFolderTest : public ::testing::Test {
 protected:
  fs::path make(const char* name, mode_t mode) {
    const fs::path folder = temp_.path() / name;
    fs::create_directory(folder);
    ::chmod(folder.c_str(), mode);  // chmod: the umask does not apply
    return folder;
  }

  test::TempFolder temp_;
};

TEST_F(SettingsFolderTest, AFolderOnlyItsOwnerCanChangePasses) {
  for (mode_t mode : {0700, 0755, 0750, 0500}) {
    EXPECT_TRUE(check_settings_folder(make(("own-" + std::to_string(mode)).c_str(), mode))) << std::oct << mode;
  }
  // The loader makes a missing folder itself.
  EXPECT_TRUE(check_settings_folder(temp_.path() / "not-yet" / "config"));
}

TEST_F(SettingsFolderTest, AFolderOthersCanChangeIsRefused) {
  for (mode_t mode : {0770, 0720, 0707, 0702, 0777, 01777}) {
    const fs::path folder = make(("shared-" + std::to_string(mode)).c_str(), mode);
    auto refused = check_settings_folder(folder);
    ASSERT_FALSE(refused) << std::oct << mode;
    EXPECT_THAT(refused.error().message, HasSubstr(path_text(folder)));
    EXPECT_THAT(refused.error().message, HasSubstr("chmod go-w"));
  }
}

TEST_F(SettingsFolderTest, AFolderOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a folder away";
  const fs::path folder = make("theirs", 0700);
  ASSERT_EQ(::chown(folder.c_str(), 4242, 4242), 0);
  auto refused = check_settings_folder(folder);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr("another user"));
  EXPECT_THAT(refused.error().message, HasSubstr(path_text(folder)));
}

TEST_F(SettingsFolderTest, APathThatIsNoFolderIsRefused) {
  const fs::path file = temp_.path() / "a-file";
  test::write_text(file, "x");
  auto refused = check_settings_folder(file);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, HasSubstr("not a folder"));
  // Below a file there can be no folder either.
  EXPECT_FALSE(check_settings_folder(file / "config"));
}

}  // namespace
}  // namespace orvane::core
