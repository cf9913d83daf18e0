// The built orvane-pc.exe as the user meets it: started with a fresh settings folder in the
// user's roaming folder, it logs, listens, welcomes a paired phone, keeps its sign-in value,
// shows its status box on a second start and ends with 0 on "종료"; a settings folder that
// can't be made ends it with 1 after its box. With the real platform parts: a seeded phone is
// offered input, the view and power, moves the cursor, gets an answer to a lock and frames of the
// screen; the firewall switch fails with Wine's COM error; a fresh phone pairs by the code with a
// click on [연결 허용].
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
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/daily_log.hpp"
#include "app/tray_menu.hpp"
#include "app/window_geometry.hpp"
#include "app/win32/gdi_draw.hpp"
#include "app/win32/win_tray.hpp"
#include "app/win32/window_support.hpp"
#include "core/identity/devices.hpp"
#include "proto/codes.hpp"
#include "proto/message.hpp"
#include "support/seed_phone.hpp"
#include "support/temp_folder.hpp"
#include "support/test_phone.hpp"
#include "support/test_tls_client.hpp"
#include "gui_support.hpp"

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

// Whether `text` is a whole line's end in the log.
bool has_line(const std::string& log, const std::string& text) {
  for (auto at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
    const auto next = at + text.size();
    if (next < log.size() && (log[next] == '\r' || log[next] == '\n')) return true;
  }
  return false;
}

// Skips the notices and view states in between: the first message of type T within `bound`.
template <class T>
std::expected<T, std::string> next_of(orvane::test::TestPhone& phone, std::chrono::milliseconds bound = 30s) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  std::string seen;
  while (std::chrono::steady_clock::now() < deadline) {
    auto item = phone.receive(5s);
    if (item.is_end()) return std::unexpected(seen + orvane::test::describe(item));
    if (!item.is_text()) continue;
    auto message = orvane::proto::decode_message(item.data);
    if (message) {
      if (auto* wanted = std::get_if<T>(&*message)) return std::move(*wanted);
    }
    seen += item.data + "\n";
  }
  return std::unexpected(seen + "timed out");
}

// The program's window of `class_name` titled `title`, if it has one.
HWND find_program_window(DWORD process_id, const wchar_t* class_name, const wchar_t* title) {
  for (HWND window = FindWindowExW(nullptr, nullptr, class_name, title); window != nullptr;
       window = FindWindowExW(nullptr, window, class_name, title)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == process_id) return window;
  }
  return nullptr;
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

  // Starts the program and waits for its start-up and its tray.
  void start_and_wait() {
    program_ = start_program();
    ASSERT_NE(program_, nullptr);
    ASSERT_TRUE(eventually(
        [&] {
          return read_all(todays_log()).find("다시 시작 뒤 자동 로그인: ") != std::string::npos &&
                 find_tray_window(program_->info.dwProcessId) != nullptr;
        },
        start_bound))
        << read_all(todays_log());
  }

  orvane::test::TestPhone connect_when_listening() {
    std::uint16_t port = 0;
    std::optional<orvane::test::TestPhone> phone;
    EXPECT_TRUE(eventually(
        [&] {
          auto connected = connect_phone(settings_, port);
          if (connected) phone.emplace(std::move(*connected));
          return phone.has_value();
        },
        start_bound));
    if (!phone) throw std::runtime_error("no phone connection");
    return std::move(*phone);
  }

  // "종료" from the tray menu, and the exit code 0.
  void quit() {
    const HWND tray = find_tray_window(program_->info.dwProcessId);
    ASSERT_NE(tray, nullptr);
    ASSERT_TRUE(
        PostMessageW(tray, WM_COMMAND, orvane::app::win32::WinTray::command_id(orvane::app::TrayItem::Quit), 0));
    EXPECT_EQ(wait_exit(*program_, exit_bound), std::optional<DWORD>(0));
  }

  std::unique_ptr<ProcessHandles> program_;
};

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

