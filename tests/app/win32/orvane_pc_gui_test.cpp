// The built orvane-pc.exe as the user meets it: started with a fresh settings folder in the
// user's roaming folder, it logs, listens, welcomes a paired phone, keeps its sign-in value,
// shows its status box on a second start and ends with 0 on "종료"; a settings folder that
// can't be made ends it with 1 after its box.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/daily_log.hpp"
#include "app/tray_menu.hpp"
#include "app/win32/win_tray.hpp"
#include "support/seed_phone.hpp"
#include "support/temp_folder.hpp"
#include "support/test_phone.hpp"
#include "support/test_tls_client.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Bounds only: a loaded machine under Wine may be slow, never wrong.
constexpr auto start_bound = 120s;
constexpr auto exit_bound = 60s;

constexpr const wchar_t* autostart_name = L"Orvane PC end-to-end";
constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

struct ProcessHandles {
  PROCESS_INFORMATION info{};
  ~ProcessHandles() {
    if (info.hProcess != nullptr) {
      // A test that failed half-way leaves no program behind.
      if (WaitForSingleObject(info.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(info.hProcess, 99);
      CloseHandle(info.hProcess);
    }
    if (info.hThread != nullptr) CloseHandle(info.hThread);
  }
};

fs::path program_path() { return fs::path(ORVANE_PC_EXE).make_preferred(); }

std::unique_ptr<ProcessHandles> start_program() {
  auto process = std::make_unique<ProcessHandles>();
  std::wstring command = L"\"" + program_path().wstring() + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process->info)) {
    ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
    return nullptr;
  }
  return process;
}

// The exit code, none when it still ran after `bound`.
std::optional<DWORD> wait_exit(const ProcessHandles& process, std::chrono::milliseconds bound) {
  if (WaitForSingleObject(process.info.hProcess, static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0) {
    return std::nullopt;
  }
  DWORD code = 0;
  GetExitCodeProcess(process.info.hProcess, &code);
  return code;
}

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

fs::path roaming_folder() {
  PWSTR path = nullptr;
  EXPECT_TRUE(SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path)));
  fs::path folder = path != nullptr ? fs::path(path) : fs::path();
  CoTaskMemFree(path);
  return folder;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A message box ("#32770", caption "Orvane PC") of the process, if one is open.
HWND find_box(DWORD process_id) {
  struct Search {
    DWORD process_id;
    HWND found = nullptr;
  } search{process_id};
  EnumWindows(
      [](HWND window, LPARAM param) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(param);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        wchar_t class_name[16]{};
        wchar_t title[32]{};
        GetClassNameW(window, class_name, 16);
        GetWindowTextW(window, title, 32);
        if (owner == s.process_id && std::wstring_view(class_name) == L"#32770" &&
            std::wstring_view(title) == L"Orvane PC") {
          s.found = window;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND find_tray_window(DWORD process_id) {
  for (HWND window = FindWindowExW(nullptr, nullptr, L"OrvaneTrayWindow", nullptr); window != nullptr;
       window = FindWindowExW(nullptr, window, L"OrvaneTrayWindow", nullptr)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process_id) return window;
  }
  return nullptr;
}

std::optional<std::wstring> run_value(const wchar_t* name) {
  wchar_t data[1024]{};
  DWORD size = sizeof(data);
  if (RegGetValueW(HKEY_CURRENT_USER, run_key, name, RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return std::wstring(data);
}

// remove_all of this runtime removes a folder while it still lists it, which Wine refuses; the
// whole tree is listed first and removed deepest first.
std::error_code remove_tree(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  if (!fs::is_directory(path, ec)) {
    fs::remove(path, ec);
    return ec;
  }
  std::vector<fs::path> entries{path};
  for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    entries.push_back(it->path());
  }
  if (ec) return ec;
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    fs::remove(*it, ec);
    if (ec) return ec;
  }
  return {};
}

std::wstring lower(std::wstring text) {
  for (auto& c : text) c = static_cast<wchar_t>(towlower(c));
  return text;
}

class OrvanePcProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    roaming_ = roaming_folder();
    ASSERT_FALSE(roaming_.empty());
    const auto ec = remove_tree(roaming_ / "dastrel");
    ASSERT_FALSE(ec) << ec.message();
    settings_ = roaming_ / "dastrel" / "Orvane PC" / "config";
    // A value left by a run that crashed would start the program at the prefix's next boot.
    RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, autostart_name);
    // The child inherits it: the test's own Run value, never the user's.
    SetEnvironmentVariableW(L"ORVANE_AUTOSTART_NAME", autostart_name);
  }

  void TearDown() override {
    RegDeleteKeyValueW(HKEY_CURRENT_USER, run_key, autostart_name);
    SetEnvironmentVariableW(L"ORVANE_AUTOSTART_NAME", nullptr);
    remove_tree(roaming_ / "dastrel");
  }

  fs::path todays_log() const {
    return settings_ / "logs" /
           orvane::app::daily_log_file_name("orvane-pc", "log", std::chrono::system_clock::now());
  }

  fs::path roaming_;
  fs::path settings_;
};

