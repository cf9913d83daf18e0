// The console host as a new user starts it: a fresh HOME, the program run as built, its lines on
// standard output, its errors on standard error, and a clean exit with status 0 on Ctrl-C
// (SIGINT), SIGTERM or a closed terminal (SIGHUP). It binds on loopback only.

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/console/console_host.hpp"
#include "core/identity/settings.hpp"
#include "proto/codes.hpp"
#include "proto/pair_link.hpp"

#include "proto/frames.hpp"
#include "support/jpeg_probe.hpp"
#include "support/local_tcp_server.hpp"
#include "support/seed_phone.hpp"
#include "support/temp_folder.hpp"
#include "support/test_phone.hpp"
#include "support/test_relay.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

fs::path program_path() {
  // Tests live in <build>/tests, the program in <build>/src/app.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "src" / "app" / "orvane-pc";
}

struct Launch {
  std::vector<std::string> args;
  // The whole environment of the program.
  std::vector<std::string> env;
  // Runs the program as this user (the test must be root for that).
  std::optional<uid_t> as_user;
  // Standard input through a pipe that type() writes to; otherwise it is empty.
  bool with_input = false;
};

// One run of the program: standard output through a pipe, standard error into a file, standard
// input empty or typed into.
class Program {
 public:
  Program(const Launch& launch, const fs::path& stderr_file) : stderr_file_(stderr_file) {
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) return;
    int input_fds[2] = {-1, -1};
    if (launch.with_input && ::pipe(input_fds) != 0) return;
    const int err = ::open(stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::vector<std::string> args = {program_path().string(), "--bind", "127.0.0.1"};
    args.insert(args.end(), launch.args.begin(), launch.args.end());
    std::vector<std::string> env = launch.env;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(launch.with_input ? input_fds[0] : null, STDIN_FILENO);
      ::close(pipe_fds[0]);
      if (launch.with_input) ::close(input_fds[1]);
      if (launch.as_user) {
        const passwd* user = ::getpwuid(*launch.as_user);
        if (user == nullptr || ::setgroups(0, nullptr) != 0 || ::setgid(user->pw_gid) != 0 ||
            ::setuid(*launch.as_user) != 0) {
          ::_exit(126);
        }
      }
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
    ::close(err);
    out_ = pipe_fds[0];
    if (launch.with_input) {
      ::close(input_fds[0]);
      in_ = input_fds[1];
    }
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    close_output();
    if (in_ >= 0) ::close(in_);
  }

  bool started() const { return pid_ > 0 && out_ >= 0; }
  pid_t pid() const { return pid_; }

  // Reads standard output until a line matches, or the time-out; the matching line. With
  // `unfinished`, the text after the last line break counts as a line too (a question waiting
  // for its answer) and is consumed when it matches.
  std::optional<std::string> wait_for_line(const std::regex& pattern, std::chrono::milliseconds timeout = 30s,
                                           bool unfinished = false) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (std::size_t nl; (nl = pending_.find('\n')) != std::string::npos;) {
        lines_.push_back(pending_.substr(0, nl));
        pending_.erase(0, nl + 1);
        if (std::regex_search(lines_.back(), pattern)) return lines_.back();
      }
      if (unfinished && std::regex_search(pending_, pattern)) {
        lines_.push_back(std::exchange(pending_, {}));
        return lines_.back();
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left <= 0ms || out_ < 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char buffer[4096];
      const ssize_t n = ::read(out_, buffer, sizeof buffer);
      if (n <= 0) return std::nullopt;
      pending_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  // The question the program waits on, once it is printed.
  std::optional<std::string> wait_for_question(const std::regex& pattern) { return wait_for_line(pattern, 30s, true); }

  // A line typed on the program's standard input (launched with_input).
  bool type(const std::string& line) {
    const std::string text = line + "\n";
    return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }

  // Stops reading standard output, as `| head` does once it has its lines.
  void close_output() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }

  // The exit status (128 + the signal for a program killed by one), or none when the program
  // did not end in time.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout = 20s) {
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

  std::optional<int> signal_and_wait(int signal, std::chrono::milliseconds timeout = 20s) {
    ::kill(pid_, signal);
    return wait_exit(timeout);
  }

  std::string output() const {
    std::string all;
    for (const auto& l : lines_) all += l + "\n";
    return all + pending_;
  }

  // Reads what the program logs (standard error) until a line after the last one found matches,
  // or the time-out; the matching line.
  std::optional<std::string> wait_for_log_line(const std::regex& pattern, std::chrono::milliseconds timeout = 30s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const std::string all = errors();
      for (std::size_t nl; (nl = all.find('\n', log_read_)) != std::string::npos;) {
        const std::string line = all.substr(log_read_, nl - log_read_);
        log_read_ = nl + 1;
        if (std::regex_search(line, pattern)) return line;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(20ms);
    }
  }

