#pragma once
// In-memory full-duplex byte pipe: two ends, each a stream like a connected socket.
//
//   auto [a, b] = make_pipe(ex);                        // 65,536 bytes buffered per direction
//   asio::ssl::stream<PipeEnd> tls(std::move(a), ctx);  // an end is a next layer for TLS
//   co_await b.async_write_some(asio::buffer(bytes), asio::use_awaitable);
//   b.shutdown_send();                                  // `a` reads what was written, then eof
//
// Each direction holds at most its capacity of bytes written and not yet read; a write takes as
// many bytes as fit (at least one) and waits while the direction is full, so a slow reader holds
// back its writer. A read takes what is buffered (at most its buffers' size) and waits while the
// direction is empty. Bytes written before the writer shut its side down (`shutdown_send`,
// `close` or the end's destruction) are all read before the reader sees `eof`; a write towards an
// end that was closed fails with `broken_pipe` and its buffered bytes are discarded.
//
// Each end allows one read and one write at a time, from any threads (the state has its own
// lock). A handler without an executor of its own completes on the end's executor, as with a
// socket. Cancelling an operation (its handler's cancellation slot) completes it with
// `operation_aborted` and transfers nothing: bytes move only when an operation completes with
// them. Closing an end completes its own waiting operations with `operation_aborted`.
// Completions are posted to each handler's associated executor, as the toolkit's channels do.

#include "core/async/waiters.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/append.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace orvane::core::async {

// Bytes a pipe buffers per direction unless told otherwise.
inline constexpr std::size_t pipe_capacity = 65'536;

class PipeEnd;
std::pair<PipeEnd, PipeEnd> make_pipe(asio::any_io_executor executor, std::size_t capacity = pipe_capacity);

namespace detail {

struct PipeShared {
  using ReadWaiters = WaitQueue<std::vector<asio::mutable_buffer>, boost::system::error_code, std::size_t>;
  using WriteWaiters = WaitQueue<std::vector<asio::const_buffer>, boost::system::error_code, std::size_t>;

  // The bytes flowing towards one end.
  struct Direction {
    explicit Direction(std::size_t capacity) : ring(capacity) {}
    std::vector<std::uint8_t> ring;
    std::size_t head = 0;  // index of the oldest unread byte
    std::size_t size = 0;  // unread bytes
    bool writer_done = false;  // the writing end shut its side down: eof once drained
    bool reader_gone = false;  // the reading end was closed: writes fail
    ReadWaiters readers;   // parked only while `size` is 0
    WriteWaiters writers;  // parked only while the ring is full

    std::size_t room() const { return ring.size() - size; }

    template <class Buffers>
    std::size_t copy_in(const Buffers& buffers) {
      std::size_t copied = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        asio::const_buffer b(*it);
        const auto* src = static_cast<const std::uint8_t*>(b.data());
        std::size_t left = std::min(b.size(), room());
        while (left > 0) {
          const std::size_t tail = (head + size) % ring.size();
          const std::size_t chunk = std::min(left, ring.size() - tail);
          std::memcpy(ring.data() + tail, src, chunk);
          src += chunk;
          left -= chunk;
          size += chunk;
          copied += chunk;
        }
        if (room() == 0) break;
      }
      return copied;
    }

