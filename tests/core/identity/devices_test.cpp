#include "core/identity/devices.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "support/identity_fixture.hpp"

namespace orvane::core {
namespace {

namespace identity = orvane::test::identity;
using log::Capture;
using log::Level;
using proto::Platform;
using identity::read_text;
using identity::write_text;
namespace fs = std::filesystem;

constexpr char kTarget[] = "orvane_core::identity";

proto::Bytes32 token_of(std::uint8_t seed) {
  proto::Bytes32 t{};
  t.fill(seed);
  return t;
}

PairedDevice phone(std::string id, std::string name, Platform platform, std::uint8_t token_seed,
                   std::uint64_t paired_at) {
  return PairedDevice{std::move(id), std::move(name), proto::sha256_array(token_of(token_seed)), paired_at, platform};
}

class DevicesTest : public identity::IdentityFolderTest {
 protected:
  void SetUp() override {
    IdentityFolderTest::SetUp();
    store_ = load();
    ASSERT_TRUE(store_);
  }

  // A store with a relay key, outside access as given.
  void give_relay_key(bool allow_remote) {
    Settings s = store_->settings;
    s.allow_remote = true;
    ASSERT_TRUE(save_settings(*store_, s));
    s.allow_remote = allow_remote;
    ASSERT_TRUE(save_settings(*store_, s));
    ASSERT_TRUE(store_->relay_key);
  }

  std::optional<proto::Bytes32> relay_key_on_disk() {
    auto plain = read_protected(file("relay.protected"));
    if (!plain) return std::nullopt;
    return parse_relay_file(identity::text_of(*plain));
  }