// Connects to the first of the program's ports whose certificate is the folder's.
std::expected<orvane::test::TestPhone, std::string> connect_phone(const fs::path& settings, std::uint16_t& port) {
  const auto fingerprint = orvane::test::der_fingerprint(read_all(settings / "cert.der"));
  std::string errors;
  for (std::uint16_t p = 47811; p <= 47815; ++p) {
    auto options = orvane::test::phone_to(p, fingerprint);
    options.connect_timeout = 5s;
    auto phone = orvane::test::TestPhone::connect(options);
    if (phone) {
      port = p;
      return phone;
    }
    errors += std::to_string(p) + ": " + phone.error() + "\n";
  }
  return std::unexpected(errors);
}

TEST_F(OrvanePcProgram, RunsWelcomesAPhoneAnswersASecondStartAndQuits) {
  const auto credentials = orvane::test::seed_phone(settings_);
  auto first = start_program();
  ASSERT_NE(first, nullptr);
  const DWORD first_id = first->info.dwProcessId;

  const std::string start_line = "Orvane PC 시작, 설정 폴더 " + settings_.string();
  ASSERT_TRUE(eventually(
      [&] {
        return read_all(todays_log()).find("다시 시작 뒤 자동 로그인: ") != std::string::npos &&
               find_tray_window(first_id) != nullptr;
      },
      start_bound))
      << read_all(todays_log());
  EXPECT_THAT(read_all(todays_log()), HasSubstr("info orvane_pc: " + start_line));

  // The seeded phone is welcomed over TLS pinned to the folder's certificate.
  std::uint16_t port = 0;
  std::optional<orvane::test::TestPhone> phone;
  ASSERT_TRUE(eventually(
      [&] {
        auto connected = connect_phone(settings_, port);
        if (connected) phone.emplace(std::move(*connected));
        return phone.has_value();
      },
      start_bound));
  EXPECT_EQ(port, 47811) << "another program held 47811 during the test";
  auto welcome = phone->hello(credentials);
  ASSERT_TRUE(welcome) << welcome.error();

  // launchAtLogin is on by default: the Run value is the quoted path of the program.
  const auto value = run_value(autostart_name);
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(lower(*value), lower(L"\"" + program_path().wstring() + L"\""));

  // A second start ends with 0 and the first shows its status box.
  auto second = start_program();
  ASSERT_NE(second, nullptr);
  const auto second_started = std::chrono::steady_clock::now();
  EXPECT_EQ(wait_exit(*second, exit_bound), std::optional<DWORD>(0));
  const auto second_took = std::chrono::steady_clock::now() - second_started;
  RecordProperty("second_start_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(second_took).count()));
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] { return (box = find_box(first_id)) != nullptr; }, start_bound));
  // Its second button closes it without pairing.
  PostMessageW(box, WM_COMMAND, IDNO, 0);
  EXPECT_TRUE(eventually([&] { return find_box(first_id) == nullptr; }, start_bound));
  EXPECT_EQ(read_all(todays_log()).find(start_line, read_all(todays_log()).find(start_line) + 1), std::string::npos)
      << "the second start wrote no log line";

  // "종료" from the tray menu.
  const HWND tray = find_tray_window(first_id);
  ASSERT_NE(tray, nullptr);
  ASSERT_TRUE(PostMessageW(tray, WM_COMMAND, orvane::app::win32::WinTray::command_id(orvane::app::TrayItem::Quit), 0));
  EXPECT_EQ(wait_exit(*first, exit_bound), std::optional<DWORD>(0));
  // The service said bye to the phone on its way out.
  EXPECT_TRUE(phone->wait_closed_by_server(10s));

  const auto log = read_all(todays_log());
  EXPECT_THAT(log, HasSubstr("info orvane_pc: 블루투스 주소: None"));
  EXPECT_THAT(log, HasSubstr("info orvane_pc: Store 판(포장된 상태): false"));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), '\n') << "the last line is whole";
  // What the information menu's third page opens.
  EXPECT_TRUE(fs::is_regular_file(program_path().parent_path() / "THIRD-PARTY-NOTICES.txt"));
}

TEST_F(OrvanePcProgram, ASettingsFolderThatCannotBeMadeEndsWithOneAfterItsBox) {
  // A file where the folder "dastrel" must go.
  orvane::test::write_text(roaming_ / "dastrel", "not a folder");
  auto program = start_program();
  ASSERT_NE(program, nullptr);
  HWND box = nullptr;
  ASSERT_TRUE(eventually([&] { return (box = find_box(program->info.dwProcessId)) != nullptr; }, start_bound));
  wchar_t text[512]{};
  GetDlgItemTextW(box, 0xFFFF, text, 512);
  EXPECT_THAT(std::wstring(text), ::testing::HasSubstr(L"설정 폴더를 열 수 없어 시작하지 못했습니다."));
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  EXPECT_EQ(wait_exit(*program, exit_bound), std::optional<DWORD>(1));
  std::error_code ec;
  EXPECT_FALSE(fs::exists(settings_, ec));
}

}  // namespace
