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

#include "app/console/console_host.hpp"
#include "proto/codes.hpp"
#include "proto/pair_link.hpp"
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
    if (in_ >= 0) ::close(in_);
    temp_.reset();
  }

  // Starts the program with a HOME of its own and no other configuration in the environment;
  // it binds on loopback only. Standard input is empty unless `with_input`: then type() writes it.
  void launch(std::vector<std::string> extra_args, bool with_input = false) {
    int pipe_fds[2];
    ASSERT_EQ(::pipe(pipe_fds), 0);
    int input_fds[2] = {-1, -1};
    if (with_input) ASSERT_EQ(::pipe(input_fds), 0);
    std::vector<std::string> args = {program_path().string(), "--bind", "127.0.0.1"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    std::vector<std::string> env = {"HOME=" + home_.string(), "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(pipe_fds[1], STDOUT_FILENO);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(with_input ? input_fds[0] : null, STDIN_FILENO);
      ::dup2(null, STDERR_FILENO);
      ::close(pipe_fds[0]);
      if (with_input) ::close(input_fds[1]);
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
    if (with_input) {
      ::close(input_fds[0]);
      in_ = input_fds[1];
    }
  }

  // A line typed on the program's standard input.
  void type(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }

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
      if (left <= 0ms) return std::nullopt;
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
  int in_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

const std::regex listening_line("포트 ([0-9]+)에서 연결을 기다립니다");
const std::regex new_phone_hint("^\\[페어링\\] 새 폰을 연결하려면 p를 입력하고 Enter를 누르세요$");
const std::regex paired_line("^\\[페어링\\] 연결되었습니다$");

// The program's certificate as the phone pins it.
std::string certificate_of(const fs::path& folder) {
  std::ifstream cert(folder / "cert.der", std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(cert)), std::istreambuf_iterator<char>());
}

orvane::proto::Bytes32 fingerprint_of(const std::string& der) {
  return orvane::proto::sha256_bytes({reinterpret_cast<const std::uint8_t*>(der.data()), der.size()});
}

// A user at the terminal pairing phones through the program's prompts.
class ConsolePairing : public ConsoleProgram {
 protected:
  // Starts the program on `folder` with a standard input to answer on; the listening port.
  std::uint16_t start(const fs::path& folder) {
    launch({"--settings", folder.string()}, true);
    auto listening = wait_for_line(listening_line);
    EXPECT_TRUE(listening) << output();
    std::smatch m;
    if (!listening || !std::regex_search(*listening, m, listening_line)) return 0;
    EXPECT_TRUE(wait_for_line(new_phone_hint)) << output();
    der_ = certificate_of(folder);
    return static_cast<std::uint16_t>(std::stoi(m[1].str()));
  }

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
  EXPECT_EQ(welcome->features, (std::vector<std::string>{"input", "open_app"})) << "the console types what it gets";
  EXPECT_TRUE(wait_for_line(std::regex("폰이 연결되었습니다: Test phone \\(" + phone_credentials.device_id + "\\)$")))
      << output();

  ASSERT_TRUE(phone->close());
  EXPECT_TRUE(wait_for_line(std::regex("폰 연결이 끝났습니다: " + phone_credentials.device_id + "$"))) << output();
  EXPECT_EQ(interrupt_and_wait(), 0) << output();
}

}  // namespace