  std::shared_ptr<IdentityStore> store_;
};

TEST(DevicesFile, PrettyTextIsExact) {
  const std::vector<PairedDevice> devices = {
      PairedDevice{"2c0ffd5e-1b8e-4d4e-9a57-2d1b8a3c7e01", "민수의 \"Pixel\"\\\n", proto::sha256_array(token_of(1)),
                   1734567890, Platform::Android},
      PairedDevice{"id-2", "iPhone", proto::Bytes32{}, 0, Platform::Ios},
  };
  const std::string expected =
      "[\n"
      "  {\n"
      "    \"deviceId\": \"2c0ffd5e-1b8e-4d4e-9a57-2d1b8a3c7e01\",\n"
      "    \"name\": \"민수의 \\\"Pixel\\\"\\\\\\n\",\n"
      "    \"platform\": \"android\",\n"
      "    \"tokenHash\": \"" + proto::encode_b64url(proto::sha256_array(token_of(1))) + "\",\n"
      "    \"pairedAt\": 1734567890\n"
      "  },\n"
      "  {\n"
      "    \"deviceId\": \"id-2\",\n"
      "    \"name\": \"iPhone\",\n"
      "    \"platform\": \"ios\",\n"
      "    \"tokenHash\": \"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\",\n"
      "    \"pairedAt\": 0\n"
      "  }\n"
      "]";
  EXPECT_EQ(format_devices(devices), expected);
  EXPECT_EQ(format_devices({}), "[]");
  EXPECT_EQ(parse_devices(expected), devices);
  EXPECT_EQ(parse_devices("[]"), std::vector<PairedDevice>{});
}

TEST_F(DevicesTest, LoadKeepsOrderDuplicatesAndLenientForms) {
  const std::string hash = proto::encode_b64url(proto::sha256_array(token_of(7)));
  write_text(file("devices.json"),
             "[{\"deviceId\":\"a\",\"name\":\"A\",\"platform\":{\"ios\":null},\"tokenHash\":\"" + hash +
                 "\",\"pairedAt\":18446744073709551615,\"extra\":{\"x\":[1,2]}},"
                 "{\"pairedAt\":5,\"tokenHash\":\"" + hash + "\",\"platform\":\"test\",\"name\":\"B\",\"deviceId\":\"b\"},"
                 "{\"deviceId\":\"a\",\"name\":\"A2\",\"platform\":\"android\",\"tokenHash\":\"" + hash +
                 "\",\"pairedAt\":6}]");
  Capture capture;
  auto store = load();
  ASSERT_TRUE(store);
  EXPECT_TRUE(capture.events().empty());
  ASSERT_EQ(store->devices.size(), 3u);
  EXPECT_EQ(store->devices[0], (PairedDevice{"a", "A", proto::sha256_array(token_of(7)), UINT64_MAX, Platform::Ios}));
  EXPECT_EQ(store->devices[1].device_id, "b");
  EXPECT_EQ(store->devices[1].platform, Platform::Test);
  EXPECT_EQ(store->devices[2].name, "A2");

  // The next save writes the plain forms and drops the unknown key.
  ASSERT_TRUE(add_device(*store, phone("c", "C", Platform::Android, 9, 10)));
  const std::string text = read_text(file("devices.json"));
  EXPECT_EQ(text, format_devices(store->devices));
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_NE(text.find("\"platform\": \"ios\""), std::string::npos);
}

TEST_F(DevicesTest, MissingOrEmptyListLoadsQuietly) {
  for (const char* content : {static_cast<const char*>(nullptr), "[]", " [ ] "}) {
    fs::remove(file("devices.json"));
    if (content) write_text(file("devices.json"), content);
    Capture capture;
    auto store = load();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->devices.empty());
    EXPECT_TRUE(capture.events().empty());
    EXPECT_EQ(fs::exists(file("devices.json")), content != nullptr);
    EXPECT_FALSE(fs::exists(file("devices.json.broken")));
  }
}

// One record from raw JSON member texts; an empty text leaves the member out.
std::string record(const std::string& id, const std::string& name, const std::string& platform,
                   const std::string& hash, const std::string& paired_at, const std::string& extra = "") {
  std::string out;
  auto add = [&](const char* key, const std::string& value) {
    if (value.empty()) return;
    out += out.empty() ? "{" : ",";
    out += std::string("\"") + key + "\":" + value;
  };
  add("deviceId", id);
  add("name", name);
  add("platform", platform);
  add("tokenHash", hash);
  add("pairedAt", paired_at);
  return out + extra + "}";
}

TEST_F(DevicesTest, UnreadableListIsMovedAsideWhole) {
  const std::string hash = "\"" + proto::encode_b64url(proto::sha256_array(token_of(7))) + "\"";
  const std::string good = record("\"a\"", "\"A\"", "\"android\"", hash, "1");
  // The first record is always fine; the second one (or the whole text) is not.
  auto after_good = [&](const std::string& bad) { return "[" + good + "," + bad + "]"; };
  const std::string short_hash = "\"" + proto::encode_b64url(std::array<std::uint8_t, 31>{}) + "\"";
  const std::string long_hash = "\"" + proto::encode_b64url(std::array<std::uint8_t, 33>{}) + "\"";
  const std::string cases[] = {
      "",
      "not json",
      good,  // an object, not an array
      "[" + good + "]x",
      after_good("5"),
      after_good(record("\"b\"", "\"B\"", "\"ios\"", hash, "")),
      after_good(record("\"b\"", "\"B\"", "\"ios\"", "", "2")),
      after_good(record("", "\"B\"", "\"ios\"", hash, "2")),
      after_good(record("\"b\"", "\"B\"", "\"ios\"", short_hash, "2")),
      after_good(record("\"b\"", "\"B\"", "\"ios\"", long_hash, "2")),
      after_good(record("\"b\"", "\"B\"", "\"ios\"", hash.substr(0, 44) + "=\"", "2")),
      after_good(record("\"b\"", "\"B\"", "\"Android\"", hash, "2")),
      after_good(record("\"b\"", "\"B\"", "\"windows\"", hash, "2")),
      after_good(record("\"b\"", "\"B\"", "{\"ios\":1}", hash, "2")),
      after_good(record("\"b\"", "\"B\"", "{\"ios\":null,\"test\":null}", hash, "2")),
      after_good(record("\"b\"", "\"B\"", "{}", hash, "2")),
      after_good(record("\"b\"", "\"B\"", "null", hash, "2")),
      after_good(record("\"b\"", "\"B\"", "\"ios\"", hash, "-1")),
      after_good(record("\"b\"", "\"B\"", "\"ios\"", hash, "1.5")),
      after_good(record("\"b\"", "\"B\"", "\"ios\"", hash, "18446744073709551616")),
      after_good(record("\"b\"", "\"B\"", "\"ios\"", hash, "\"2\"")),
      after_good(record("\"b\"", "null", "\"ios\"", hash, "2")),
      after_good(record("7", "\"B\"", "\"ios\"", hash, "2")),
      after_good(record("\"b\"", "\"B\"", "\"ios\"", hash, "2", ",\"name\":\"B\"")),  // key given twice
  };
  // The same builder makes a readable list when nothing is wrong.
  write_text(file("devices.json"), after_good(record("\"b\"", "\"B\"", "\"ios\"", hash, "2")));
  auto control = load();
  ASSERT_TRUE(control);
  ASSERT_EQ(control->devices.size(), 2u);

  for (const std::string& text : cases) {
    write_text(file("devices.json"), text);
    write_text(file("devices.json.broken"), "older broken file");
    Capture capture;
    auto store = load();
    ASSERT_TRUE(store) << text;
    EXPECT_TRUE(store->devices.empty()) << text;
    EXPECT_TRUE(capture.contains(Level::warn, kTarget, identity::kDevicesBrokenWarning)) << text;
    EXPECT_FALSE(fs::exists(file("devices.json"))) << text;
    EXPECT_EQ(read_text(file("devices.json.broken")), text);
  }
}

// Members the reader does not read are skipped whatever they hold; a key given twice among the
// ones it reads still makes the file unreadable (UnreadableListIsMovedAsideWhole).
TEST_F(DevicesTest, UnknownMembersAreSkippedWhateverTheyHold) {
  const std::string hash = "\"" + proto::encode_b64url(proto::sha256_array(token_of(7))) + "\"";
  std::string deep;
  for (int i = 0; i < 200; ++i) deep += "{\"n\":[";
  deep += "0";
  for (int i = 0; i < 200; ++i) deep += "]}";
  const std::string extras[] = {
      R"(,"extra":{"x":1,"x":2})",
      R"(,"extra":1,"extra":"again")",
      ",\"extra\":" + deep,
      R"(,"platforms":{"ios":null,"ios":null})",
  };
  for (const std::string& extra : extras) {
    write_text(file("devices.json"), "[" + record("\"a\"", "\"A\"", "\"ios\"", hash, "1", extra) + "]");
    Capture capture;
    auto store = load();
    ASSERT_TRUE(store) << extra;
    ASSERT_EQ(store->devices.size(), 1u) << extra;
    EXPECT_EQ(store->devices[0].name, "A");
    EXPECT_TRUE(capture.events().empty()) << extra;
    EXPECT_FALSE(fs::exists(file("devices.json.broken")));
  }
}

// A name that is not UTF-8 (say from a phone that sent raw bytes) must not cost every paired
// phone at the next start: it is written, and kept, with U+FFFD for each malformed byte.
TEST_F(DevicesTest, ANameThatIsNotUtf8RoundTripsAsReplacementCharacters) {
  const std::string raw = "Pixel \xff\xfe 8 \xC3";
  const std::string replaced = "Pixel \xEF\xBF\xBD\xEF\xBF\xBD 8 \xEF\xBF\xBD";
  ASSERT_TRUE(add_device(*store_, phone("a", "갤럭시", Platform::Android, 1, 1)));
  ASSERT_TRUE(add_device(*store_, phone("b", raw, Platform::Ios, 2, 2)));
  EXPECT_EQ(store_->devices[1].name, replaced);
  EXPECT_NE(read_text(file("devices.json")).find("\"name\": \"" + replaced + "\""), std::string::npos);

  Capture capture;
  auto reloaded = load();
  ASSERT_TRUE(reloaded);
  EXPECT_TRUE(capture.events().empty());
  EXPECT_EQ(reloaded->devices, store_->devices);
  EXPECT_EQ(reloaded->devices[0].name, "갤럭시");
  EXPECT_EQ(reloaded->devices[1].name, replaced);
  EXPECT_FALSE(fs::exists(file("devices.json.broken")));
}

TEST_F(DevicesTest, FailedMoveAsideIsFatal) {
  write_text(file("devices.json"), "broken");
  fs::create_directories(file("devices.json.broken") / "occupied");
  EXPECT_FALSE(load_or_create(folder()));
  EXPECT_EQ(read_text(file("devices.json")), "broken");
}

TEST_F(DevicesTest, AddReplacesTheSameIdentifierAtTheEnd) {
  ASSERT_TRUE(add_device(*store_, phone("a", "A", Platform::Android, 1, 1)));
  ASSERT_TRUE(add_device(*store_, phone("b", "B", Platform::Ios, 2, 2)));
  ASSERT_TRUE(add_device(*store_, phone("a", "A again", Platform::Test, 3, 3)));
  auto list = list_devices(*store_);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].device_id, "b");
  EXPECT_EQ(list[1], phone("a", "A again", Platform::Test, 3, 3));
  EXPECT_EQ(read_text(file("devices.json")), format_devices(list));

  // What was written is what the next start reads.
  auto reloaded = load();
  ASSERT_TRUE(reloaded);
  EXPECT_EQ(reloaded->devices, list);
}

