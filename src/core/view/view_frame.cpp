#include "core/view/view_frame.hpp"

#include <utility>

namespace orvane::core {

FrameBuffer::FrameBuffer(FrameBuffer&& other) noexcept
    : storage_(std::move(other.storage_)),
      capacity_(std::exchange(other.capacity_, 0)),
      size_(std::exchange(other.size_, 0)),
      home_(std::move(other.home_)) {}

FrameBuffer& FrameBuffer::operator=(FrameBuffer&& other) noexcept {
  if (this != &other) {
    give_back();
    storage_ = std::move(other.storage_);
    capacity_ = std::exchange(other.capacity_, 0);
    size_ = std::exchange(other.size_, 0);
    home_ = std::move(other.home_);
  }
  return *this;
}

FrameBuffer::~FrameBuffer() { give_back(); }

void FrameBuffer::give_back() {
  if (storage_) {
    if (auto pool = home_.lock()) pool->put_back(std::move(storage_), capacity_);
  }
  storage_.reset();
  capacity_ = 0;
  size_ = 0;
  home_.reset();
}

ViewFrame share_frame(FrameBuffer buffer) { return std::make_shared<const FrameBuffer>(std::move(buffer)); }

std::shared_ptr<FramePool> FramePool::create(std::size_t max_idle) {
  return std::shared_ptr<FramePool>(new FramePool(max_idle));
}

FrameBuffer FramePool::acquire(std::size_t capacity) {
  FrameBuffer buffer;
  buffer.home_ = weak_from_this();
  std::unique_lock lock(mutex_);
  for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
    if (it->capacity >= capacity) {
      buffer.storage_ = std::move(it->storage);
      buffer.capacity_ = it->capacity;
      idle_.erase(std::next(it).base());
      return buffer;
    }
  }
  // None is large enough: a smaller one would only take a place, so it goes.
  std::unique_ptr<std::uint8_t[]> dropped;
  if (!idle_.empty()) {
    dropped = std::move(idle_.front().storage);
    idle_.erase(idle_.begin());
  }
  lock.unlock();
  dropped.reset();
  buffer.storage_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
  buffer.capacity_ = capacity;
  return buffer;
}

std::size_t FramePool::idle_count() const {
  std::lock_guard lock(mutex_);
  return idle_.size();
}

void FramePool::put_back(std::unique_ptr<std::uint8_t[]> storage, std::size_t capacity) {
  std::unique_lock lock(mutex_);
  if (idle_.size() >= max_idle_) return;  // freed after the lock, as `storage` goes out of scope
  idle_.push_back({std::move(storage), capacity});
}

}  // namespace orvane::core
