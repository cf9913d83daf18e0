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
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "support/temp_folder.hpp"
#include "support/test_relay.hpp"
#include "support/test_tls_client.hpp"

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

  // Starts the program with a HOME of its own and no other configuration in the environment (but
  // `extra_env`); it binds on loopback only. With `with_log`, standard error (the log) is read
  // together with standard output.
  void launch(std::vector<std::string> extra_args, std::vector<std::string> extra_env = {}, bool with_log = false) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    std::vector<std::string> args = {program_path().string(), "--bind", "127.0.0.1"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(with_log ? pipe_fds[1] : null, STDERR_FILENO);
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

// A pattern that matches `text` literally.
std::regex literally(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex(std::regex_replace(text, special, R"(\$&)"));
}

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

// Outside access on, the relay given by ORVANE_RELAY_URL: the console says which address it uses,
// registers there (the tray's "대기 중"), a phone through the relay meets the PC's certificate,
// and Ctrl-C still ends it cleanly.
TEST_F(ConsoleProgram, WithOutsideAccessOnItRegistersAtTheRelayOfOrvaneRelayUrl) {
  orvane::test::TestRelay relay;
  const fs::path settings = home_ / ".config" / "Orvane PC" / "config";
  fs::create_directories(settings);
  orvane::test::write_text(settings / "settings.json", R"({"allowRemote":true})");
  const std::string url = relay.url("localhost");
  launch({}, {"ORVANE_RELAY_URL=" + url}, true);
  ASSERT_TRUE(wait_for_line(literally("중계 주소를 환경 변수 값으로 바꿉니다: " + url))) << output();
  ASSERT_TRUE(wait_for_line(std::regex("^중계 주소: " + std::string("ws://localhost:")))) << output();
  ASSERT_TRUE(wait_for_line(std::regex("^집 밖 연결: 대기 중$"))) << output();
  ASSERT_FALSE(relay.registrations().empty());
  EXPECT_TRUE(relay.registrations()[0].signature_valid);

  orvane::test::TestTlsClient::Options phone;
  phone.port = relay.phone_port();
  phone.fingerprint = orvane::test::der_fingerprint(orvane::test::read_text(settings / "cert.der"));
  auto connected = orvane::test::TestTlsClient::connect(phone);
  EXPECT_TRUE(connected.has_value()) << (connected ? "" : connected.error());

  EXPECT_EQ(interrupt_and_wait(), 0) << output();
  EXPECT_TRUE(wait_for_line(std::regex("마쳤습니다$"), 5s)) << output();
}

// A relay that cannot be reached: the newcomer sees the connecting line, the reason at DEBUG,
// the failed line, then a DEBUG line per retry; Ctrl-C ends it during the pause.
TEST_F(ConsoleProgram, AnUnreachableRelayShowsWhyOnTheConsole) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto closed_port = std::to_string(probe.local_endpoint().port());
  probe.close();
  const fs::path settings = home_ / ".config" / "Orvane PC" / "config";
  fs::create_directories(settings);
  orvane::test::write_text(settings / "settings.json", R"({"allowRemote":true})");
  launch({}, {"ORVANE_RELAY_URL=ws://localhost:" + closed_port + "/orvane/relay/v1"}, true);
  ASSERT_TRUE(wait_for_line(std::regex("^집 밖 연결: 연결하는 중$"))) << output();
  const auto refused = literally("debug orvane_core::relay: 중계에 붙지 못함: io: ");
  ASSERT_TRUE(wait_for_line(refused)) << output();
  ASSERT_TRUE(wait_for_line(std::regex("^집 밖 연결: 서버에 연결할 수 없음$"))) << output();
  ASSERT_TRUE(wait_for_line(refused)) << "the retry after 2 s: " << output();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(interrupt_and_wait(), 0) << output();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

}  // namespace
