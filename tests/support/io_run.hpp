#pragma once
// Runs an io_context on a number of threads: until it runs out of work (run_threads), or from
// construction to destruction (RunningIo).

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <thread>
#include <vector>

namespace orvane::test {

inline void run_threads(boost::asio::io_context& ioc, int threads) {
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  for (auto& t : pool) t.join();
}

// An io_context run by `threads` threads until destruction, which stops it and joins them.
class RunningIo {
 public:
  explicit RunningIo(int threads = 2) {
    for (int i = 0; i < threads; ++i) pool_.emplace_back([this] { io_.run(); });
  }
  ~RunningIo() {
    guard_.reset();
    io_.stop();
    for (auto& t : pool_) t.join();
  }
  RunningIo(const RunningIo&) = delete;
  RunningIo& operator=(const RunningIo&) = delete;

  boost::asio::io_context& context() { return io_; }
  boost::asio::io_context::executor_type executor() { return io_.get_executor(); }

 private:
  boost::asio::io_context io_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard_{io_.get_executor()};
  std::vector<std::thread> pool_;
};

}  // namespace orvane::test