  // What the program wrote to standard error so far.
  std::string errors() const {
    std::ifstream in(stderr_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path stderr_file_;
  pid_t pid_ = -1;
  int out_ = -1;
  int in_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::size_t log_read_ = 0;
};

class ConsoleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    temp_.emplace();
    home_ = temp_->path() / "home";
    fs::create_directory(home_);
    fs::permissions(home_, fs::perms::owner_all);
    ASSERT_TRUE(fs::exists(program_path())) << "build the orvane-pc target first: " << program_path();
  }

  void TearDown() override {
    programs_.clear();
    temp_.reset();
  }

  // A HOME of its own and no other configuration in the environment.
  std::vector<std::string> fresh_env() const {
    return {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  }

  Program& launch(Launch how) {
    const fs::path err = temp_->path() / ("stderr-" + std::to_string(programs_.size()) + ".txt");
    programs_.push_back(std::make_unique<Program>(how, err));
    EXPECT_TRUE(programs_.back()->started());
    return *programs_.back();
  }

  Program& launch(std::vector<std::string> args = {}) { return launch(Launch{std::move(args), fresh_env(), {}}); }

  fs::path default_settings() const { return home_ / ".config" / "Orvane PC" / "config"; }

  std::optional<orvane::test::TempFolder> temp_;
  fs::path home_;
  std::vector<std::unique_ptr<Program>> programs_;
};

const std::regex listening_line("포트 ([0-9]+)에서 연결을 기다립니다");
const std::regex finished_line("마쳤습니다$");

// The program's certificate as the phone pins it.
std::string certificate_of(const fs::path& folder) {
  std::ifstream cert(folder / "cert.der", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(cert)), std::istreambuf_iterator<char>());
}

// A test phone connected to `program` once it listens, pinned to the certificate in `folder`;
// none, with the failure recorded, when it does not listen or the phone cannot connect.
std::optional<orvane::test::TestPhone> connect_phone(Program& program, const fs::path& folder) {
  auto listening = program.wait_for_line(listening_line);
  EXPECT_TRUE(listening) << program.output() << program.errors();
  if (!listening) return std::nullopt;
  std::smatch m;
  EXPECT_TRUE(std::regex_search(*listening, m, listening_line));
  if (m.empty()) return std::nullopt;
  const auto port = static_cast<std::uint16_t>(std::stoi(m[1].str()));
  const auto fingerprint = orvane::test::der_fingerprint(certificate_of(folder));
  auto phone = orvane::test::TestPhone::connect(orvane::test::phone_to(port, fingerprint));
  EXPECT_TRUE(phone) << phone.error();
  if (!phone) return std::nullopt;
  return std::move(*phone);
}

TEST_F(ConsoleProgram, ANewUserGetsASettingsFolderAListeningPortAndACleanExit) {
  auto& program = launch();
  auto listening = program.wait_for_line(listening_line);
  ASSERT_TRUE(listening) << program.output() << program.errors();
  std::smatch m;
  ASSERT_TRUE(std::regex_search(*listening, m, listening_line));
  const int port = std::stoi(m[1].str());
  EXPECT_GE(port, 47811);
  EXPECT_LE(port, 47815);
  // With no phone paired the pairing prompt comes up: a QR offer, or why none can be shown.
  ASSERT_TRUE(program.wait_for_line(std::regex("^\\[페어링\\] ")));

  EXPECT_TRUE(fs::exists(default_settings() / "identity.json")) << program.output();
  EXPECT_TRUE(fs::exists(default_settings() / "cert.der"));
  EXPECT_EQ(fs::status(default_settings()).permissions() & (fs::perms::group_all | fs::perms::others_all),
            fs::perms::none)
      << "a new settings folder is the user's alone";

  EXPECT_EQ(program.signal_and_wait(SIGINT), 0) << program.output() << program.errors();
  EXPECT_TRUE(program.wait_for_line(finished_line, 5s)) << program.output();
}

