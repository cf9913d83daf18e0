// The console host as a new user starts it: a fresh HOME, the program run as built, its
// listening line on standard output, and a clean exit with status 0 on Ctrl-C (SIGINT).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/seed_phone.hpp"
#include "support/temp_folder.hpp"
#include "support/test_phone.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path program_path() {
  // Tests live in <build>/tests, the program in <build>/src/app.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "app" / "orvane-pc";
}

class ConsoleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace();
    home_ = temp_->path();
    ASSERT_TRUE(fs::exists(program_path())) << "build the orvane-pc target first: " << program_path();
  }

  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    temp_.reset();
  }

  // Starts the program with a HOME of its own and no other configuration in the environment;
  // it binds on loopback only.
  void launch(std::vector<std::string> extra_args) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::vector<std::string> args = {program_path().string(), "--bind", "127.0.0.1"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      // The log (standard error) comes through the same pipe, after the terminal's own lines.
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      ::dup2(pipe_fds[1], STDERR_FILENO);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::close(pipe_fds[0]);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(pipe_fds[1]);
    out_ = pipe_fds[0];
  }

  // Reads standard output until a line matches, or the time-out; the matching line.
  std::optional<std::string> wait_for_line(const std::regex& pattern, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, nl));
        pending_.erase(0, nl + 1);
        if (std::regex_search(lines_.back(), pattern)) return lines_.back();
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // Sends SIGINT and returns the exit status, or none when the program did not end in time.
  std::optional<int> interrupt_and_wait(std::chrono::milliseconds timeout = 20s) {
    ::kill(pid_, SIGINT);
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  std::string output() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all + pending_;
  }

  std::optional<orvane::test::TempFolder> temp_;
  fs::path home_;
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

const std::regex listening_line("포트 ([0-9]+)에서 연결을 기다립니다");

TEST_F(ConsoleProgram, ANewUserGetsASettingsFolderAListeningPortAndACleanExit) {
  launch({});
  auto listening = wait_for_line(listening_line);
  ASSERT_TRUE(listening) << output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*listening, m, listening_line));
  const int port = std::stoi(m[1].str());
  EXPECT_GE(port, 47811);
  EXPECT_LE(port, 47815);
  // With no phone paired the pairing prompt comes up: a QR offer, or why none can be shown.
  ASSERT_TRUE(wait_for_line(std::regex("^\\[페어링\\] ")));

  const fs::path settings = home_ / ".config" / "Orvane PC" / "config";
  EXPECT_TRUE(fs::exists(settings / "identity.json")) << output();
  EXPECT_TRUE(fs::exists(settings / "cert.der"));

  EXPECT_EQ(interrupt_and_wait(), 0) << output();
  EXPECT_TRUE(wait_for_line(std::regex("마쳤습니다$"), 5s)) << output();
}

TEST_F(ConsoleProgram, TheSettingsOptionChoosesTheFolder) {
  const fs::path chosen = home_ / "elsewhere";
  launch({"--settings", chosen.string()});
  ASSERT_TRUE(wait_for_line(listening_line)) << output();
  EXPECT_TRUE(fs::exists(chosen / "identity.json"));
  EXPECT_FALSE(fs::exists(home_ / ".config" / "Orvane PC"));
  EXPECT_EQ(interrupt_and_wait(), 0) << output();
}

