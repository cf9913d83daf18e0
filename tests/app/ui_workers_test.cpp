#include "app/ui_workers.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "app/system_probes.hpp"
#include "app/texts.hpp"
#include "support/fake_desktop.hpp"
#include "support/temp_folder.hpp"

namespace {

namespace app = orvane::app;
using orvane::test::describe_events;
using orvane::test::FakeDesktop;
using orvane::test::RecordingProxy;
using Strings = std::vector<std::string>;

TEST(UiTickLoop, PostsATickEveryThreeSecondsUntilAPostFails) {
  auto proxy = std::make_shared<RecordingProxy>();
  proxy->fail_after(3);
  std::vector<std::chrono::steady_clock::duration> sleeps;
  app::ui_tick_loop(proxy, [&](std::chrono::steady_clock::duration d) { sleeps.push_back(d); });
  EXPECT_EQ(describe_events(proxy->posted()), (Strings{"Tick", "Tick", "Tick"}));
  EXPECT_EQ(sleeps, std::vector<std::chrono::steady_clock::duration>(4, std::chrono::seconds(3)));
}

TEST(StatusSummaryWorker, NewPhoneOnlyOnItsButtonAndTheFlagClearedEitherWay) {
  for (bool answer : {false, true}) {
    SCOPED_TRACE(answer);
    FakeDesktop desktop;
    desktop.answers = {answer};
    auto proxy = std::make_shared<RecordingProxy>();
    auto flag = std::make_shared<std::atomic<bool>>(true);
    app::status_summary_worker(desktop, proxy, "status", flag);
    EXPECT_EQ(desktop.calls_of("ask:"), Strings{app::status_new_phone_question("status").text});
    EXPECT_EQ(describe_events(proxy->posted()), answer ? Strings{"Action(11)"} : Strings{});
    EXPECT_FALSE(flag->load());
  }
}

TEST(SignInOptionsWorker, EachStateGetsItsExplanation) {
  using S = app::RestartSignOnState;
  {
    FakeDesktop desktop;
    app::sign_in_options_worker(desktop, S::NotOff);
    EXPECT_TRUE(desktop.calls().empty());
  }
  for (bool answer : {false, true}) {
    FakeDesktop desktop;
    desktop.answers = {answer};
    app::sign_in_options_worker(desktop, S::OffByUser);
    EXPECT_EQ(desktop.calls_of("ask:"), Strings{*app::restart_sign_on_text(S::OffByUser)});
    EXPECT_EQ(desktop.calls_of("buttons:"), Strings{"Windows 설정 열기|닫기"});
    EXPECT_EQ(desktop.calls_of("shell_open:"), answer ? Strings{"ms-settings:signinoptions"} : Strings{});
  }
  {
    FakeDesktop desktop;
    app::sign_in_options_worker(desktop, S::OffByPolicy);
    EXPECT_EQ(desktop.calls(), Strings{"box:" + *app::restart_sign_on_text(S::OffByPolicy)});
  }
}

TEST(OpenInfoPage, PagesAndTheNoticesFileBesideTheExecutable) {
  orvane::test::TempFolder temp;
  const std::string missing =
      "오픈소스 고지 파일을 찾지 못했습니다.\n설치 폴더의 THIRD-PARTY-NOTICES.txt를 확인해 주세요.";
  FakeDesktop desktop;
  app::open_info_page(desktop, 0);
  app::open_info_page(desktop, 1);
  app::open_info_page(desktop, 2);  // no executable path
  desktop.exe_folder = temp.path();
  app::open_info_page(desktop, 2);  // no file there
  std::filesystem::create_directory(temp.path() / "THIRD-PARTY-NOTICES.txt");
  app::open_info_page(desktop, 2);  // a folder of that name is no file
  std::filesystem::remove(temp.path() / "THIRD-PARTY-NOTICES.txt");
  std::ofstream(temp.path() / "THIRD-PARTY-NOTICES.txt") << "notices";
  app::open_info_page(desktop, 2);
  auto path = app::notices_file_path(temp.path()).u8string();
  EXPECT_EQ(desktop.calls(),
            (Strings{"shell_open:" + std::string(app::privacy_policy_page), "shell_open:" + std::string(app::usage_guide_page),
                     "box:" + missing, "box:" + missing, "box:" + missing,
                     "shell_open:" + std::string(path.begin(), path.end())}));
}

TEST(ShellOpenWorker, OpensTheAddressAsGiven) {
  FakeDesktop desktop;
  app::shell_open_worker(desktop, "https://www.example.com/watch?v=1&t=2");
  EXPECT_EQ(desktop.calls(), Strings{"shell_open:https://www.example.com/watch?v=1&t=2"});
}

}  // namespace
