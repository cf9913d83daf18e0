#include "core/access_log/access_log.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <limits>
#include <set>
#include <thread>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "core/log/log.hpp"
#include "support/temp_folder.hpp"

namespace orvane::core {
namespace {

using ::testing::StartsWith;

constexpr std::string_view read_warning = "원격 화면 접속 기록을 읽을 수 없어 새로 시작합니다: ";
constexpr std::string_view write_warning = "원격 화면 접속 기록을 파일에 쓰지 못했습니다: ";

class AccessLogTest : public ::testing::Test {
 protected:
  std::filesystem::path file(std::string_view name = rdp_access_file_name) const { return dir_ / name; }

  void write(std::string_view text, std::string_view name = rdp_access_file_name) const {
    test::write_text(file(name), text);
  }

  std::optional<std::string> read(std::string_view name = rdp_access_file_name) const {
    std::ifstream in{file(name), std::ios::binary};
    if (!in) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>{in}, std::istreambuf_iterator<char>{}};
  }

  // What the file holds, read back through the reader.
  std::vector<RdpAccess> stored(std::string_view name = rdp_access_file_name) const {
    const auto text = read(name);
    if (!text) return {};
    auto parsed = parse_log_file(*text);
    EXPECT_TRUE(parsed.has_value()) << parsed.error();
    return parsed ? parsed->entries : std::vector<RdpAccess>{};
  }