TEST_F(ConsoleProgram, APhoneSeededIntoTheFolderIsWelcomedAndItsComingAndGoingPrinted) {
  const fs::path folder = home_ / "phones";
  const auto phone_credentials = orvane::test::seed_phone(folder);
  launch({"--settings", folder.string()});
  auto listening = wait_for_line(listening_line);
  ASSERT_TRUE(listening) << output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*listening, m, listening_line));
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1].str()));

  std::ifstream cert(folder / "cert.der", std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(cert)), std::istreambuf_iterator<char>());
  auto phone = orvane::test::TestPhone::connect(orvane::test::phone_to(port, orvane::test::der_fingerprint(der)));
  ASSERT_TRUE(phone) << phone.error();
  auto welcome = phone->hello(phone_credentials);
  ASSERT_TRUE(welcome) << welcome.error();
  EXPECT_EQ(welcome->features, (std::vector<std::string>{"input", "open_app", "power"}))
      << "the console logs what it gets";
  EXPECT_TRUE(wait_for_line(std::regex("폰이 연결되었습니다: Test phone \\(" + phone_credentials.device_id + "\\)$")))
      << output();

  ASSERT_TRUE(phone->close());
  EXPECT_TRUE(wait_for_line(std::regex("폰 연결이 끝났습니다: " + phone_credentials.device_id + "$"))) << output();
  EXPECT_EQ(interrupt_and_wait(), 0) << output();
}

TEST_F(ConsoleProgram, APhonesInputAndPowerRequestsAreLoggedAndNothingElseHappens) {
  const fs::path folder = home_ / "phones";
  const auto phone_credentials = orvane::test::seed_phone(folder);
  launch({"--settings", folder.string()});
  auto listening = wait_for_line(listening_line);
  ASSERT_TRUE(listening) << output();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*listening, m, listening_line));
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1].str()));

  std::ifstream cert(folder / "cert.der", std::ios::binary);
  const std::string der((std::istreambuf_iterator<char>(cert)), std::istreambuf_iterator<char>());
  auto phone = orvane::test::TestPhone::connect(orvane::test::phone_to(port, orvane::test::der_fingerprint(der)));
  ASSERT_TRUE(phone) << phone.error();
  auto welcome = phone->hello(phone_credentials);
  ASSERT_TRUE(welcome) << welcome.error() << "\n" << output();
  ASSERT_TRUE(phone->expect<orvane::proto::Relay>());
  ASSERT_TRUE(phone->expect<orvane::proto::Rdp>());

  namespace proto = orvane::proto;
  ASSERT_TRUE(phone->send(proto::MouseMove{-3, 12}));
  EXPECT_TRUE(wait_for_line(std::regex("입력: move_mouse -3 12$"))) << output();
  ASSERT_TRUE(phone->send(proto::MouseButton{proto::PointerButton::Left, proto::KeyAction::Down}));
  EXPECT_TRUE(wait_for_line(std::regex("입력: press_mouse_button left down$"))) << output();
  ASSERT_TRUE(phone->send(proto::Key{4, 2, proto::KeyAction::Down}));
  EXPECT_TRUE(wait_for_line(std::regex("입력: press_key 4 2 down$"))) << output();
  ASSERT_TRUE(phone->send(proto::Text{"secret"}));
  EXPECT_TRUE(wait_for_line(std::regex("입력: type_text \\(6 bytes\\)$"))) << output();
  ASSERT_TRUE(phone->send(proto::OpenApp{"youtube"}));
  EXPECT_TRUE(wait_for_line(std::regex("입력: open_url https://www\\.youtube\\.com/$"))) << output();

  std::uint64_t id = 20;
  for (const char* action : {"lock", "sleep", "restart", "shutdown"}) {
    ASSERT_TRUE(phone->send(proto::Power{id, action}));
    auto ok = phone->expect<proto::PowerOk>();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->id, id++);
    EXPECT_TRUE(wait_for_line(std::regex(std::string("전원 요청: ") + action + " \\(Test phone\\)$"))) << output();
  }

  // The phone goes away with Shift+A and the left button still down: both are let go.
  phone->drop();
  EXPECT_TRUE(wait_for_line(std::regex("입력: press_key 4 0 up$"))) << output();
  EXPECT_TRUE(wait_for_line(std::regex("입력: press_key 0 2 up$"))) << output();
  EXPECT_TRUE(wait_for_line(std::regex("입력: press_mouse_button left up$"))) << output();
  EXPECT_EQ(output().find("secret"), std::string::npos) << "typed text never reaches the log";
  EXPECT_EQ(interrupt_and_wait(), 0) << output();
}

}  // namespace