TEST_F(OrvanePcProgram, ASeededPhoneMovesTheCursorLocksAndViewsTheScreen) {
  const auto credentials = orvane::test::seed_phone(settings_);
  ASSERT_NO_FATAL_FAILURE(start_and_wait());
  // The two firewall checks at start-up (Wine's firewall object answers E_NOTIMPL: nothing known).
  EXPECT_TRUE(eventually(
      [&] {
        const auto log = read_all(todays_log());
        return has_line(log, "info orvane_pc: 방화벽 안내: None") &&
               has_line(log, "info orvane_pc: 원격 데스크톱 포트: Closed");
      },
      start_bound))
      << read_all(todays_log());

  // From here on the phone never stays silent for long: the session ends an idle phone.
  auto phone = connect_when_listening();
  auto welcome = phone.hello(credentials);
  ASSERT_TRUE(welcome) << welcome.error();
  // The real screen, input, power handler and network information, in the fixed order.
  EXPECT_EQ(welcome->features,
            (std::vector<std::string>{"cursor_view", "view_fit", "input", "open_app", "power", "wake"}));

  // A relative move lands exactly (the prefix has no pointer acceleration).
  ASSERT_TRUE(SetCursorPos(400, 300));
  POINT before{};
  ASSERT_TRUE(eventually([&] { return GetCursorPos(&before) && before.x == 400 && before.y == 300; }, 30s));
  ASSERT_TRUE(phone.send(orvane::proto::MouseMove{37, -21}));
  POINT after{};
  EXPECT_TRUE(eventually([&] { return GetCursorPos(&after) && (after.x != 400 || after.y != 300); }, 30s));
  EXPECT_EQ(after.x, 437);
  EXPECT_EQ(after.y, 279);

  // Wine's LockWorkStation is a stub that fails: the answer still comes first, then the warning.
  ASSERT_TRUE(phone.send(orvane::proto::Power{7, "lock"}));
  auto ok = next_of<orvane::proto::PowerOk>(phone);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->id, 7u);

  // The view: a streaming state, then binary frames of the screen.
  ASSERT_TRUE(phone.send(orvane::proto::ViewStart{8, 640, 400, 0, std::nullopt}));
  std::optional<orvane::test::Incoming> frame;
  std::string before_frame;
  ASSERT_TRUE(eventually(
      [&] {
        auto item = phone.receive(5s);
        if (item.is_binary()) frame = std::move(item);
        else before_frame += orvane::test::describe(item) + "\n";
        return frame.has_value() || item.is_end();
      },
      start_bound));
  ASSERT_TRUE(frame.has_value()) << before_frame;
  ASSERT_GE(frame->data.size(), 4u);
  EXPECT_EQ(frame->data.substr(0, 4), "OVV1");
  EXPECT_THAT(before_frame, HasSubstr(orvane::proto::encode_message(
                                orvane::proto::ViewState{8, orvane::proto::ViewStreamState::Streaming})));
  ASSERT_TRUE(phone.send(orvane::proto::ViewStop{9}));

  // The lock runs on a thread of its own: wait for its failure before quitting.
  EXPECT_TRUE(eventually(
      [&] { return read_all(todays_log()).find("warning orvane_pc::power_win: 화면을 잠그지 못했습니다: ") != std::string::npos; },
      start_bound));
  ASSERT_NO_FATAL_FAILURE(quit());
  const auto log = read_all(todays_log());
  EXPECT_TRUE(has_line(log, "info orvane_pc::power_win: 전원 요청: lock (Test phone)")) << log;
  EXPECT_THAT(log, HasSubstr("warning orvane_pc::power_win: 화면을 잠그지 못했습니다: "));
}