TEST_F(DevicesTest, FailedWriteChangesNeitherFileNorList) {
  ASSERT_TRUE(add_device(*store_, phone("a", "A", Platform::Android, 1, 1)));
  const std::string before = read_text(file("devices.json"));
  block_writes_to("devices.json");
  EXPECT_FALSE(add_device(*store_, phone("b", "B", Platform::Ios, 2, 2)));
  auto removed = remove_device(*store_, "a");
  EXPECT_FALSE(removed);
  EXPECT_EQ(store_->devices.size(), 1u);
  EXPECT_EQ(read_text(file("devices.json")), before);
}

// A pairing or a removal from a session waits for the disk on the pool, not on a network thread:
// while the store's lock is held elsewhere (and so the write cannot start) the io thread still
// runs other work, and the caller resumes there once the change is on disk.
TEST_F(DevicesTest, AwaitedChangesWriteOnThePoolWhileTheNetworkThreadRunsOn) {
  namespace asio = boost::asio;
  asio::thread_pool pool(1);
  asio::io_context io;
  auto guard = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  const std::thread::id io_thread = runner.get_id();

  std::promise<bool> added;
  std::promise<bool> removed;
  {
    auto held = store_->lock();
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto result = co_await add_device(pool, store_, phone("a", "A", Platform::Android, 1, 1));
          const bool on_io_thread = std::this_thread::get_id() == io_thread;
          added.set_value(result.has_value() && on_io_thread);
          auto gone = co_await remove_device(pool, store_, "a");
          removed.set_value(gone.has_value() && *gone && std::this_thread::get_id() == io_thread);
        },
        asio::detached);
    std::promise<void> other_work;
    asio::post(io, [&] { other_work.set_value(); });
    ASSERT_EQ(other_work.get_future().wait_for(std::chrono::minutes(1)), std::future_status::ready);
    EXPECT_FALSE(fs::exists(file("devices.json")));
  }
  auto added_result = added.get_future();
  EXPECT_TRUE(added_result.get());
  EXPECT_TRUE(removed.get_future().get());
  guard.reset();
  runner.join();
  auto lock = store_->lock();
  EXPECT_TRUE(store_->devices.empty());
  EXPECT_EQ(read_text(file("devices.json")), "[]");
}