    template <class Buffers>
    std::size_t copy_out(const Buffers& buffers) {
      std::size_t copied = 0;
      for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers); ++it) {
        asio::mutable_buffer b(*it);
        auto* dst = static_cast<std::uint8_t*>(b.data());
        std::size_t left = std::min(b.size(), size);
        while (left > 0) {
          const std::size_t chunk = std::min(left, ring.size() - head);
          std::memcpy(dst, ring.data() + head, chunk);
          dst += chunk;
          left -= chunk;
          size -= chunk;
          head = (head + chunk) % ring.size();
          copied += chunk;
        }
        if (size == 0) break;
      }
      if (size == 0) head = 0;
      return copied;
    }
  };

  // What to complete once the lock is released, with the result of each.
  struct Done {
    std::list<std::pair<ReadWaiters::Entry, std::pair<boost::system::error_code, std::size_t>>> reads;
    std::list<std::pair<WriteWaiters::Entry, std::pair<boost::system::error_code, std::size_t>>> writes;
    void finish() {
      for (auto& [w, r] : reads) w.complete(r.first, r.second);
      for (auto& [w, r] : writes) w.complete(r.first, r.second);
    }
  };

  explicit PipeShared(std::size_t capacity) : directions{Direction(capacity), Direction(capacity)} {}

  std::mutex mutex;
  Direction directions[2];  // directions[k] flows towards end k
  bool closed[2] = {false, false};
  std::uint64_t next_id = 0;

  // With the lock held: moves bytes between parked operations and the ring until nothing moves,
  // then ends the waits that can no longer be served.
  void settle(Direction& d, Done& done) {
    for (bool moved = true; moved;) {
      moved = false;
      if (d.size > 0 && !d.readers.empty()) {
        auto r = d.readers.pop_front();
        const std::size_t n = d.copy_out(r->payload);
        done.reads.emplace_back(std::move(*r), std::pair{boost::system::error_code{}, n});
        moved = true;
      }
      if (d.room() > 0 && !d.writers.empty() && !d.reader_gone) {
        auto w = d.writers.pop_front();
        const std::size_t n = d.copy_in(w->payload);
        done.writes.emplace_back(std::move(*w), std::pair{boost::system::error_code{}, n});
        moved = true;
      }
    }
    if (d.size == 0 && d.writer_done) {
      for (auto& r : d.readers.take_all())
        done.reads.emplace_back(std::move(r), std::pair{boost::system::error_code(asio::error::eof), std::size_t{0}});
    }
    if (d.reader_gone) {
      for (auto& w : d.writers.take_all())
        done.writes.emplace_back(std::move(w),
                                 std::pair{boost::system::error_code(asio::error::broken_pipe), std::size_t{0}});
    }
  }

  // With the lock held: end `k` shuts its sending side down; the peer reads what is buffered,
  // then eof.
  void shutdown_send_locked(std::size_t k, Done& done) {
    Direction& out = directions[1 - k];
    out.writer_done = true;
    // A write of this end still waiting for room will never be served.
    for (auto& w : out.writers.take_all())
      done.writes.emplace_back(std::move(w),
                               std::pair{boost::system::error_code(asio::error::operation_aborted), std::size_t{0}});
    settle(out, done);
  }

  void shutdown_send(std::size_t k) {
    std::unique_lock lock(mutex);
    Done done;
    if (!closed[k]) shutdown_send_locked(k, done);
    lock.unlock();
    done.finish();
  }

  // End `k` goes away: its peer reads what it had written, then eof, and can write no more.
  void close(std::size_t k) {
    std::unique_lock lock(mutex);
    Done done;
    if (!closed[k]) {
      closed[k] = true;
      Direction& in = directions[k];
      in.reader_gone = true;
      in.size = 0;
      in.head = 0;
      for (auto& r : in.readers.take_all())
        done.reads.emplace_back(std::move(r),
                                std::pair{boost::system::error_code(asio::error::operation_aborted), std::size_t{0}});
      settle(in, done);
      shutdown_send_locked(k, done);
    }
    lock.unlock();
    done.finish();
  }

  bool is_closed(std::size_t k) {
    std::lock_guard lock(mutex);
    return closed[k];
  }

  void cancel_waiter(std::uint64_t id) {
    for (auto& d : directions) {
      d.readers.cancel(mutex, id, std::size_t{0});
      d.writers.cancel(mutex, id, std::size_t{0});
    }
  }

  void drop_waiter(std::uint64_t id) {
    for (auto& d : directions) {
      d.readers.drop(mutex, id);
      d.writers.drop(mutex, id);
    }
  }
};

// The handler as the channel machinery takes it: bound to an I/O executor. Like a socket's, a
// handler without an executor of its own completes on the end's. One whose executor is not an I/O
// executor (a type-erased handler, as ByteStream passes on) completes on the end's executor too
// and from there is dispatched to its own, keeping its cancellation slot.
template <class Handler>
auto pipe_handler(Handler handler, const asio::any_io_executor& end_executor) {
  using Executor = asio::associated_executor_t<Handler, asio::any_io_executor>;
  if constexpr (std::is_convertible_v<Executor, asio::any_io_executor>) {
    auto executor = asio::get_associated_executor(handler, end_executor);
    return asio::bind_executor(asio::any_io_executor(std::move(executor)), std::move(handler));
  } else {
    auto slot = asio::get_associated_cancellation_slot(handler);
    return asio::bind_cancellation_slot(
        slot, asio::bind_executor(end_executor, [inner = std::move(handler)](boost::system::error_code ec,
                                                                               std::size_t n) mutable {
          asio::dispatch(asio::append(std::move(inner), ec, n));
        }));
  }
}

}  // namespace detail

// One end of a pipe. Move-only; destroying it closes it.
class PipeEnd {
 public:
  using executor_type = asio::any_io_executor;
  using lowest_layer_type = PipeEnd;

  PipeEnd(PipeEnd&& other) noexcept
      : executor_(std::move(other.executor_)), shared_(std::move(other.shared_)), index_(other.index_) {}
  PipeEnd& operator=(PipeEnd&& other) noexcept {
    if (this != &other) {
      close();
      executor_ = std::move(other.executor_);
      shared_ = std::move(other.shared_);
      index_ = other.index_;
    }
    return *this;
  }
  PipeEnd(const PipeEnd&) = delete;
  PipeEnd& operator=(const PipeEnd&) = delete;
  ~PipeEnd() { close(); }

  executor_type get_executor() const noexcept { return executor_; }
  PipeEnd& lowest_layer() noexcept { return *this; }
  const PipeEnd& lowest_layer() const noexcept { return *this; }

  bool is_open() const { return shared_ && !shared_->is_closed(index_); }