TEST_F(OrvanePcProgram, TheFirewallFixSwitchExitsOneWithTheComErrorOnStandardError) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, &inherit, 64 * 1024));
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  ProcessHandles process;
  std::wstring command = L"\"" + program_path().wstring() + L"\" --firewall-fix";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdError = write_end;
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                      &process.info);
  CloseHandle(write_end);
  ASSERT_TRUE(started) << GetLastError();
  EXPECT_EQ(wait_exit(process, exit_bound), std::optional<DWORD>(1));
  // Everything it wrote is in the pipe once it has ended.
  std::string text;
  DWORD available = 0;
  while (PeekNamedPipe(read_end, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
    std::string chunk(available, '\0');
    DWORD got = 0;
    if (!ReadFile(read_end, chunk.data(), available, &got, nullptr)) break;
    text.append(chunk, 0, got);
  }
  CloseHandle(read_end);
  // The runtime's text mode writes the line break as CR LF.
  EXPECT_TRUE(text.ends_with("(0x80004001)\r\n")) << text;
  EXPECT_EQ(text.find('\n'), text.size() - 1) << text;
  // Nothing else ran: no settings folder.
  std::error_code ec;
  EXPECT_FALSE(fs::exists(settings_, ec));
}

TEST_F(OrvanePcProgram, AFreshPhonePairsByTheCodeWithAClickOnAllow) {
  namespace app = orvane::app;
  namespace proto = orvane::proto;
  ASSERT_NO_FATAL_FAILURE(start_and_wait());
  const DWORD id = program_->info.dwProcessId;
  auto phone = connect_when_listening();
  const auto nonce = proto::random_32();
  ASSERT_TRUE(phone.send(
      proto::PairStart{1, "E2E phone", proto::Platform::Android, proto::encode_b64url(proto::compute_commitment(nonce))}));
  auto challenge = phone.expect<proto::PairChallenge>(30s);
  ASSERT_TRUE(challenge) << challenge.error();
  ASSERT_TRUE(phone.send(proto::PairReveal{2, proto::encode_b64url(nonce)}));

  // The code window; the phone may say it entered the code no sooner than two seconds after.
  HWND window = nullptr;
  ASSERT_TRUE(eventually(
      [&] { return (window = find_program_window(id, L"OrvanePairWindow", L"Orvane PC 짝 맺기")) != nullptr; },
      start_bound));
  const auto shown = std::chrono::steady_clock::now();
  EXPECT_NE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST, 0);
  ASSERT_TRUE(eventually([&] { return std::chrono::steady_clock::now() - shown > 2500ms; }, 30s));
  ASSERT_TRUE(phone.send(proto::PairEntered{3}));

  // [연결 허용] turns solid one second after the confirm view appeared; then a click allows.
  const app::PixelRect client = app::win32::client_rect(window);
  const float s = app::win32::window_scale(window);
  const auto buttons = app::confirm_button_rects(client, s);
  ASSERT_TRUE(orvane::test::shows(window, buttons.allow.left + 20, buttons.allow.top + 10, app::win32::colour::accent));
  const auto clicked = std::chrono::steady_clock::now();
  SendMessageW(window, WM_LBUTTONUP, 0,
               orvane::test::client_point(buttons.allow.left + 20, (buttons.allow.top + buttons.allow.bottom) / 2));
  auto ok = next_of<proto::PairOk>(phone);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->id, 3u);

  const auto devices = orvane::core::parse_devices(read_all(settings_ / "devices.json"));
  ASSERT_TRUE(devices.has_value()) << read_all(settings_ / "devices.json");
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ(devices->front().device_id, ok->device_id);
  EXPECT_EQ(devices->front().name, "E2E phone");
  const auto token = proto::decode_b64url_32(ok->token);
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(devices->front().token_hash, proto::sha256_array(*token));

  // The done view stays 1.5 s, then the window is gone.
  EXPECT_TRUE(eventually([&] { return !IsWindow(window); }, start_bound));
  EXPECT_GE(std::chrono::steady_clock::now() - clicked, 1400ms);

  ASSERT_NO_FATAL_FAILURE(quit());
}

}  // namespace