TEST_F(DevicesTest, FindNeedsIdentifierAndToken) {
  ASSERT_TRUE(add_device(*store_, phone("a", "A", Platform::Android, 1, 1)));
  ASSERT_TRUE(add_device(*store_, phone("b", "B", Platform::Ios, 2, 2)));
  auto found = find_device(*store_, "b", token_of(2));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "B");
  EXPECT_FALSE(find_device(*store_, "b", token_of(1)));   // another phone's token
  EXPECT_FALSE(find_device(*store_, "B", token_of(2)));   // case matters
  EXPECT_FALSE(find_device(*store_, "c", token_of(2)));
  // The token's hash, never the token itself, is compared.
  EXPECT_FALSE(find_device(*store_, "b", proto::sha256_array(token_of(2))));
  EXPECT_TRUE(has_device(*store_, "a"));
  EXPECT_FALSE(has_device(*store_, "a "));
}

TEST_F(DevicesTest, RemovingAnUnknownPhoneChangesNothing) {
  give_relay_key(true);
  ASSERT_TRUE(add_device(*store_, phone("a", "A", Platform::Android, 1, 1)));
  age_files();
  const auto stamps = times();
  const auto key = store_->relay_key;
  auto rx = store_->subscribe_relay_key();
  auto removed = remove_device(*store_, "zzz");
  ASSERT_TRUE(removed);
  EXPECT_FALSE(*removed);
  EXPECT_EQ(store_->relay_key, key);
  EXPECT_EQ(times(), stamps);
  EXPECT_FALSE(rx.has_changed());
}

