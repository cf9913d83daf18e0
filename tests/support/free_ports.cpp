#include "support/free_ports.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>

namespace orvane::test {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

// Ports come in aligned blocks of max_port_run; one lock file per block.
constexpr int first_block_port = 20000;
constexpr int block_count = (32000 - first_block_port) / static_cast<int>(max_port_run);

#ifdef _WIN32
using LockHandle = HANDLE;
const LockHandle no_lock = INVALID_HANDLE_VALUE;
#else
using LockHandle = int;
const LockHandle no_lock = -1;
#endif

enum class Lock { taken, held, unavailable };

// Takes the block's lock file: `held` with the handle set, `taken` when another process (or an
// earlier call of this one) holds it, `unavailable` when locks cannot be used here at all.
Lock lock_block(int block, LockHandle& handle) {
  std::error_code ec;
  const fs::path folder = fs::temp_directory_path(ec) / "orvane-test-ports";
  if (ec) return Lock::unavailable;
  fs::create_directories(folder, ec);
  const fs::path file = folder / ("block-" + std::to_string(block));
#ifdef _WIN32
  // A handle that shares nothing is the lock; the file goes with the last handle.
  handle = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return Lock::held;
  return GetLastError() == ERROR_SHARING_VIOLATION ? Lock::taken : Lock::unavailable;
#else
  // flock locks belong to the open file, so a second open in this process is refused as well.
  handle = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (handle < 0) return Lock::unavailable;
  if (::flock(handle, LOCK_EX | LOCK_NB) == 0) return Lock::held;
  const bool busy = errno == EWOULDBLOCK;
  ::close(handle);
  handle = no_lock;
  return busy ? Lock::taken : Lock::unavailable;
#endif
}

void unlock_block(LockHandle handle) {
#ifdef _WIN32
  CloseHandle(handle);
#else
  ::close(handle);
#endif
}

bool run_is_free(int base, std::size_t count) {
  asio::io_context io;
  const auto loopback = asio::ip::make_address("127.0.0.1");
  for (std::size_t i = 0; i < count; ++i) {
    const auto port = static_cast<std::uint16_t>(base + static_cast<int>(i));
    boost::system::error_code ec;
    asio::ip::tcp::acceptor acceptor(io);
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (!ec) acceptor.bind(asio::ip::tcp::endpoint(loopback, port), ec);
    asio::ip::udp::socket udp(io);
    if (!ec) udp.open(asio::ip::udp::v4(), ec);
    if (!ec) udp.bind(asio::ip::udp::endpoint(loopback, port), ec);
    if (ec) return false;
  }
  return true;
}

}  // namespace

std::uint16_t free_port_run(std::size_t count) {
  if (count == 0 || count > max_port_run) return 0;
  static std::mutex mutex;
  static std::vector<LockHandle> held;     // kept until the process ends
  static std::vector<int> handed_out;      // blocks given out without a lock
  std::lock_guard lock(mutex);
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> block_of(0, block_count - 1);
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int block = block_of(random);
    const int base = first_block_port + block * static_cast<int>(max_port_run);
    LockHandle handle = no_lock;
    const Lock got = lock_block(block, handle);
    if (got == Lock::taken) continue;
    if (got == Lock::unavailable) {
      // Without lock files only this process's own runs are kept apart.
      if (std::find(handed_out.begin(), handed_out.end(), block) != handed_out.end()) continue;
    }
    if (!run_is_free(base, count)) {
      if (got == Lock::held) unlock_block(handle);
      continue;
    }
    if (got == Lock::held) held.push_back(handle);
    handed_out.push_back(block);
    return static_cast<std::uint16_t>(base);
  }
  return 0;
}

}  // namespace orvane::test