  test::TempFolder temp_;
  const std::filesystem::path dir_ = temp_.path();
};

RdpAccess session_entry(std::uint64_t id, std::string name, std::uint64_t started) {
  RdpAccess e;
  e.id = id;
  e.device_name = std::move(name);
  e.started = started;
  return e;
}

// ---- file format ------------------------------------------------------------------------------

TEST(LogFileFormat, EmptyLogIsAnEmptyArray) {
  EXPECT_EQ(format_log_file({}), "{\n  \"entries\": []\n}");
  EXPECT_EQ(parse_log_file("{\n  \"entries\": []\n}"), LogFile{});
}

LogFile sample_log() {
  LogFile f;
  // A Remote Desktop entry still open.
  f.entries.push_back(session_entry(1, "갤럭시 \"S24\"", 1'700'000'000));
  // A closed tunnel with its byte counts, already notified.
  auto closed = session_entry(2, "Pixel\\8", 1'700'000'100);
  closed.ended = 1'700'000'200;
  closed.notified = true;
  closed.to_phone = 18'446'744'073'709'551'615u;
  closed.to_pc = 0;
  f.entries.push_back(closed);
  // An outside session with power actions that the service stop cut.
  auto cut = session_entry(3, "탭\n\t\x01", 1'700'000'300);
  cut.remote = true;
  cut.cut = true;
  cut.actions = {"lock", "sleep"};
  f.entries.push_back(cut);
  // A refused outside attempt, merged three times.
  auto refused = session_entry(4, "모르는 폰", 1'700'000'400);
  refused.ended = 1'700'000'500;
  refused.remote = true;
  refused.refused = "unauthorized";
  refused.attempts = 4'294'967'295u;
  refused.device_id = "3f0c2a9e-8d1b-4c55-9a61-0e2b7d9c1f00";
  f.entries.push_back(refused);
  // An outside wake request.
  auto wake = session_entry(5, "iPhone", 1'700'000'600);
  wake.ended = 1'700'000'600;
  wake.remote = true;
  wake.attempts = 1;
  wake.device_id = "d1";
  wake.event = "wake";
  f.entries.push_back(wake);
  return f;
}

constexpr std::string_view sample_text = R"({
  "entries": [
    {
      "id": 1,
      "deviceName": "갤럭시 \"S24\"",
      "started": 1700000000,
      "ended": null,
      "remote": false,
      "notified": false
    },
    {
      "id": 2,
      "deviceName": "Pixel\\8",
      "started": 1700000100,
      "ended": 1700000200,
      "remote": false,
      "notified": true,
      "toPhone": 18446744073709551615,
      "toPc": 0
    },
    {
      "id": 3,
      "deviceName": "탭\n\t\u0001",
      "started": 1700000300,
      "ended": null,
      "remote": true,
      "notified": false,
      "cut": true,
      "actions": [
        "lock",
        "sleep"
      ]
    },
    {
      "id": 4,
      "deviceName": "모르는 폰",
      "started": 1700000400,
      "ended": 1700000500,
      "remote": true,
      "notified": false,
      "refused": "unauthorized",
      "attempts": 4294967295,
      "deviceId": "3f0c2a9e-8d1b-4c55-9a61-0e2b7d9c1f00"
    },
    {
      "id": 5,
      "deviceName": "iPhone",
      "started": 1700000600,
      "ended": 1700000600,
      "remote": true,
      "notified": false,
      "attempts": 1,
      "deviceId": "d1",
      "event": "wake"
    }
  ]
})";

TEST(LogFileFormat, WritesEveryKindOfEntryByteExact) {
  EXPECT_EQ(format_log_file(sample_log()), sample_text);
}

TEST(LogFileFormat, ReadsBackWhatItWrote) {
  const auto parsed = parse_log_file(format_log_file(sample_log()));
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  EXPECT_EQ(*parsed, sample_log());
}

TEST(LogFileFormat, StrayBytesInTextsAreReplacedSoTheFileStaysReadable) {
  LogFile f;
  f.entries.push_back(session_entry(1, std::string{"a\xFF" "b\xC3"}, 5));
  const auto text = format_log_file(f);
  EXPECT_NE(text.find("\"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""), std::string::npos);
  ASSERT_TRUE(parse_log_file(text).has_value());
}

TEST(LogFileReader, AcceptsTheOtherForms) {
  const struct {
    const char* name;
    const char* text;
    RdpAccess expected;
  } cases[] = {
      {"only the required keys, in another order",
       R"({"entries":[{"remote":true,"started":7,"deviceName":"p","id":3}]})",
       [] {
         auto e = session_entry(3, "p", 7);
         e.remote = true;
         return e;
       }()},
      {"unknown keys at both levels",
       R"({"version":[1,{"x":null}],"entries":[{"id":1,"deviceName":"p","started":2,"remote":false,"color":"red","color":1}],"entries2":5})",
       session_entry(1, "p", 2)},
      {"null for the optional values",
       R"({"entries":[{"id":1,"deviceName":"p","started":2,"ended":null,"remote":false,"toPhone":null,"toPc":null,"refused":null,"deviceId":null,"event":null}]})",
       session_entry(1, "p", 2)},
      {"the top level as a one-element array",
       R"([[{"id":1,"deviceName":"p","started":2,"remote":false}]])", session_entry(1, "p", 2)},
      {"an entry as an array of the first five values",
       R"({"entries":[[1,"p",2,null,false]]})", session_entry(1, "p", 2)},
      {"an entry as an array of all values",
       R"({"entries":[[1,"p",2,9,true,true,10,11,true,"pairing",3,"d",["lock"],"wake"]]})",
       [] {
         RdpAccess e = session_entry(1, "p", 2);
         e.ended = 9;
         e.remote = true;
         e.notified = true;
         e.to_phone = 10;
         e.to_pc = 11;
         e.cut = true;
         e.refused = "pairing";
         e.attempts = 3;
         e.device_id = "d";
         e.actions = {"lock"};
         e.event = "wake";
         return e;
       }()},
      {"white space after the closing brace",
       "{\"entries\":[{\"id\":1,\"deviceName\":\"p\",\"started\":2,\"remote\":false}]} \r\n\t ",
       session_entry(1, "p", 2)},
      {"escaped texts",
       R"({"entries":[{"id":1,"deviceName":"\ud55c\uae00 \ud83d\ude00 \/","started":2,"remote":false}]})",
       session_entry(1, "한글 😀 /", 2)},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_log_file(c.text);
    ASSERT_TRUE(parsed.has_value()) << c.name << ": " << parsed.error();
    ASSERT_EQ(parsed->entries.size(), 1u) << c.name;
    EXPECT_EQ(parsed->entries[0], c.expected) << c.name;
  }
}

TEST(LogFileReader, SkipsUnknownMembersWhateverTheyHold) {
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "{\"n\":[";
  for (int i = 0; i < 100; ++i) deep += "]}";
  const std::string entry =
      R"({"id":1,"deviceName":"p","started":2,"remote":false,"x":{"a":1,"a":2},"y":)" + deep + "}";
  const std::string text = R"({"meta":{"b":1,"b":2},"entries":[)" + entry + R"(],"meta":)" + deep + "}";
  const auto parsed = parse_log_file(text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  ASSERT_EQ(parsed->entries.size(), 1u);
  EXPECT_EQ(parsed->entries[0], session_entry(1, "p", 2));
}

TEST(LogFileReader, RefusesTheWholeFile) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"not JSON", "{\"entries\":["},
      {"empty", ""},
      {"text after the closing brace", R"({"entries":[]} x)"},
      {"a second document", R"({"entries":[]}{})"},
      {"no entries", R"({"items":[]})"},
      {"entries twice", R"({"entries":[],"entries":[]})"},
      {"entries not an array", R"({"entries":{}})"},
      {"entries null", R"({"entries":null})"},
      {"top level a number", "5"},
      {"top-level array of two", R"([[],[]])"},
      {"top-level empty array", "[]"},
      {"an entry that is a string", R"({"entries":["x"]})"},
      {"an entry lacking remote", R"({"entries":[{"id":1,"deviceName":"p","started":2}]})"},
      {"an entry lacking id", R"({"entries":[{"deviceName":"p","started":2,"remote":false}]})"},
      {"an entry lacking deviceName", R"({"entries":[{"id":1,"started":2,"remote":false}]})"},
      {"an entry lacking started", R"({"entries":[{"id":1,"deviceName":"p","remote":false}]})"},
      {"one bad entry among good ones",
       R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":false},{"id":2,"deviceName":"q","started":3}]})"},
      {"a key twice", R"({"entries":[{"id":1,"id":1,"deviceName":"p","started":2,"remote":false}]})"},
      {"an optional key twice",
       R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":false,"ended":null,"ended":4}]})"},
      {"negative id", R"({"entries":[{"id":-1,"deviceName":"p","started":2,"remote":false}]})"},
      {"fractional started", R"({"entries":[{"id":1,"deviceName":"p","started":2.0,"remote":false}]})"},
      {"id above 64 bits", R"({"entries":[{"id":18446744073709551616,"deviceName":"p","started":2,"remote":false}]})"},
      {"attempts above 32 bits",
       R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":false,"attempts":4294967296}]})"},
      {"id as text", R"({"entries":[{"id":"1","deviceName":"p","started":2,"remote":false}]})"},
      {"remote as a number", R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":1}]})"},
      {"remote null", R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":null}]})"},
      {"notified null", R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":false,"notified":null}]})"},
      {"cut null", R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":false,"cut":null}]})"},
      {"attempts null", R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":false,"attempts":null}]})"},
      {"actions null", R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":false,"actions":null}]})"},
      {"an action that is no text",
       R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":false,"actions":["lock",3]}]})"},
      {"refused as a number", R"({"entries":[{"id":1,"deviceName":"p","started":2,"remote":false,"refused":1}]})"},
      {"entry array of four", R"({"entries":[[1,"p",2,null]]})"},
      {"entry array of fifteen", R"({"entries":[[1,"p",2,null,false,false,null,null,false,null,0,null,[],null,1]]})"},
      {"entry array with a wrong type", R"({"entries":[[1,"p","2",null,false]]})"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_log_file(c.text);
    EXPECT_FALSE(parsed.has_value()) << c.name;
    if (!parsed) {
      EXPECT_FALSE(parsed.error().empty()) << c.name;
    }
  }
}

TEST(UnixTime, WholeSecondsAndZeroBefore1970) {
  using namespace std::chrono;
  EXPECT_EQ(unix_time(system_clock::time_point{}), 0u);
  EXPECT_EQ(unix_time(system_clock::time_point{seconds{1'700'000'000} + milliseconds{999}}), 1'700'000'000u);
  EXPECT_EQ(unix_time(system_clock::time_point{} - seconds{5}), 0u);
}

// ---- opening ------------------------------------------------------------------------------------

TEST_F(AccessLogTest, AMissingFileGivesAnEmptyLogSilently) {
  log::Capture capture;
  const auto log = open_rdp_access_log(dir_);
  EXPECT_TRUE(log->entries().empty());
  EXPECT_EQ(log->next_id(), 1u);
  EXPECT_EQ(log->max_entries(), 20u);
  EXPECT_EQ(log->path(), dir_ / "rdp-access.json");
  EXPECT_TRUE(capture.events().empty());
  EXPECT_FALSE(read().has_value());  // opening writes nothing
}

TEST_F(AccessLogTest, AFileThatIsNotUtf8GivesAnEmptyLogSilently) {
  write("{\"entries\":[{\"id\":1,\"deviceName\":\"\xC0\xAF\",\"started\":2,\"remote\":false}]}");
  log::Capture capture;
  EXPECT_TRUE(open_rdp_access_log(dir_)->entries().empty());
  EXPECT_TRUE(capture.events().empty());
}

TEST_F(AccessLogTest, ADamagedFileIsReportedAndReplacedByTheNextSave) {
  const std::string damaged = R"({"entries":[{"id":1,"deviceName":"p","started":2}]})";
  write(damaged, remote_access_file_name);
  log::Capture capture;
  const auto log = open_access_log(dir_, remote_access_file_name, remote_access_max_entries);

  EXPECT_TRUE(log->entries().empty());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::warn);
  EXPECT_EQ(events[0].target, "orvane_core::access_log");
  EXPECT_THAT(events[0].text, StartsWith(std::string{read_warning}));
  EXPECT_GT(events[0].text.size(), read_warning.size());
  EXPECT_EQ(read(remote_access_file_name), damaged);  // untouched until the next save

  EXPECT_EQ(log->start_entry("폰", true, 100), 1u);
  auto expected = session_entry(1, "폰", 100);
  expected.remote = true;
  EXPECT_EQ(stored(remote_access_file_name), std::vector<RdpAccess>{expected});
}

TEST_F(AccessLogTest, AFileFromACrashHasItsOpenEntriesCut) {
  // The service stopped without ending entries 7 and 9.
  write(R"({
  "entries": [
    {"id": 7, "deviceName": "a", "started": 10, "ended": null, "remote": true, "notified": false},
    {"id": 8, "deviceName": "b", "started": 20, "ended": 30, "remote": false, "notified": true},
    {"id": 9, "deviceName": "c", "started": 40, "remote": false, "notified": false, "actions": ["lock"]}
  ]
})");
  const auto log = open_rdp_access_log(dir_);
  const auto entries = log->entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_TRUE(entries[0].cut);
  EXPECT_FALSE(entries[1].cut);
  EXPECT_TRUE(entries[2].cut);
  EXPECT_EQ(log->next_id(), 10u);
  EXPECT_FALSE(log->dirty());

  // A cut entry can no longer be closed or get actions.
  EXPECT_FALSE(log->close_entry(7, 50));
  log->update_entry(9, "sleep");
  EXPECT_EQ(log->entries(), entries);

  // The next save carries the marks into the file.
  log->start_entry("d", false, 60);
  const auto saved = stored();
  ASSERT_EQ(saved.size(), 4u);
  EXPECT_TRUE(saved[0].cut);
  EXPECT_TRUE(saved[2].cut);
  EXPECT_NE(read()->find("\"cut\": true"), std::string::npos);
}

TEST_F(AccessLogTest, OpeningKeepsTheNewestEntriesAndContinuesTheIds) {
  LogFile f;
  for (std::uint64_t id = 1; id <= 25; ++id) {
    auto e = session_entry(id * 2, "p", id);
    e.ended = id + 1;
    f.entries.push_back(e);
  }
  write(format_log_file(f));
  const auto log = open_rdp_access_log(dir_);
  const auto entries = log->entries();
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.front().id, 12u);
  EXPECT_EQ(entries.back().id, 50u);
  EXPECT_EQ(log->next_id(), 51u);
}

TEST_F(AccessLogTest, IdsFollowTheLargestStoredIdEvenWhenItIsNotLast) {
  auto a = session_entry(40, "a", 1);
  a.ended = 2;
  auto b = session_entry(3, "b", 3);
  b.ended = 4;
  AccessLog log{file(), {a, b}, 20};
  EXPECT_EQ(log.start_entry("c", false, 5), 41u);
}

TEST_F(AccessLogTest, IdsStopAtTheLargestValue) {
  auto last = session_entry(std::numeric_limits<std::uint64_t>::max(), "a", 1);
  last.ended = 2;
  AccessLog log{file(), {last}, 20};
  EXPECT_EQ(log.next_id(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(log.start_entry("b", false, 3), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(log.next_id(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(AccessLogTest, AMaximumOfZeroKeepsOneEntry) {
  const auto log = open_access_log(dir_, "x.json", 0);
  EXPECT_EQ(log->max_entries(), 1u);
  log->start_entry("a", false, 1);
  log->start_entry("b", false, 2);
  ASSERT_EQ(log->entries().size(), 1u);
  EXPECT_EQ(log->entries()[0].device_name, "b");
}

// ---- entries --------------------------------------------------------------------------------------

TEST_F(AccessLogTest, StartEntrySavesAnOpenEntryAndDropsTheOldest) {
  const auto log = open_rdp_access_log(dir_);
  for (std::uint64_t i = 1; i <= 21; ++i) EXPECT_EQ(log->start_entry("폰 " + std::to_string(i), i % 2 == 0, 1000 + i), i);

  const auto entries = log->entries();
  ASSERT_EQ(entries.size(), 20u);
  EXPECT_EQ(entries.front().id, 2u);
  EXPECT_EQ(entries.back().id, 21u);
  EXPECT_EQ(stored(), entries);
  EXPECT_EQ(*read(), format_log_file({entries}));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "rdp-access.tmp"));  // written beside, then moved over
  const auto& newest = entries.back();
  EXPECT_EQ(newest.device_name, "폰 21");
  EXPECT_EQ(newest.started, 1021u);
  EXPECT_FALSE(newest.remote);
  EXPECT_TRUE(newest.is_open());
  EXPECT_EQ(newest.attempts, 0u);

  // After a restart the ids keep rising.
  const auto reopened = open_rdp_access_log(dir_);
  EXPECT_EQ(reopened->start_entry("다음", false, 2000), 22u);
}

TEST_F(AccessLogTest, ClosingAnEntryStampsItsEndOnce) {
  const auto log = open_rdp_access_log(dir_);
  const auto first = log->start_entry("a", true, 10);
  const auto second = log->start_entry("b", false, 20);

  EXPECT_TRUE(log->close_entry(second, 30, 1234, 56));
  EXPECT_FALSE(log->close_entry(second, 40, 1, 1));
  EXPECT_TRUE(log->close_entry(first, 50));
  EXPECT_FALSE(log->close_entry(99, 60));

  auto a = session_entry(first, "a", 10);
  a.remote = true;
  a.ended = 50;
  auto b = session_entry(second, "b", 20);
  b.ended = 30;
  b.to_phone = 1234;
  b.to_pc = 56;
  EXPECT_EQ(log->entries(), (std::vector<RdpAccess>{a, b}));
  EXPECT_EQ(stored(), log->entries());
  EXPECT_EQ(*read(), format_log_file({{a, b}}));
}

TEST_F(AccessLogTest, ActionsAreAddedWithoutRepeatsUpToTwenty) {
  const auto log = open_access_log(dir_, remote_access_file_name, remote_access_max_entries);
  const auto id = log->start_entry("폰", true, 1);
  for (const char* action : {"lock", "lock", "sleep", "lock", "restart", "restart"}) log->update_entry(id, action);
  EXPECT_EQ(log->entries()[0].actions, (std::vector<std::string>{"lock", "sleep", "lock", "restart"}));
  EXPECT_EQ(stored(remote_access_file_name)[0].actions, log->entries()[0].actions);

  for (int i = 0; i < 30; ++i) log->update_entry(id, i % 2 == 0 ? "shutdown" : "sleep");
  EXPECT_EQ(log->entries()[0].actions.size(), 20u);

  // Unknown and closed entries get nothing.
  log->update_entry(id + 1, "lock");
  const auto other = log->start_entry("폰", true, 2);
  log->close_entry(other, 3);
  log->update_entry(other, "lock");
  EXPECT_TRUE(log->entries()[1].actions.empty());
}

TEST_F(AccessLogTest, NewestFirstListsAndMarkingNotified) {
  const auto log = open_rdp_access_log(dir_);
  for (std::uint64_t i = 1; i <= 3; ++i) log->start_entry("p", false, i);
  const auto all = log->entries_newest_first();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].id, 3u);
  EXPECT_EQ(all[2].id, 1u);
  EXPECT_EQ(log->unnotified_newest_first(), all);

  log->mark_all_notified();
  EXPECT_TRUE(log->unnotified_newest_first().empty());
  for (const auto& e : stored()) EXPECT_TRUE(e.notified);

  // Nothing left to mark: the file is not written again.
  std::filesystem::remove(file());
  log->mark_all_notified();
  EXPECT_FALSE(read().has_value());

  log->start_entry("q", false, 9);
  const auto unnotified = log->unnotified_newest_first();
  ASSERT_EQ(unnotified.size(), 1u);
  EXPECT_EQ(unnotified[0].device_name, "q");
}

TEST_F(AccessLogTest, AFailedSaveIsLoggedAndTheEntriesStay) {
  const auto log = open_access_log(dir_ / "missing-folder", remote_access_file_name, 50);
  log::Capture capture;
  log->start_entry("폰", true, 5);
  EXPECT_EQ(log->entries().size(), 1u);
  EXPECT_FALSE(log->dirty());
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::warn);
  EXPECT_EQ(events[0].target, "orvane_core::access_log");
  EXPECT_THAT(events[0].text, StartsWith(std::string{write_warning}));
  EXPECT_GT(events[0].text.size(), write_warning.size());

  // Once the folder exists the next change writes the whole list.
  std::filesystem::create_directories(dir_ / "missing-folder");
  log->start_entry("폰", true, 6);
  EXPECT_EQ(stored("missing-folder/remote-access.json").size(), 2u);
}

TEST_F(AccessLogTest, ConcurrentWritersGetDistinctIds) {
  const auto log = open_access_log(dir_, remote_access_file_name, 50);
  std::vector<std::thread> threads;
  std::vector<std::vector<std::uint64_t>> ids(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const auto id = log->start_entry("p" + std::to_string(t), true, 100);
        ids[t].push_back(id);
        log->update_entry(id, "lock");
        log->record_event("q", std::string{"d"}, std::string{"unauthorized"}, std::nullopt, 100);
        log->close_entry(id, 101);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint64_t> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  EXPECT_EQ(unique.size(), 40u);
  log->flush();
  EXPECT_EQ(stored(remote_access_file_name), log->entries());
}

// Keeps the one thread of a pool busy until released, so that no job queued behind can run.
class BusyPool {
 public:
  BusyPool() {
    std::promise<void> busy;
    boost::asio::post(pool_, [&busy, released = release_.get_future()] {
      busy.set_value();
      released.wait();
    });
    busy.get_future().wait();
  }
  ~BusyPool() { release(); }
  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }
  boost::asio::thread_pool& pool() { return pool_; }

 private:
  boost::asio::thread_pool pool_{1};
  std::promise<void> release_;
  bool released_ = false;
};

TEST_F(AccessLogTest, WithAPoolAChangeDoesNotWaitForTheFile) {
  BusyPool busy;
  const auto log = open_access_log(dir_, rdp_access_file_name, rdp_access_max_entries);
  log->write_on(busy.pool());
  const auto id = log->start_entry("p", false, 10);
  ASSERT_TRUE(log->close_entry(id, 11, 5, 6));
  // The writes wait for the pool; the entries are there, and readable, meanwhile.
  EXPECT_EQ(log->entries().size(), 1u);
  EXPECT_FALSE(read().has_value());
  busy.release();
  log->flush();
  EXPECT_EQ(stored(), log->entries());
  EXPECT_EQ(stored().at(0).to_pc, 6u);
}

TEST_F(AccessLogTest, ALogLetGoWritesItsLastChangeEvenWhileThePoolIsBusy) {
  BusyPool busy;
  auto log = open_access_log(dir_, remote_access_file_name, remote_access_max_entries);
  log->write_on(busy.pool());
  log->start_entry("p", true, 10);
  log->record_event("q", std::nullopt, std::string{"pairing"}, std::nullopt, 20);
  log->record_event("q", std::nullopt, std::string{"pairing"}, std::nullopt, 21);  // held back
  const auto expected = log->entries();
  log.reset();
  EXPECT_EQ(stored(remote_access_file_name), expected);
}

// Saves from many threads, written by a pool of several: once the pool is idle the file holds
// the newest list, never an earlier snapshot written after a later one.
TEST_F(AccessLogTest, WritesOnThePoolKeepTheOrderOfTheChanges) {
  for (int round = 0; round < 5; ++round) {
    boost::asio::thread_pool pool(4);
    const auto log = open_access_log(dir_, remote_access_file_name, remote_access_max_entries);
    log->write_on(pool);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          const auto id = log->start_entry("p" + std::to_string(t), true, 100 + round);
          log->update_entry(id, i % 2 == 0 ? "lock" : "sleep");
          log->close_entry(id, 101 + round);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    pool.join();  // every queued write has run
    EXPECT_EQ(stored(remote_access_file_name), log->entries()) << "round " << round;
    log->write_inline();
  }
}

// ---- recorded events ------------------------------------------------------------------------------

class RecordEventTest : public AccessLogTest {
 protected:
  void SetUp() override {
    AccessLogTest::SetUp();
    log_ = open_access_log(dir_, remote_access_file_name, remote_access_max_entries);
  }

  void refused(std::uint64_t now, std::string reason = "unauthorized", std::optional<std::string> device = "d1",
               std::string name = "폰") {
    log_->record_event(name, device, reason, std::nullopt, now);
  }

  std::shared_ptr<AccessLog> log_;
};

TEST_F(RecordEventTest, RepeatsWithinAnHourOfTheLatestMergeIntoOneEntry) {
  const std::uint64_t t0 = 1'700'000'000;
  for (std::uint64_t i = 0; i < 11; ++i) refused(t0 + i * 3'000);  // each 50 min after the previous
  auto entries = log_->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attempts, 11u);
  EXPECT_EQ(entries[0].started, t0);
  EXPECT_EQ(entries[0].ended, t0 + 30'000);
  EXPECT_EQ(entries[0].refused, "unauthorized");
  EXPECT_EQ(entries[0].device_id, "d1");
  EXPECT_TRUE(entries[0].remote);
  EXPECT_EQ(entries[0].attempts, 11u);

  refused(t0 + 30'000 + 3'600);  // exactly an hour later: still merged
  refused(t0 + 30'000 + 3'600 + 3'601);
  entries = log_->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].attempts, 12u);
  EXPECT_EQ(entries[1].attempts, 1u);
  EXPECT_EQ(entries[1].id, 2u);
  EXPECT_EQ(entries[1].started, entries[1].ended);
}

TEST_F(RecordEventTest, OnlyTheSameRefusalEventAndPhoneOfTheLastEntryMerge) {
  const std::uint64_t t = 5'000;
  refused(t, "unauthorized", "d1");
  refused(t + 1, "pairing", "d1");           // another reason
  refused(t + 2, "pairing", std::nullopt);   // unknown phone
  refused(t + 3, "pairing", "d2");           // another phone
  refused(t + 4, "unauthorized", "d1");      // not the last entry any more
  log_->record_event("폰", std::string{"d1"}, std::nullopt, std::string{"wake"}, t + 5);
  log_->record_event("폰", std::string{"d1"}, std::nullopt, std::string{"wake"}, t + 6);
  refused(t + 7, "pairing", std::nullopt, "모르는 폰");
  refused(t + 8, "pairing", std::nullopt, "다른 이름");  // the name is not compared

  const auto entries = log_->entries();
  ASSERT_EQ(entries.size(), 7u);
  EXPECT_EQ(entries[5].event, "wake");
  EXPECT_FALSE(entries[5].refused.has_value());
  EXPECT_EQ(entries[5].attempts, 2u);
  EXPECT_EQ(entries[6].attempts, 2u);
  EXPECT_EQ(entries[6].device_name, "모르는 폰");
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(entries[i].attempts, 1u) << i;
}

TEST_F(RecordEventTest, AnOpenSessionEntryIsNeverMergedInto) {
  log_->start_entry("폰", true, 100);
  refused(101);
  const auto entries = log_->entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_TRUE(entries[0].is_open());
}

TEST_F(RecordEventTest, AnEarlierClockKeepsTheLatestEndAndMerges) {
  refused(10'000);
  refused(9'000);  // the clock went back: counts as no time passed
  const auto entries = log_->entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].attempts, 2u);
  EXPECT_EQ(entries[0].ended, 10'000u);
}

TEST_F(RecordEventTest, TheAttemptCountStopsAtItsLargestValue) {
  auto full = session_entry(1, "폰", 10);
  full.ended = 10;
  full.remote = true;
  full.refused = "unauthorized";
  full.device_id = "d1";
  full.attempts = std::numeric_limits<std::uint32_t>::max();
  AccessLog log{file(), {full}, 50};
  log.record_event("폰", std::string{"d1"}, std::string{"unauthorized"}, std::nullopt, 20);
  EXPECT_EQ(log.entries()[0].attempts, std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(log.entries()[0].ended, 20u);
}

TEST_F(RecordEventTest, MergesAreSavedAtMostEveryTenSeconds) {
  const std::uint64_t t0 = 1'000;
  refused(t0);  // a new entry is saved at once
  ASSERT_EQ(stored(remote_access_file_name).at(0).attempts, 1u);

  refused(t0 + 4);
  refused(t0 + 9);
  EXPECT_TRUE(log_->dirty());
  EXPECT_EQ(stored(remote_access_file_name).at(0).attempts, 1u);  // held back

  refused(t0 + 10);  // ten seconds after the last save
  EXPECT_FALSE(log_->dirty());
  EXPECT_EQ(stored(remote_access_file_name).at(0).attempts, 4u);

  refused(t0 + 15);
  EXPECT_EQ(stored(remote_access_file_name).at(0).attempts, 4u);
  refused(t0 + 20);
  EXPECT_EQ(stored(remote_access_file_name).at(0).attempts, 6u);
}

TEST_F(RecordEventTest, OtherChangesWriteHeldBackMergesToo) {
  refused(100);
  refused(101);
  log_->start_entry("폰", true, 102);
  EXPECT_FALSE(log_->dirty());
  EXPECT_EQ(stored(remote_access_file_name).at(0).attempts, 2u);
}

TEST_F(RecordEventTest, HeldBackMergesAreWrittenWhenTheLogIsReleased) {
  refused(100);
  refused(101);
  refused(102);
  ASSERT_EQ(stored(remote_access_file_name).at(0).attempts, 1u);
  log_.reset();  // the service stopped and let go of the log
  EXPECT_EQ(stored(remote_access_file_name).at(0).attempts, 3u);
}

TEST_F(RecordEventTest, FlushWritesHeldBackMergesOnlyWhenThereAreSome) {
  refused(100);
  refused(101);
  log_->flush();
  EXPECT_FALSE(log_->dirty());
  EXPECT_EQ(stored(remote_access_file_name).at(0).attempts, 2u);

  std::filesystem::remove(file(remote_access_file_name));
  log_->flush();
  log_.reset();
  EXPECT_FALSE(read(remote_access_file_name).has_value());
}

}  // namespace
}  // namespace orvane::core
