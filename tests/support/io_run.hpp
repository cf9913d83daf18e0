#pragma once
// Runs an io_context on a number of threads until it runs out of work.

#include <boost/asio/io_context.hpp>

#include <thread>
#include <vector>

namespace orvane::test {

inline void run_threads(boost::asio::io_context& ioc, int threads) {
  std::vector<std::thread> pool;
  for (int i = 0; i < threads; ++i) pool.emplace_back([&] { ioc.run(); });
  for (auto& t : pool) t.join();
}

}  // namespace orvane::test