TEST_F(ConsoleProgram, SigtermAndAClosedTerminalStopCleanlyToo) {
  for (const int signal : {SIGHUP, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    auto& program = launch();
    ASSERT_TRUE(program.wait_for_line(listening_line)) << program.output() << program.errors();
    EXPECT_EQ(program.signal_and_wait(signal), 0) << program.output() << program.errors();
    EXPECT_TRUE(program.wait_for_line(std::regex("^멈추는 중"), 5s)) << program.output();
    EXPECT_TRUE(program.wait_for_line(finished_line, 5s)) << program.output();
  }
}

TEST_F(ConsoleProgram, AClosedStandardOutputDoesNotKillIt) {
  // `orvane-pc | head -2`: the reader goes away after two lines.
  auto& program = launch();
  ASSERT_TRUE(program.wait_for_line(std::regex(".")));
  ASSERT_TRUE(program.wait_for_line(std::regex("."))) << program.output();
  program.close_output();
  // The stop writes its lines into the closed pipe; that must not end the program by SIGPIPE.
  EXPECT_EQ(program.signal_and_wait(SIGINT), 0) << program.output() << program.errors();
}

TEST_F(ConsoleProgram, TheSettingsOptionChoosesTheFolder) {
  const fs::path chosen = home_ / "elsewhere";
  auto& program = launch({"--settings", chosen.string()});
  ASSERT_TRUE(program.wait_for_line(listening_line)) << program.output() << program.errors();
  EXPECT_TRUE(fs::exists(chosen / "identity.json"));
  EXPECT_FALSE(fs::exists(home_ / ".config" / "Orvane PC"));
  EXPECT_EQ(program.signal_and_wait(SIGINT), 0) << program.output() << program.errors();
}

TEST_F(ConsoleProgram, ASecondHostOnTheSameFolderExitsAndLeavesTheFirstRunning) {
  auto& first = launch();
  ASSERT_TRUE(first.wait_for_line(listening_line)) << first.output() << first.errors();

  auto& second = launch();
  EXPECT_EQ(second.wait_exit(), 1) << second.output();
  EXPECT_NE(second.errors().find("다른 Orvane PC가 이 설정 폴더에서 이미 실행 중입니다: " + default_settings().string()),
            std::string::npos)
      << second.errors();
  EXPECT_FALSE(second.wait_for_line(std::regex("."), 5s)) << "it started nothing: " << second.output();

  EXPECT_EQ(first.signal_and_wait(SIGINT), 0) << first.output() << first.errors();
  // Once the first has ended, the folder is free again.
  auto& third = launch();
  ASSERT_TRUE(third.wait_for_line(listening_line)) << third.output() << third.errors();
  EXPECT_EQ(third.signal_and_wait(SIGINT), 0) << third.output() << third.errors();
}

TEST_F(ConsoleProgram, RefusesASettingsFolderOthersMayWrite) {
  const fs::path shared = home_ / "shared";
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all);
  auto& program = launch({"--settings", shared.string()});
  EXPECT_EQ(program.wait_exit(), 1) << program.output();
  EXPECT_NE(program.errors().find(shared.string()), std::string::npos) << program.errors();
  EXPECT_TRUE(fs::is_empty(shared)) << "nothing is written into it";
}

TEST_F(ConsoleProgram, AStartFailurePrintsTheActualError) {
  // Not a folder problem: a state file that cannot be read because a folder stands in its place.
  fs::create_directories(default_settings() / "identity.json");
  fs::permissions(default_settings(), fs::perms::owner_all);
  auto& program = launch();
  EXPECT_EQ(program.wait_exit(), 1) << program.output();
  const std::string errors = program.errors();
  const std::string reason = std::generic_category().message(EISDIR);
  std::smatch m;
  EXPECT_TRUE(std::regex_search(errors, m, std::regex("(^|\n)Orvane PC를 시작하지 못했습니다: [^\n]*" + reason)))
      << errors;
  EXPECT_NE(errors.find("설정 폴더: " + default_settings().string()), std::string::npos) << errors;
  EXPECT_EQ(errors.find("설정 폴더를 열 수 없어"), std::string::npos) << errors;
}

TEST_F(ConsoleProgram, AFailedStartOfTheServerSaysWhyOnTheStatusLineAndInTheLog) {
  // Every default port taken on loopback by this test.
  boost::asio::io_context io;
  std::vector<boost::asio::ip::tcp::acceptor> taken;
  for (std::uint16_t port = 47811; port <= 47815; ++port) {
    boost::system::error_code ec;
    boost::asio::ip::tcp::acceptor acceptor(io);
    acceptor.open(boost::asio::ip::tcp::v4(), ec);
    if (!ec) acceptor.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    if (!ec) acceptor.listen(1, ec);
    if (ec) GTEST_SKIP() << "port " << port << " is held by another program: " << ec.message();
    taken.push_back(std::move(acceptor));
  }
  const std::string reason = std::generic_category().message(EADDRINUSE);

  auto& program = launch();
  ASSERT_TRUE(program.wait_for_line(std::regex("^상태: 서버를 열지 못했습니다 \\(연속 1번\\): " + reason + "$")))
      << program.output() << program.errors();
  EXPECT_EQ(program.signal_and_wait(SIGINT), 0) << program.output() << program.errors();
  // The log's own line pattern on standard error: time, level, target, text.
  EXPECT_TRUE(std::regex_search(
      program.errors(),
      std::regex("(^|\n)[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} warning "
                  "orvane_core::service: 서버를 열지 못했습니다: " +
                  reason + "\n")))
      << program.errors();
}