  // Reads at least one byte, or completes with `eof` once the peer's side is shut down and
  // everything it wrote was read. Signature void(error_code, std::size_t).
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [shared = shared_, index = index_, ex = executor_](auto handler_in, const MutableBuffers& buffers) {
          auto handler = detail::pipe_handler(std::move(handler_in), ex);
          if (!shared) {
            detail::complete_now(std::move(handler), boost::system::error_code(asio::error::bad_descriptor),
                                 std::size_t{0});
            return;
          }
          std::unique_lock lock(shared->mutex);
          auto& d = shared->directions[index];
          if (shared->closed[index]) {
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code(asio::error::bad_descriptor),
                                 std::size_t{0});
            return;
          }
          if (asio::buffer_size(buffers) == 0) {
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code{}, std::size_t{0});
            return;
          }
          if (d.size > 0) {
            const std::size_t n = d.copy_out(buffers);
            detail::PipeShared::Done done;
            shared->settle(d, done);
            lock.unlock();
            done.finish();
            detail::complete_now(std::move(handler), boost::system::error_code{}, n);
            return;
          }
          if (d.writer_done) {
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code(asio::error::eof), std::size_t{0});
            return;
          }
          std::vector<asio::mutable_buffer> held(asio::buffer_sequence_begin(buffers),
                                                 asio::buffer_sequence_end(buffers));
          d.readers.park(shared, shared->next_id++, std::move(held), std::move(handler));
        },
        token, buffers);
  }

  // Writes at least one byte, waiting while the direction is full; `broken_pipe` once the peer
  // is closed or this end shut its sending side. Signature void(error_code, std::size_t).
  template <class ConstBuffers, class Token>
  auto async_write_some(const ConstBuffers& buffers, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
        [shared = shared_, index = index_, ex = executor_](auto handler_in, const ConstBuffers& buffers) {
          auto handler = detail::pipe_handler(std::move(handler_in), ex);
          if (!shared) {
            detail::complete_now(std::move(handler), boost::system::error_code(asio::error::bad_descriptor),
                                 std::size_t{0});
            return;
          }
          std::unique_lock lock(shared->mutex);
          auto& d = shared->directions[1 - index];
          if (shared->closed[index]) {
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code(asio::error::bad_descriptor),
                                 std::size_t{0});
            return;
          }
          if (d.reader_gone || d.writer_done) {
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code(asio::error::broken_pipe),
                                 std::size_t{0});
            return;
          }
          if (asio::buffer_size(buffers) == 0) {
            lock.unlock();
            detail::complete_now(std::move(handler), boost::system::error_code{}, std::size_t{0});
            return;
          }
          if (d.room() > 0) {
            const std::size_t n = d.copy_in(buffers);
            detail::PipeShared::Done done;
            shared->settle(d, done);
            lock.unlock();
            done.finish();
            detail::complete_now(std::move(handler), boost::system::error_code{}, n);
            return;
          }
          std::vector<asio::const_buffer> held(asio::buffer_sequence_begin(buffers),
                                               asio::buffer_sequence_end(buffers));
          d.writers.park(shared, shared->next_id++, std::move(held), std::move(handler));
        },
        token, buffers);
  }

  // The peer reads what was written so far, then eof; this end can still read.
  void shutdown_send() {
    if (shared_) shared_->shutdown_send(index_);
  }

  // Shuts both directions: the peer reads what was written so far, then eof, and its writes
  // fail; this end's waiting operations complete with `operation_aborted`.
  void close() {
    if (shared_) shared_->close(index_);
  }
  // As a socket's close; a pipe end's close cannot fail.
  void close(boost::system::error_code& ec) {
    close();
    ec = {};
  }

 private:
  friend std::pair<PipeEnd, PipeEnd> make_pipe(asio::any_io_executor executor, std::size_t capacity);
  PipeEnd(asio::any_io_executor executor, std::shared_ptr<detail::PipeShared> shared, std::size_t index)
      : executor_(std::move(executor)), shared_(std::move(shared)), index_(index) {}

  asio::any_io_executor executor_;
  std::shared_ptr<detail::PipeShared> shared_;
  std::size_t index_ = 0;
};

// Found by Beast for a WebSocket (or a TLS stream under one) built on a pipe end: closing the
// lowest layer, and the end of the connection after the close handshake.
inline void beast_close_socket(PipeEnd& end) { end.close(); }

inline void teardown(boost::beast::role_type, PipeEnd& end, boost::system::error_code& ec) {
  end.close();
  ec = {};
}

template <class TeardownHandler>
void async_teardown(boost::beast::role_type, PipeEnd& end, TeardownHandler&& handler) {
  end.close();
  asio::post(end.get_executor(), asio::append(std::forward<TeardownHandler>(handler), boost::system::error_code{}));
}

// Two connected ends; `capacity` bytes (at least 1) buffered in each direction.
inline std::pair<PipeEnd, PipeEnd> make_pipe(asio::any_io_executor executor, std::size_t capacity) {
  auto shared = std::make_shared<detail::PipeShared>(std::max<std::size_t>(capacity, 1));
  PipeEnd a(executor, shared, 0);
  PipeEnd b(std::move(executor), std::move(shared), 1);
  return {std::move(a), std::move(b)};
}

}  // namespace orvane::core::async
