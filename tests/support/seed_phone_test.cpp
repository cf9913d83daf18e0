// Seeded phones are what the identity store loads from "devices.json".

#include "support/seed_phone.hpp"

#include <gtest/gtest.h>

#include "core/identity/identity_store.hpp"
#include "core/identity/devices.hpp"
#include "support/temp_folder.hpp"

namespace {

TEST(SeedPhone, TheStoreFindsEachSeededPhoneByItsToken) {
  orvane::test::TempFolder temp;
  orvane::test::use_protection_key_in(temp.path() / "user-key");
  const auto folder = temp.path() / "config";
  const auto first = orvane::test::seed_phone(folder, "phone-1");
  const auto second = orvane::test::seed_phone(folder, "phone-2", orvane::proto::Bytes32{1, 2, 3});
  EXPECT_EQ(second.token_text(), orvane::proto::encode_b64url(orvane::proto::Bytes32{1, 2, 3}));

  auto store = orvane::core::load_or_create(folder);
  ASSERT_TRUE(store) << store.error().message;
  auto lock = (*store)->lock();
  EXPECT_EQ(orvane::core::list_devices(**store).size(), 2u);
  EXPECT_TRUE(orvane::core::find_device(**store, "phone-1", first.token));
  EXPECT_TRUE(orvane::core::find_device(**store, "phone-2", second.token));
  EXPECT_FALSE(orvane::core::find_device(**store, "phone-1", second.token));
  orvane::test::unset_env(orvane::test::protection_key_variable);
}

}  // namespace