TEST_F(ConsoleProgram, WithoutHomeTheUserDatabaseGivesTheHomeFolder) {
  // Run as another user whose home is not this test's, so that nothing lands in a real home;
  // for root that user's home ("/nonexistent" for nobody) cannot even be created.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
  const uid_t nobody = 65534;
  const passwd* user = ::getpwuid(nobody);
  if (user == nullptr) GTEST_SKIP() << "no user " << nobody;
  const std::string expected = (fs::path(user->pw_dir) / ".config" / "Orvane PC" / "config").string();

  auto& program = launch(Launch{{}, {"PATH=/usr/bin:/bin", "LANG=C.UTF-8"}, nobody});
  // Ends at once when that folder cannot be made, or shows it and listens.
  std::optional<int> ended;
  if (!program.wait_for_line(std::regex("설정 폴더: "), 20s)) ended = program.wait_exit();
  const std::string all = program.output() + program.errors();
  EXPECT_NE(all.find(expected), std::string::npos) << all;
  EXPECT_EQ(all.find(fs::temp_directory_path().string() + "/Orvane PC"), std::string::npos) << all;
  if (ended) {
    EXPECT_EQ(*ended, 1) << all;
  }
}

TEST_F(ConsoleProgram, APhoneSeededIntoTheFolderIsWelcomedAndItsComingAndGoingPrinted) {
  const fs::path folder = home_ / "phones";
  const auto phone_credentials = orvane::test::seed_phone(folder);
  auto& program = launch({"--settings", folder.string()});
  auto phone = connect_phone(program, folder);
  ASSERT_TRUE(phone);
  auto welcome = phone->hello(phone_credentials);
  ASSERT_TRUE(welcome) << welcome.error();
  EXPECT_EQ(welcome->features, (std::vector<std::string>{"cursor_view", "view_fit", "input", "open_app", "power"}))
      << "the console shows its made-up screen and logs what it gets";
  EXPECT_TRUE(program.wait_for_line(std::regex("폰이 연결되었습니다: Test phone \\(" + phone_credentials.device_id + "\\)$")))
      << program.output();

  ASSERT_TRUE(phone->close());
  EXPECT_TRUE(program.wait_for_line(std::regex("폰 연결이 끝났습니다: " + phone_credentials.device_id + "$"))) << program.output();
  EXPECT_EQ(program.signal_and_wait(SIGINT), 0) << program.output();
}

TEST_F(ConsoleProgram, APhonesInputAndPowerRequestsAreLoggedAndNothingElseHappens) {
  const fs::path folder = home_ / "phones";
  const auto phone_credentials = orvane::test::seed_phone(folder);
  auto& program = launch({"--settings", folder.string()});
  auto phone = connect_phone(program, folder);
  ASSERT_TRUE(phone);
  auto welcome = phone->hello(phone_credentials);
  ASSERT_TRUE(welcome) << welcome.error() << "\n" << program.errors();
  ASSERT_TRUE(phone->expect<orvane::proto::Relay>());
  ASSERT_TRUE(phone->expect<orvane::proto::Rdp>());

  namespace proto = orvane::proto;
  ASSERT_TRUE(phone->send(proto::MouseMove{-3, 12}));
  EXPECT_TRUE(program.wait_for_log_line(std::regex("입력: move_mouse -3 12$"))) << program.errors();
  ASSERT_TRUE(phone->send(proto::MouseButton{proto::PointerButton::Left, proto::KeyAction::Down}));
  EXPECT_TRUE(program.wait_for_log_line(std::regex("입력: press_mouse_button left down$"))) << program.errors();
  ASSERT_TRUE(phone->send(proto::Key{4, 2, proto::KeyAction::Down}));
  EXPECT_TRUE(program.wait_for_log_line(std::regex("입력: press_key 4 2 down$"))) << program.errors();
  ASSERT_TRUE(phone->send(proto::Text{"secret"}));
  EXPECT_TRUE(program.wait_for_log_line(std::regex("입력: type_text \\(6 bytes\\)$"))) << program.errors();
  ASSERT_TRUE(phone->send(proto::OpenApp{"youtube"}));
  EXPECT_TRUE(program.wait_for_log_line(std::regex("입력: open_url https://www\\.youtube\\.com/$"))) << program.errors();

  std::uint64_t id = 20;
  for (const char* action : {"lock", "sleep", "restart", "shutdown"}) {
    ASSERT_TRUE(phone->send(proto::Power{id, action}));
    auto ok = phone->expect<proto::PowerOk>();
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->id, id++);
    EXPECT_TRUE(program.wait_for_log_line(std::regex(std::string("전원 요청: ") + action + " \\(Test phone\\)$"))) << program.errors();
  }

  // The phone goes away with Shift+A and the left button still down: both are let go.
  phone->drop();
  EXPECT_TRUE(program.wait_for_log_line(std::regex("입력: press_key 4 0 up$"))) << program.errors();
  EXPECT_TRUE(program.wait_for_log_line(std::regex("입력: press_key 0 2 up$"))) << program.errors();
  EXPECT_TRUE(program.wait_for_log_line(std::regex("입력: press_mouse_button left up$"))) << program.errors();
  EXPECT_EQ(program.errors().find("secret"), std::string::npos) << "typed text never reaches the log";
  EXPECT_EQ(program.signal_and_wait(SIGINT), 0) << program.errors();
}

