#include "app/firewall_workers.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "app/texts.hpp"
#include "core/log/log.hpp"
#include "support/fake_desktop.hpp"

namespace {

namespace app = orvane::app;
namespace log = orvane::core::log;
using app::ElevatedChange;
using app::FirewallClass;
using app::FirewallState;
using app::RdpPortExposure;
using orvane::test::describe_events;
using orvane::test::FakeDesktop;
using orvane::test::RecordingProxy;
using Strings = std::vector<std::string>;

const FirewallState home_without_rule{true, false, false, false, false, false};
const FirewallState home_with_rule{true, false, false, true, false, false};
const FirewallState firewall_off{};

struct ScriptedAccess : app::FirewallAccess {
  std::optional<std::string> path = "C:\\Orvane\\orvane-pc.exe";
  std::deque<std::optional<FirewallState>> states{home_without_rule};  // the last one stays
  std::optional<std::vector<app::RdpGroupRule>> rdp_rules = std::vector<app::RdpGroupRule>{};
  bool state_throws = false;
  bool rules_throw = false;
  std::function<app::RelaunchResult(ElevatedChange)> relaunch = [](ElevatedChange) { return app::RelaunchResult{}; };

  std::mutex mutex;
  std::vector<ElevatedChange> relaunches;
  std::vector<std::thread::id> reader_threads;
  std::size_t state_reads = 0;

