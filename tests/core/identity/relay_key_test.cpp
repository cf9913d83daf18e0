#include "core/identity/relay_key.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "support/identity_fixture.hpp"

namespace orvane::core {
namespace {

namespace identity = orvane::test::identity;
namespace asio = boost::asio;
namespace fs = std::filesystem;
using log::Capture;
using log::Level;
using identity::read_text;
using identity::write_text;

constexpr char kTarget[] = "orvane_core::identity";

proto::Bytes32 key_of(std::uint8_t seed) {
  proto::Bytes32 k{};
  k.fill(seed);
  return k;
}

TEST(RelayFile, CompactFormAndReadingRules) {
  const proto::Bytes32 key = key_of(0x5A);
  const std::string b64 = proto::encode_b64url(key);
  EXPECT_EQ(format_relay_file(key), "{\"key\":\"" + b64 + "\"}");
  struct Case {
    std::string text;
    std::optional<proto::Bytes32> expected;
  };
  const Case cases[] = {
      {format_relay_file(key), key},
      {"{ \"other\": 1, \"key\" : \"" + b64 + "\" }", key},
      {"{\"other\":{\"a\":1,\"a\":2},\"other\":" + std::string(40, '[') + std::string(40, ']') + ",\"key\":\"" +
           b64 + "\"}",
       key},
      {"{}", std::nullopt},
      {"{\"key\":null}", std::nullopt},
      {"{\"key\":\"" + proto::encode_b64url(std::array<std::uint8_t, 16>{}) + "\"}", std::nullopt},
      {"{\"key\":\"" + b64 + "=\"}", std::nullopt},
      {"{\"key\":\"" + b64 + "\",\"key\":\"" + b64 + "\"}", std::nullopt},
      {"[\"" + b64 + "\"]", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_relay_file(c.text), c.expected) << c.text;
}

class RelayKeyTest : public identity::IdentityFolderTest {
 protected:
  void SetUp() override {
    IdentityFolderTest::SetUp();
    fs::create_directories(folder());
  }

  void allow_remote_in_file() { write_text(file("settings.json"), "{\"allowRemote\":true}"); }

  std::optional<proto::Bytes32> key_on_disk() {
    auto plain = read_protected(file("relay.protected"));
    if (!plain) return std::nullopt;
    return parse_relay_file(identity::text_of(*plain));
  }
};

TEST_F(RelayKeyTest, WithoutRelayFilesAKeyIsMadeOnlyForOutsideAccess) {
  for (bool allow_remote : {false, true}) {
    fs::remove_all(folder());
    fs::create_directories(folder());
    if (allow_remote) allow_remote_in_file();
    auto store = load();
    ASSERT_TRUE(store);
    auto rx = store->subscribe_relay_key();
    if (!allow_remote) {
      EXPECT_FALSE(store->relay_key);
      EXPECT_EQ(rx.current(), RelayKeyState{});
      EXPECT_FALSE(fs::exists(file("relay.protected")));
    } else {
      ASSERT_TRUE(store->relay_key);
      EXPECT_EQ(key_on_disk(), store->relay_key);
      // The first published state already carries the key.
      EXPECT_EQ(rx.current(), RelayKeyState{store->relay_key});
      EXPECT_EQ(rx.version(), 1u);
    }
  }
}

TEST_F(RelayKeyTest, LegacyFileIsMigratedByteForByte) {
  // Not the compact form: the migration must keep the bytes as read.
  const std::string legacy = "{ \"key\": \"" + proto::encode_b64url(key_of(3)) + "\" }\n";
  write_text(file("relay.json"), legacy);
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->relay_key, key_of(3));
  EXPECT_FALSE(fs::exists(file("relay.json")));
  auto plain = read_protected(file("relay.protected"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(identity::text_of(*plain), legacy);
  // allowRemote is off: the key exists but the published state is empty.
  EXPECT_EQ(store->subscribe_relay_key().current(), RelayKeyState{});
}

TEST_F(RelayKeyTest, LegacyFileStaysWhenTheMigrationFails) {
  write_text(file("relay.json"), format_relay_file(key_of(3)));
  block_writes_to("relay.protected");
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->relay_key, key_of(3));
  EXPECT_TRUE(fs::exists(file("relay.json")));
}

TEST_F(RelayKeyTest, LegacyFileWithAShortKey) {
  const std::string legacy = "{\"key\":\"" + proto::encode_b64url(std::array<std::uint8_t, 16>{}) + "\"}";
  for (bool allow_remote : {false, true}) {
    fs::remove(file("relay.protected"));
    write_text(file("relay.json"), legacy);
    if (allow_remote) allow_remote_in_file();
    auto store = load();
    ASSERT_TRUE(store);
    if (!allow_remote) {
      EXPECT_FALSE(store->relay_key);
      EXPECT_EQ(read_text(file("relay.json")), legacy);
      EXPECT_FALSE(fs::exists(file("relay.protected")));
    } else {
      // The loader makes a new key, stores it and drops the unusable clear-text file.
      ASSERT_TRUE(store->relay_key);
      EXPECT_EQ(key_on_disk(), store->relay_key);
      EXPECT_FALSE(fs::exists(file("relay.json")));
      EXPECT_EQ(store->subscribe_relay_key().current(), RelayKeyState{store->relay_key});
    }
  }
}

TEST_F(RelayKeyTest, ReadableProtectedFileWinsAndTheClearTextCopyGoes) {
  ASSERT_TRUE(write_protected(file("relay.protected"), identity::bytes_of(format_relay_file(key_of(1)))));
  write_text(file("relay.json"), format_relay_file(key_of(2)));
  allow_remote_in_file();
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->relay_key, key_of(1));
  EXPECT_FALSE(fs::exists(file("relay.json")));
  EXPECT_EQ(store->subscribe_relay_key().current(), RelayKeyState{key_of(1)});
}

TEST_F(RelayKeyTest, UnusableProtectedFile) {
  struct Case {
    const char* what;
    bool other_user;     // protected by someone else: WARN with the error
    std::string plain;   // what the protected file holds otherwise
  };
  const Case cases[] = {
      {"other user", true, format_relay_file(key_of(1))},
      {"not a record", false, "hello"},
      {"short key", false, "{\"key\":\"" + proto::encode_b64url(std::array<std::uint8_t, 16>{}) + "\"}"},
  };
  for (const Case& c : cases) {
    for (bool allow_remote : {false, true}) {
      fs::remove_all(folder());
      fs::create_directories(folder());
      if (c.other_user) {
        const ByteVector blob = foreign_blob(identity::bytes_of(c.plain));
        write_text(file("relay.protected"), std::string(blob.begin(), blob.end()));
      } else {
        ASSERT_TRUE(write_protected(file("relay.protected"), identity::bytes_of(c.plain)));
      }
      write_text(file("relay.json"), format_relay_file(key_of(2)));  // ignored: a protected file exists
      if (allow_remote) allow_remote_in_file();
      const std::string before = read_text(file("relay.protected"));

      Capture capture;
      auto store = load();
      ASSERT_TRUE(store) << c.what;
      bool warned = false;
      for (const auto& e : capture.events()) {
        const std::string prefix = identity::kRelayUnprotectWarning;
        warned |= e.level == Level::warn && e.target == kTarget && e.text.rfind(prefix, 0) == 0 &&
                  e.text.size() > prefix.size();
      }
      EXPECT_EQ(warned, c.other_user) << c.what;
      if (!allow_remote) {
        EXPECT_FALSE(store->relay_key) << c.what;
        EXPECT_EQ(read_text(file("relay.protected")), before) << c.what;
      } else {
        ASSERT_TRUE(store->relay_key) << c.what;
        EXPECT_NE(store->relay_key, key_of(1));
        EXPECT_NE(store->relay_key, key_of(2));
        EXPECT_EQ(key_on_disk(), store->relay_key) << c.what;
        EXPECT_EQ(store->subscribe_relay_key().current(), RelayKeyState{store->relay_key});
      }
      if (!c.other_user) {
        // Readable protected file: the clear-text copy is gone.
        EXPECT_FALSE(fs::exists(file("relay.json"))) << c.what;
      }
    }
  }
}

TEST_F(RelayKeyTest, LoaderFailsWhenANeededKeyCannotBeWritten) {
  allow_remote_in_file();
  block_writes_to("relay.protected");
  EXPECT_FALSE(load_or_create(folder()));
}

TEST_F(RelayKeyTest, RotationTakesEffectBeforeTheWrite) {
  auto store = load();
  ASSERT_TRUE(store);
  ASSERT_TRUE(rotate_relay_key(*store));
  const auto first = store->relay_key;
  ASSERT_TRUE(first);
  EXPECT_EQ(key_on_disk(), first);
  EXPECT_EQ(read_text(file("relay.protected")).find(proto::encode_b64url(*first)), std::string::npos);

  write_text(file("relay.json"), "left over");
  block_writes_to("relay.protected");
  EXPECT_FALSE(rotate_relay_key(*store));
  EXPECT_NE(store->relay_key, first);
  EXPECT_EQ(key_on_disk(), first);
  EXPECT_TRUE(fs::exists(file("relay.json")));  // only a successful rotation deletes it

  unblock_writes_to("relay.protected");
  ASSERT_TRUE(rotate_relay_key(*store));
  EXPECT_EQ(key_on_disk(), store->relay_key);
  EXPECT_FALSE(fs::exists(file("relay.json")));
  // Rotation publishes nothing by itself.
  EXPECT_EQ(store->subscribe_relay_key().current(), RelayKeyState{});
}

TEST(RelayKeyWatch, PublishingTheSameStateTwiceWakesOnce) {
  auto [tx_value, unused] = async::make_watch<RelayKeyState>(RelayKeyState{});
  std::optional<RelayKeySender> tx(std::move(tx_value));
  auto rx = tx->subscribe();

  asio::io_context io;
  std::vector<RelayKeyState> seen;
  bool ended = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        while (co_await rx.changed()) seen.push_back(rx.current());
        ended = true;
      },
      asio::detached);
  io.poll();

  struct Step {
    RelayKeyState state;
    bool changes;
  };
  const Step steps[] = {
      {RelayKeyState{}, false},           // same as the initial value
      {RelayKeyState{key_of(1)}, true},
      {RelayKeyState{key_of(1)}, false},  // same key again
      {RelayKeyState{key_of(2)}, true},   // another key
      {RelayKeyState{}, true},
      {RelayKeyState{}, false},
      {RelayKeyState{key_of(2)}, true},
  };
  std::vector<RelayKeyState> expected;
  for (const Step& step : steps) {
    EXPECT_EQ(publish_relay_key(*tx, step.state), step.changes);
    io.poll();
    if (step.changes) expected.push_back(step.state);
    EXPECT_EQ(seen, expected);
  }
  EXPECT_EQ(rx.version(), expected.size());

  tx.reset();  // the store is gone: subscribers end
  io.poll();
  EXPECT_TRUE(ended);
}

}  // namespace
}  // namespace orvane::core