const std::regex new_phone_hint("^\\[페어링\\] 새 폰을 연결하려면 p를 입력하고 Enter를 누르세요$");
const std::regex paired_line("^\\[페어링\\] 연결되었습니다$");

orvane::proto::Bytes32 fingerprint_of(const std::string& der) {
  return orvane::proto::sha256_bytes({reinterpret_cast<const std::uint8_t*>(der.data()), der.size()});
}

// A user at the terminal pairing phones through the program's prompts.
class ConsolePairing : public ConsoleProgram {
 protected:
  // Starts the program on `folder` with a standard input to answer on; the listening port.
  std::uint16_t start(const fs::path& folder) {
    program_ = &launch(Launch{{"--settings", folder.string()}, fresh_env(), {}, true});
    auto listening = wait_for_line(listening_line);
    EXPECT_TRUE(listening) << output() << program_->errors();
    std::smatch m;
    if (!listening || !std::regex_search(*listening, m, listening_line)) return 0;
    EXPECT_TRUE(wait_for_line(new_phone_hint)) << output();
    der_ = certificate_of(folder);
    return static_cast<std::uint16_t>(std::stoi(m[1].str()));
  }

  std::optional<std::string> wait_for_line(const std::regex& pattern) { return program_->wait_for_line(pattern); }
  std::optional<std::string> wait_for_question(const std::regex& pattern) {
    return program_->wait_for_question(pattern);
  }
  void type(const std::string& line) { EXPECT_TRUE(program_->type(line)); }
  std::string output() const { return program_->output(); }
  std::optional<int> interrupt_and_wait() { return program_->signal_and_wait(SIGINT); }

  std::optional<orvane::test::TestPhone> connect(std::uint16_t port) {
    auto phone = orvane::test::TestPhone::connect(orvane::test::phone_to(port, orvane::test::der_fingerprint(der_)));
    EXPECT_TRUE(phone) << phone.error();
    if (!phone) return std::nullopt;
    return std::move(*phone);
  }

  // pair_ok {id} and the two notices after it; the new credentials.
  std::optional<orvane::test::PhoneCredentials> expect_paired(orvane::test::TestPhone& phone, std::uint64_t id) {
    auto ok = phone.expect<orvane::proto::PairOk>();
    EXPECT_TRUE(ok) << ok.error() << "\n" << output();
    if (!ok) return std::nullopt;
    EXPECT_EQ(ok->id, id);
    EXPECT_TRUE(phone.expect<orvane::proto::Relay>());
    EXPECT_TRUE(phone.expect<orvane::proto::Rdp>());
    auto token = orvane::proto::decode_b64url_32(ok->token);
    EXPECT_TRUE(token);
    EXPECT_TRUE(wait_for_line(paired_line)) << output();
    if (!token) return std::nullopt;
    return orvane::test::PhoneCredentials{ok->device_id, *token};
  }

  // The code way as the user goes through it: the code printed, typed on the phone, then "y".
  std::optional<orvane::test::PhoneCredentials> pair_by_code(std::uint16_t port, const std::string& name) {
    auto phone = connect(port);
    if (!phone) return std::nullopt;
    const auto nonce = orvane::proto::random_32();
    EXPECT_TRUE(phone->send(orvane::proto::PairStart{
        1, name, orvane::proto::Platform::Android, orvane::proto::encode_b64url(orvane::proto::compute_commitment(nonce))}));
    auto challenge = phone->expect<orvane::proto::PairChallenge>();
    EXPECT_TRUE(challenge) << challenge.error();
    if (!challenge) return std::nullopt;
    EXPECT_TRUE(phone->send(orvane::proto::PairReveal{2, orvane::proto::encode_b64url(nonce)}));
    const std::regex code_line("폰 \"" + name + "\"에 이 코드를 입력하세요: ([0-9]{6})$");
    auto shown = wait_for_line(code_line);
    EXPECT_TRUE(shown) << output();
    std::smatch m;
    if (!shown || !std::regex_search(*shown, m, code_line)) return std::nullopt;
    EXPECT_EQ(m[1].str(), orvane::proto::compute_sas_code(fingerprint_of(der_), nonce,
                                                          *orvane::proto::decode_b64url_32(challenge->server_nonce)));
    // The time a person takes to type six digits; the program refuses an entry within 2 s.
    std::this_thread::sleep_for(3s);
    EXPECT_TRUE(phone->send(orvane::proto::PairEntered{3}));
    EXPECT_TRUE(wait_for_question(std::regex("\"" + name + "\"을\\(를\\) 연결할까요\\? \\(y/n\\) $"))) << output();
    type("y");
    auto credentials = expect_paired(*phone, 3);
    phone->close();
    return credentials;
  }

