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
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path program_path() {
  // Tests live in <build>/tests, the program in <build>/src/app.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "app" / "orvane-pc";
}

// A loopback address of its own for each start (all of 127.0.0.0/8 is loopback on Linux): the
// program listens on its fixed ports, and another test run on this machine may be running it too.
std::string own_loopback_address() {
  std::random_device seed;
  std::uniform_int_distribution<int> part(1, 254);
  return "127." + std::to_string(part(seed)) + "." + std::to_string(part(seed)) + "." + std::to_string(part(seed));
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
    std::vector<std::string> args = {program_path().string(), "--bind", own_loopback_address()};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, STDIN_FILENO);
      ::dup2(null, STDERR_FILENO);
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

}  // namespace
