#pragma once
// The bytes of one "OVV1" view frame and the pool its storage comes from. A frame is encoded
// once into a buffer of its stream's pool, then travels as a shared immutable ViewFrame from the
// view task through the session's queue and latest-frame slot to the writer, never copied; when
// the last holder lets go, the storage goes back to the pool (or is freed once the pool is gone).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace orvane::core {

class FramePool;

class FrameBuffer {
 public:
  FrameBuffer() = default;
  FrameBuffer(FrameBuffer&& other) noexcept;
  FrameBuffer& operator=(FrameBuffer&& other) noexcept;
  ~FrameBuffer();

  std::uint8_t* data() { return storage_.get(); }
  const std::uint8_t* data() const { return storage_.get(); }
  // The bytes written so far; never more than the capacity.
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  void set_size(std::size_t size) { size_ = size <= capacity_ ? size : capacity_; }
  std::span<const std::uint8_t> bytes() const { return {storage_.get(), size_}; }

 private:
  friend class FramePool;
  void give_back();

  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t capacity_ = 0;
  std::size_t size_ = 0;
  std::weak_ptr<FramePool> home_;
};

// A finished frame, shared and read-only.
using ViewFrame = std::shared_ptr<const FrameBuffer>;
ViewFrame share_frame(FrameBuffer buffer);

// Keeps up to `max_idle` returned buffers for reuse. Safe to use from several threads: frames are
// filled on the blocking pool and released wherever their last holder is.
class FramePool : public std::enable_shared_from_this<FramePool> {
 public:
  // Room for every frame a stream can have in flight: the view-events queue (4), the session's
  // latest-frame slot, the one being written and the one being encoded.
  static constexpr std::size_t default_max_idle = 8;

  static std::shared_ptr<FramePool> create(std::size_t max_idle = default_max_idle);

  // An empty buffer of at least `capacity` bytes; storage is not cleared.
  FrameBuffer acquire(std::size_t capacity);
  std::size_t idle_count() const;

 private:
  friend class FrameBuffer;
  explicit FramePool(std::size_t max_idle) : max_idle_(max_idle) {}
  struct Idle {
    std::unique_ptr<std::uint8_t[]> storage;
    std::size_t capacity;
  };
  void put_back(std::unique_ptr<std::uint8_t[]> storage, std::size_t capacity);

  const std::size_t max_idle_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;
};

}  // namespace orvane::core