  // The new phone's token opens a session.
  void expect_hello(std::uint16_t port, const orvane::test::PhoneCredentials& credentials) {
    auto phone = connect(port);
    ASSERT_TRUE(phone);
    auto welcome = phone->hello(credentials);
    EXPECT_TRUE(welcome) << welcome.error();
  }

  Program* program_ = nullptr;
  std::string der_;
};

TEST_F(ConsolePairing, ANewUserPairsTheFirstPhoneByTheCodeOnTheTerminal) {
  const fs::path folder = home_ / "config";
  const auto port = start(folder);
  ASSERT_NE(port, 0);
  auto credentials = pair_by_code(port, "Pixel 8");
  ASSERT_TRUE(credentials);
  ASSERT_NO_FATAL_FAILURE(expect_hello(port, *credentials));
  EXPECT_EQ(interrupt_and_wait(), 0) << output();
}

TEST_F(ConsolePairing, TypingPOpensPairingForAnotherPhone) {
  const fs::path folder = home_ / "config";
  orvane::test::seed_phone(folder);
  const auto port = start(folder);
  ASSERT_NE(port, 0);
  // Without the command a paired PC takes no new phone.
  {
    auto phone = connect(port);
    ASSERT_TRUE(phone);
    ASSERT_TRUE(phone->send(orvane::proto::PairStart{1, "Other", orvane::proto::Platform::Ios,
                                                     orvane::proto::encode_b64url(orvane::proto::random_32())}));
    auto denied = phone->expect<orvane::proto::PairDenied>();
    ASSERT_TRUE(denied) << denied.error();
    EXPECT_EQ(denied->reason, orvane::proto::DenyReason::Closed);
  }
  type("p");
  // A QR offer, or without a LAN address the steps for the code way.
  ASSERT_TRUE(wait_for_line(std::regex("^\\[페어링\\] (폰으로 이 QR 코드를 찍으세요:|지금부터 2분 동안)"))) << output();
  auto credentials = pair_by_code(port, "Galaxy");
  ASSERT_TRUE(credentials);
  ASSERT_NO_FATAL_FAILURE(expect_hello(port, *credentials));
  EXPECT_EQ(interrupt_and_wait(), 0) << output();
}

TEST_F(ConsolePairing, ANewUserPairsByTheQrCodeAndTheCheckCode) {
  if (orvane::app::console::console_lan_ipv4().empty()) GTEST_SKIP() << "this host has no private IPv4 address";
  const fs::path folder = home_ / "config";
  const auto port = start(folder);
  ASSERT_NE(port, 0);
  auto link_line = wait_for_line(std::regex("^orvane://pair\\?"));
  ASSERT_TRUE(link_line) << output();
  auto link = orvane::proto::parse_pair_link(*link_line);
  ASSERT_TRUE(link) << *link_line;
  EXPECT_EQ(link->port, port);
  EXPECT_EQ(link->fingerprint, fingerprint_of(der_));

  auto phone = connect(port);
  ASSERT_TRUE(phone);
  const auto nonce = orvane::proto::random_32();
  ASSERT_TRUE(phone->send(orvane::proto::PairQr{7, "iPhone", orvane::proto::Platform::Ios,
                                                orvane::proto::encode_b64url(link->key), orvane::proto::encode_b64url(nonce)}));
  const std::string check = orvane::proto::compute_qr_check_code(fingerprint_of(der_), link->key, nonce);
  ASSERT_TRUE(wait_for_question(std::regex("\"iPhone\"의 확인 코드가 " + check + "인가요\\? 연결할까요\\? \\(y/n\\) $")))
      << output();
  type("y");
  auto credentials = expect_paired(*phone, 7);
  ASSERT_TRUE(credentials);
  phone->close();
  ASSERT_NO_FATAL_FAILURE(expect_hello(port, *credentials));
  EXPECT_EQ(interrupt_and_wait(), 0) << output();
}