TEST_F(DevicesTest, RemovalReplacesTheRelayKey) {
  struct Case {
    bool allow_remote;
  };
  for (Case c : {Case{false}, Case{true}}) {
    give_relay_key(c.allow_remote);
    ASSERT_TRUE(add_device(*store_, phone("a", "A", Platform::Android, 1, 1)));
    ASSERT_TRUE(add_device(*store_, phone("a2", "A2", Platform::Android, 2, 2)));
    const auto old_key = store_->relay_key;
    auto rx = store_->subscribe_relay_key();
    const auto version = rx.version();

    auto removed = remove_device(*store_, "a");
    ASSERT_TRUE(removed);
    EXPECT_TRUE(*removed);
    EXPECT_EQ(list_devices(*store_).size(), 1u);
    ASSERT_TRUE(store_->relay_key);
    EXPECT_NE(store_->relay_key, old_key);
    EXPECT_EQ(relay_key_on_disk(), store_->relay_key);
    if (c.allow_remote) {
      EXPECT_EQ(rx.version(), version + 1);
      EXPECT_EQ(rx.current(), RelayKeyState{store_->relay_key});
    } else {
      EXPECT_FALSE(rx.has_changed());
      EXPECT_EQ(rx.current(), RelayKeyState{});
    }
  }
}

TEST_F(DevicesTest, RemovalWithoutRelayKeyRotatesNothing) {
  ASSERT_TRUE(add_device(*store_, phone("a", "A", Platform::Android, 1, 1)));
  auto removed = remove_device(*store_, "a");
  ASSERT_TRUE(removed && *removed);
  EXPECT_FALSE(store_->relay_key);
  EXPECT_FALSE(fs::exists(file("relay.protected")));
}

TEST_F(DevicesTest, FailedKeyRotationIsLoggedAndTheRemovalStands) {
  give_relay_key(true);
  ASSERT_TRUE(add_device(*store_, phone("a", "A", Platform::Android, 1, 1)));
  const auto old_key = store_->relay_key;
  auto rx = store_->subscribe_relay_key();
  block_writes_to("relay.protected");
  Capture capture;
  auto removed = remove_device(*store_, "a");
  ASSERT_TRUE(removed);
  EXPECT_TRUE(*removed);
  EXPECT_TRUE(store_->devices.empty());

  bool logged = false;
  for (const auto& e : capture.events()) {
    const std::string prefix = identity::kRelaySaveError;
    logged |= e.level == Level::error && e.target == kTarget && e.text.rfind(prefix, 0) == 0 &&
              e.text.size() > prefix.size();
  }
  EXPECT_TRUE(logged);
  // The new key is in effect in memory and published; the file still holds the old one.
  EXPECT_NE(store_->relay_key, old_key);
  EXPECT_EQ(rx.current(), RelayKeyState{store_->relay_key});
  EXPECT_EQ(relay_key_on_disk(), old_key);
}

}  // namespace
}  // namespace orvane::core