  std::optional<std::string> program_path() override { return path; }
  std::optional<FirewallState> firewall_state_thread(const std::string& program) override {
    std::lock_guard lock(mutex);
    EXPECT_EQ(program, *path);
    reader_threads.push_back(std::this_thread::get_id());
    ++state_reads;
    if (state_throws) throw std::runtime_error("COM gone");
    auto state = states.front();
    if (states.size() > 1) states.pop_front();
    return state;
  }
  std::optional<std::vector<app::RdpGroupRule>> rdp_rule_state_thread() override {
    std::lock_guard lock(mutex);
    reader_threads.push_back(std::this_thread::get_id());
    if (rules_throw) throw std::runtime_error("COM gone");
    return rdp_rules;
  }
  app::RelaunchResult relaunch_elevated(ElevatedChange change) override {
    {
      std::lock_guard lock(mutex);
      relaunches.push_back(change);
    }
    return relaunch(change);
  }
};

std::vector<app::RdpGroupRule> open_rdp_rules() { return {{std::string(app::rdp_rule_groups[0]), true, true, true}}; }

TEST(ReportFirewallClass, ReadsOnItsOwnThreadLogsAndPostsOnce) {
  struct Case {
    const char* name;
    std::optional<FirewallState> state;
    bool throws;
    const char* log_text;
    const char* event;
  };
  const Case cases[] = {
      {"no rule", home_without_rule, false, "방화벽 안내: Some(AddRule)", "Firewall(notify,2)"},
      {"rule", home_with_rule, false, "방화벽 안내: None", "Firewall(notify,none)"},
      {"unknown", std::nullopt, false, "방화벽 안내: None", "Firewall(notify,none)"},
      {"reader threw", home_without_rule, true, "방화벽 안내: None", "Firewall(notify,none)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    ScriptedAccess access;
    access.states = {c.state};
    access.state_throws = c.throws;
    auto proxy = std::make_shared<RecordingProxy>();
    app::report_firewall_class(access, proxy, true);
    EXPECT_EQ(describe_events(proxy->posted()), Strings{c.event});
    ASSERT_EQ(capture.events().size(), 1u);  // no line of its own for a failed reader
    EXPECT_TRUE(capture.contains(log::Level::info, "orvane_pc", c.log_text));
    ASSERT_EQ(access.reader_threads.size(), 1u);
    EXPECT_NE(access.reader_threads[0], std::this_thread::get_id());
  }
}

TEST(ReportFirewallClass, NoProgramPathNoRead) {
  ScriptedAccess access;
  access.path.reset();
  auto proxy = std::make_shared<RecordingProxy>();
  app::report_firewall_class(access, proxy, false);
  EXPECT_EQ(describe_events(proxy->posted()), Strings{"Firewall(quiet,none)"});
  EXPECT_EQ(access.state_reads, 0u);
}

TEST(ReportRdpExposure, EnableBitStateAndRules) {
  struct Case {
    const char* name;
    std::uint32_t rdp_bits;
    std::optional<FirewallState> state;
    bool state_throws;
    std::optional<std::vector<app::RdpGroupRule>> rules;
    bool rules_throw;
    RdpPortExposure expected;
  };
  const std::uint32_t on = 3389 | orvane::core::rdp_probe_bits::supported | orvane::core::rdp_probe_bits::enabled;
  const std::uint32_t off = 3389 | orvane::core::rdp_probe_bits::supported;
  const Case cases[] = {
      {"open", on, home_with_rule, false, open_rdp_rules(), false, RdpPortExposure::OpenByRule},
      {"remote desktop off", off, home_with_rule, false, open_rdp_rules(), false, RdpPortExposure::Closed},
      {"firewall off", on, firewall_off, false, std::nullopt, false, RdpPortExposure::FirewallOff},
      {"rules unread", on, home_with_rule, false, std::nullopt, false, RdpPortExposure::Closed},
      {"rules reader threw", on, home_with_rule, false, open_rdp_rules(), true, RdpPortExposure::Closed},
      {"state reader threw", on, home_with_rule, true, open_rdp_rules(), false, RdpPortExposure::OpenByRule},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    log::Capture capture;
    FakeDesktop desktop;
    desktop.rdp_bits = c.rdp_bits;
    ScriptedAccess access;
    access.states = {c.state};
    access.state_throws = c.state_throws;
    access.rdp_rules = c.rules;
    access.rules_throw = c.rules_throw;
    auto proxy = std::make_shared<RecordingProxy>();
    app::report_rdp_exposure(desktop, access, proxy);
    EXPECT_EQ(describe_events(proxy->posted()),
              Strings{"RdpExposure(" + std::to_string(static_cast<int>(c.expected)) + ")"});
    EXPECT_TRUE(capture.contains(log::Level::info, "orvane_pc",
                                 "원격 데스크톱 포트: " + std::string(app::rdp_port_exposure_name(c.expected))));
    EXPECT_EQ(capture.events().size(), 1u);
    for (auto id : access.reader_threads) EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(FirewallRecheckLoop, QuietEveryThirtySecondsUntilAPostFails) {
  log::Capture capture;
  ScriptedAccess access;
  access.states = {home_without_rule, home_with_rule, std::nullopt};
  auto proxy = std::make_shared<RecordingProxy>();
  proxy->fail_after(3);
  std::vector<std::chrono::steady_clock::duration> sleeps;
  app::firewall_recheck_loop(access, proxy, [&](std::chrono::steady_clock::duration d) { sleeps.push_back(d); });
  EXPECT_EQ(describe_events(proxy->posted()),
            (Strings{"Firewall(quiet,2)", "Firewall(quiet,none)", "Firewall(quiet,none)"}));
  EXPECT_EQ(sleeps, std::vector<std::chrono::steady_clock::duration>(4, std::chrono::seconds(30)));
  EXPECT_TRUE(capture.events().empty());
}

TEST(FirewallActionWorker, EachClassAndEachRelaunchResult) {
  struct Case {
    const char* name;
    FirewallClass firewall_class;
    std::optional<app::RelaunchError> error;
    Strings desktop_calls;
    std::size_t relaunches;
  };
  const std::string failed = "방화벽 규칙을 추가하지 못했습니다.\n관리자 확인 창에서 [예]를 눌렀는지 확인해 주세요.\n\n";
  const Case cases[] = {
      {"public network", FirewallClass::UsePrivateNetwork, std::nullopt, {"shell_open:ms-settings:network"}, 0},
      {"company network",
       FirewallClass::CompanyNetwork,
       std::nullopt,
       {"box:이 PC가 회사(도메인) 네트워크에 연결되어 있어 폰의 연결을 받을 수 없습니다.\n\nOrvane PC는 집처럼 개인 "
        "네트워크에서 쓸 수 있습니다. 회사 PC라면 관리자에게 문의해 주세요."},
       0},
      {"rule added",
       FirewallClass::AddRule,
       std::nullopt,
       {"box:방화벽에 연결 허용을 추가했습니다.\n\n이제 폰에서 이 PC에 연결할 수 있습니다."},
       1},
      {"narrowed",
       FirewallClass::NarrowRule,
       std::nullopt,
       {"box:방화벽 규칙을 같은 네트워크에서 필요한 포트만 받도록 좁혔습니다.\n\n폰 연결과 집 밖 연결은 그대로 됩니다."},
       1},
      {"declined", FirewallClass::AddRule, app::RelaunchError{1223u, "The operation was canceled by the user."}, {}, 1},
      {"copy failed",
       FirewallClass::AddRule,
       app::RelaunchError{std::nullopt, "규칙을 고치지 못했습니다(코드 1)"},
       {"error:" + failed + "규칙을 고치지 못했습니다(코드 1)"},
       1},
      {"timed out",
       FirewallClass::NarrowRule,
       app::RelaunchError{std::nullopt, "규칙을 고치지 못했습니다(코드 259)"},
       {"error:" + failed + "규칙을 고치지 못했습니다(코드 259)"},
       1},
      {"packaged",
       FirewallClass::AddRule,
       app::RelaunchError{std::nullopt, std::string(app::packaged_refusal_text)},
       {"error:" + failed + std::string(app::packaged_refusal_text)},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    ScriptedAccess access;
    access.relaunch = [&](ElevatedChange) -> app::RelaunchResult {
      if (c.error) return std::unexpected(*c.error);
      return {};
    };
    auto proxy = std::make_shared<RecordingProxy>();
    std::atomic<bool> running{false};
    app::firewall_action_worker(desktop, access, proxy, c.firewall_class, running);
    EXPECT_EQ(desktop.calls(), c.desktop_calls);
    EXPECT_EQ(access.relaunches, std::vector<ElevatedChange>(c.relaunches, ElevatedChange::FirewallFix));
    // The re-check follows in every case, quietly.
    EXPECT_EQ(describe_events(proxy->posted()), Strings{"Firewall(quiet,2)"});
    EXPECT_FALSE(running.load());
  }
}

TEST(FirewallActionWorker, TwoQuickClicksGiveOneRelaunch) {
  FakeDesktop desktop;
  ScriptedAccess access;
  std::promise<void> relaunch_entered;
  std::promise<void> release;
  auto released = release.get_future().share();
  bool first_relaunch = true;
  access.relaunch = [&](ElevatedChange) {
    if (std::exchange(first_relaunch, false)) {
      relaunch_entered.set_value();
      released.wait();
    }
    return app::RelaunchResult{};
  };
  auto first_proxy = std::make_shared<RecordingProxy>();
  auto second_proxy = std::make_shared<RecordingProxy>();
  std::atomic<bool> running{false};

  std::thread first([&] { app::firewall_action_worker(desktop, access, first_proxy, FirewallClass::AddRule, running); });
  relaunch_entered.get_future().wait();
  EXPECT_TRUE(running.load());
  app::firewall_action_worker(desktop, access, second_proxy, FirewallClass::AddRule, running);
  // The second click found the change running: no relaunch, no re-check, and the flag stays set.
  EXPECT_TRUE(second_proxy->posted().empty());
  EXPECT_TRUE(running.load());
  release.set_value();
  first.join();

  EXPECT_EQ(access.relaunches.size(), 1u);
  EXPECT_EQ(describe_events(first_proxy->posted()), Strings{"Firewall(quiet,2)"});
  EXPECT_FALSE(running.load());
  // Once it is over, the next click relaunches again.
  app::firewall_action_worker(desktop, access, second_proxy, FirewallClass::AddRule, running);
  EXPECT_EQ(access.relaunches.size(), 2u);
}

TEST(FirewallActionWorker, AnExceptionInTheRelaunchClearsTheFlag) {
  FakeDesktop desktop;
  ScriptedAccess access;
  access.relaunch = [](ElevatedChange) -> app::RelaunchResult { throw std::runtime_error("lost"); };
  auto proxy = std::make_shared<RecordingProxy>();
  std::atomic<bool> running{false};
  EXPECT_THROW(app::firewall_action_worker(desktop, access, proxy, FirewallClass::AddRule, running), std::runtime_error);
  EXPECT_FALSE(running.load());
  desktop.answers = {true};
  EXPECT_THROW(app::rdp_port_action_worker(desktop, access, proxy, RdpPortExposure::OpenByRule, running),
               std::runtime_error);
  EXPECT_FALSE(running.load());
}

TEST(RdpPortActionWorker, QuestionsRelaunchAndTheRecheck) {
  const std::string failed = "원격 데스크톱 포트를 닫지 못했습니다.\n관리자 확인 창에서 [예]를 눌렀는지 확인해 주세요.\n\n";
  const std::string closed =
      "원격 데스크톱 포트를 닫았습니다.\n\n폰의 [RDP 연결]은 그대로 쓸 수 있습니다. 다른 PC에서 원격 데스크톱으로 "
      "들어와야 하면, Windows 설정의 원격 데스크톱을 껐다가 다시 켜면 다시 열립니다.";
  struct Case {
    const char* name;
    RdpPortExposure exposure;
    bool answer;
    bool already_running;
    std::optional<app::RelaunchError> error;
    Strings after_question;
    std::size_t relaunches;
  };
  const Case cases[] = {
      {"security opened", RdpPortExposure::FirewallOff, true, false, std::nullopt,
       {"shell_open:windowsdefender://network"}, 0},
      {"security kept", RdpPortExposure::FirewallOff, false, false, std::nullopt, {}, 0},
      {"closed", RdpPortExposure::OpenByRule, true, false, std::nullopt, {"box:" + closed}, 1},
      {"kept open", RdpPortExposure::OpenByRule, false, false, std::nullopt, {}, 0},
      {"declined", RdpPortExposure::OpenByRule, true, false, app::RelaunchError{1223u, "cancelled"}, {}, 1},
      {"failed", RdpPortExposure::OpenByRule, true, false, app::RelaunchError{5u, "Access is denied."},
       {"error:" + failed + "Access is denied."}, 1},
      {"another change running", RdpPortExposure::OpenByRule, true, true, std::nullopt, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop desktop;
    desktop.answers = {c.answer};
    desktop.rdp_bits = 3389 | orvane::core::rdp_probe_bits::supported | orvane::core::rdp_probe_bits::enabled;
    ScriptedAccess access;
    access.states = {home_with_rule};
    access.rdp_rules = open_rdp_rules();
    access.relaunch = [&](ElevatedChange) -> app::RelaunchResult {
      if (c.error) return std::unexpected(*c.error);
      return {};
    };
    auto proxy = std::make_shared<RecordingProxy>();
    std::atomic<bool> running{c.already_running};
    app::rdp_port_action_worker(desktop, access, proxy, c.exposure, running);

    const auto question = c.exposure == RdpPortExposure::FirewallOff ? app::open_windows_security_question()
                                                                     : app::close_rdp_port_question();
    const auto calls = desktop.calls();
    const auto after = std::find_if(calls.begin(), calls.end(), [](const std::string& s) {
      return !s.starts_with("ask:") && !s.starts_with("buttons:");
    });
    EXPECT_EQ(desktop.calls_of("ask:"), Strings{question.text});
    EXPECT_EQ(Strings(after, calls.end()), c.after_question);
    EXPECT_EQ(access.relaunches, std::vector<ElevatedChange>(c.relaunches, ElevatedChange::RdpPortClose));
    // The exposure is checked again in every case; the flag is left as found or cleared by its setter.
    EXPECT_EQ(describe_events(proxy->posted()), Strings{"RdpExposure(1)"});
    EXPECT_EQ(running.load(), c.already_running);
  }
}

}  // namespace