// The made-up screen through the program: a 1920 x 1080 monitor fitted into 1280 x 720 with the
// cursor in its middle, changed pictures while the box moves and a refinement once it stands;
// SIGUSR1 locks and unlocks the screen; view_stop ends the frames.
TEST_F(ConsoleProgram, APhoneWatchesTheMadeUpScreen) {
  const fs::path folder = home_ / "viewer";
  const auto phone_credentials = orvane::test::seed_phone(folder);
  auto& program = launch({"--settings", folder.string()});
  auto phone = connect_phone(program, folder);
  ASSERT_TRUE(phone);
  ASSERT_TRUE(phone->hello(phone_credentials));
  ASSERT_TRUE(phone->expect<orvane::proto::Relay>());
  ASSERT_TRUE(phone->expect<orvane::proto::Rdp>());

  using orvane::proto::ViewStreamState;
  auto text = [](const orvane::proto::Message& message) { return "text " + orvane::proto::encode_message(message); };
  // A watching phone sends nothing of its own, so pings keep its session within the idle time;
  // their pongs are passed over.
  std::uint64_t ping_id = 100;
  auto keep_alive = [&] { ASSERT_TRUE(phone->send(orvane::proto::Ping{++ping_id})); };
  auto receive = [&] {
    for (;;) {
      auto item = phone->receive();
      if (!item.is_text() || !item.data.starts_with(R"({"type":"pong")")) return item;
    }
  };
  // The next text, counting the frames before it.
  auto next_text = [&](int& frames) {
    for (;;) {
      auto item = receive();
      if (!item.is_binary()) return orvane::test::describe(item);
      ++frames;
    }
  };

  ASSERT_TRUE(phone->send(orvane::proto::ViewStart{5, 1280, 720, 0, std::nullopt}));
  EXPECT_EQ(orvane::test::describe(phone->receive()), text(orvane::proto::ViewState{5, ViewStreamState::Streaming}));
  std::uint32_t last_number = 0;
  int changed = 0;
  bool refined = false;
  // A refinement comes in every still phase (2 s of every 4 s); the frames before it are changes.
  for (int i = 0; i < 1000 && !refined; ++i) {
    if (i % 25 == 0) keep_alive();
    const auto item = receive();
    ASSERT_TRUE(item.is_binary()) << orvane::test::describe(item);
    const auto header = orvane::proto::read_view_frame_header(item.bytes());
    ASSERT_TRUE(header);
    const auto jpeg = orvane::test::probe_jpeg(item.bytes().subspan(orvane::proto::view_frame_header_size));
    ASSERT_TRUE(jpeg);
    EXPECT_EQ(jpeg->width, 1280);
    EXPECT_EQ(jpeg->height, 720);
    EXPECT_TRUE(jpeg->baseline);
    EXPECT_EQ(header->width, 1280);
    EXPECT_EQ(header->height, 720);
    EXPECT_EQ(header->cursor_x, 640);
    EXPECT_EQ(header->cursor_y, 360);
    if (last_number == 0) EXPECT_EQ(header->frame_number, 1u);
    EXPECT_GT(header->frame_number, last_number);
    last_number = header->frame_number;
    if (header->kind == orvane::proto::FrameKind::Changed) {
      ++changed;
    } else {
      refined = true;
    }
  }
  EXPECT_TRUE(refined);
  EXPECT_GE(changed, 1);

  // The lock screen: nothing to show, then the view comes back.
  keep_alive();
  ASSERT_EQ(::kill(program.pid(), SIGUSR1), 0);
  int frames = 0;
  EXPECT_EQ(next_text(frames), text(orvane::proto::ViewState{std::nullopt, ViewStreamState::Unavailable}));
  keep_alive();
  ASSERT_EQ(::kill(program.pid(), SIGUSR1), 0);
  EXPECT_EQ(next_text(frames), text(orvane::proto::ViewState{std::nullopt, ViewStreamState::Streaming}));

  ASSERT_TRUE(phone->send(orvane::proto::ViewStop{9}));
  EXPECT_EQ(next_text(frames), text(orvane::proto::ViewState{9, ViewStreamState::Stopped}));
  ASSERT_TRUE(phone->send(orvane::proto::Ping{10}));
  // Pongs of earlier pings may still come; no frame does.
  for (;;) {
    const auto item = phone->receive();
    ASSERT_TRUE(item.is_text()) << "no frame after stopped: " << orvane::test::describe(item);
    if (item.data == orvane::proto::encode_message(orvane::proto::Pong{10})) break;
  }
  EXPECT_TRUE(program.wait_for_line(std::regex("^\\[화면\\] 잠금 화면을 켰습니다$"))) << program.output();
  EXPECT_EQ(program.signal_and_wait(SIGINT), 0) << program.output() << program.errors();
}

TEST_F(ConsoleProgram, WithAnRdpPortItTunnelsAPhoneToThatPortAndBack) {
  const fs::path folder = home_ / "tunnel";
  const auto phone_credentials = orvane::test::seed_phone(folder);
  orvane::core::Settings settings;
  settings.allow_rdp = true;
  {
    std::ofstream out(folder / "settings.json", std::ios::binary);
    out << orvane::core::format_settings(settings);
  }
  auto server = orvane::test::LocalTcpServer::start(orvane::test::LocalTcpServer::Mode::echo);
  auto& program = launch({"--settings", folder.string(), "--rdp-port", std::to_string(server->port())});
  auto phone = connect_phone(program, folder);
  ASSERT_TRUE(phone);
  ASSERT_TRUE(phone->hello(phone_credentials));
  ASSERT_TRUE(phone->expect<orvane::proto::Relay>());
  auto rdp = phone->expect<orvane::proto::Rdp>();
  ASSERT_TRUE(rdp) << rdp.error();
  EXPECT_EQ(rdp->state, orvane::proto::RdpAvailability::Ready);
  ASSERT_TRUE(phone->send(orvane::proto::RdpOpen{5}));
  EXPECT_EQ(orvane::test::describe(phone->receive()), R"(text {"type":"rdp_state","id":5,"state":"open"})");
  ASSERT_TRUE(phone->send_binary(std::string_view("OVR1mstsc")));
  EXPECT_EQ(orvane::test::describe(phone->receive()), "binary 9 bytes");
  ASSERT_TRUE(phone->send(orvane::proto::RdpClose{}));
  EXPECT_TRUE(program.wait_for_line(std::regex("원격 데스크톱 터널이 열렸습니다: Test phone$"))) << program.output();
  EXPECT_TRUE(server->wait_peer_closed(1));
  ASSERT_TRUE(phone->close());
  EXPECT_EQ(program.signal_and_wait(SIGINT), 0) << program.output();
}

// A pattern that matches `text` literally.
std::regex literally(const std::string& text) {
  static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
  return std::regex(std::regex_replace(text, special, R"(\$&)"));
}

// Outside access on and the relay given by ORVANE_RELAY_URL: the console says which address it
// uses, registers there (the tray's "대기 중"), a seeded phone coming through the relay is
// welcomed over TLS pinned to "cert.der", and Ctrl-C still ends it cleanly.
TEST_F(ConsoleProgram, WithOutsideAccessOnAPhoneThroughTheRelayOfOrvaneRelayUrlIsWelcomed) {
  orvane::test::TestRelay relay;
  const fs::path folder = home_ / "phones";
  const auto phone_credentials = orvane::test::seed_phone(folder);
  orvane::test::write_text(folder / "settings.json", R"({"allowRemote":true})");
  const std::string url = relay.url("localhost");
  auto env = fresh_env();
  env.push_back("ORVANE_RELAY_URL=" + url);
  auto& program = launch(Launch{{"--settings", folder.string()}, env, {}});
  ASSERT_TRUE(program.wait_for_log_line(literally("중계 주소를 환경 변수 값으로 바꿉니다: " + url))) << program.errors();
  ASSERT_TRUE(program.wait_for_line(literally("중계 주소: " + url))) << program.output();
  ASSERT_TRUE(program.wait_for_line(std::regex("^집 밖 연결: 대기 중$"))) << program.output() << program.errors();
  ASSERT_FALSE(relay.registrations().empty());
  EXPECT_TRUE(relay.registrations()[0].signature_valid);

  const auto der = orvane::test::read_text(folder / "cert.der");
  auto phone =
      orvane::test::TestPhone::connect(orvane::test::phone_to(relay.phone_port(), orvane::test::der_fingerprint(der)));
  ASSERT_TRUE(phone) << phone.error();
  auto welcome = phone->hello(phone_credentials);
  ASSERT_TRUE(welcome) << welcome.error() << "\n" << program.errors();
  EXPECT_TRUE(program.wait_for_line(std::regex("집 밖에서 연결되었습니다: Test phone$"))) << program.output();
  ASSERT_TRUE(phone->close());
  EXPECT_EQ(program.signal_and_wait(SIGINT), 0) << program.output() << program.errors();
}

// A relay that cannot be reached: the newcomer sees the connecting line, the reason at DEBUG,
// the failed line, then a DEBUG line per retry; Ctrl-C ends it during the pause.
TEST_F(ConsoleProgram, AnUnreachableRelayShowsWhyOnTheConsole) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const auto closed_port = std::to_string(probe.local_endpoint().port());
  probe.close();
  const fs::path folder = home_ / "phones";
  fs::create_directories(folder);
  orvane::test::write_text(folder / "settings.json", R"({"allowRemote":true})");
  auto env = fresh_env();
  env.push_back("ORVANE_RELAY_URL=ws://localhost:" + closed_port + "/orvane/relay/v1");
  auto& program = launch(Launch{{"--settings", folder.string()}, env, {}});
  ASSERT_TRUE(program.wait_for_line(std::regex("^집 밖 연결: 연결하는 중$"))) << program.output();
  const auto refused = literally("debug orvane_core::relay: 중계에 붙지 못함: io: ");
  ASSERT_TRUE(program.wait_for_log_line(refused)) << program.errors();
  ASSERT_TRUE(program.wait_for_line(std::regex("^집 밖 연결: 서버에 연결할 수 없음$"))) << program.output();
  ASSERT_TRUE(program.wait_for_log_line(refused)) << "the retry after 2 s: " << program.errors();
  EXPECT_EQ(program.signal_and_wait(SIGINT, 10s), 0) << program.output() << program.errors();
}

}  // namespace
