#pragma once
// What a phone holds down on the PC: keys, modifier bits, media keys and mouse buttons sent
// "down" and not yet "up". A phone that goes away mid-drag or with Shift held would leave them
// held until someone at the PC pressed them, so the session releases them when it ends and when
// a Remote Desktop tunnel opens (from then on the phone's input, its "up" included, is ignored).

#include <cstdint>
#include <memory>
#include <vector>

#include "core/platform.hpp"
#include "proto/message.hpp"

namespace orvane::core {

class HeldInput {
 public:
  // Notes what a message handed to the InputSink leaves held: "down" adds, "up" and "press"
  // remove (a press ends with the key up). Other messages change nothing.
  void note(const proto::Message& message);

  // Lets go of everything held, through `sink`: each key up in the order they went down, then
  // all held modifier bits in one press_key(0, bits, up), then the media keys, then the buttons.
  // Nothing held: no call. The record is empty afterwards.
  void release(InputSink& sink);

  bool empty() const { return keys_.empty() && modifiers_ == 0 && media_.empty() && buttons_.empty(); }

 private:
  std::vector<std::uint16_t> keys_;
  std::uint8_t modifiers_ = 0;
  std::vector<std::uint16_t> media_;
  std::vector<proto::PointerButton> buttons_;
};

// A session's HeldInput with the sink it was dispatched to. Destroyed with something still held
// (the session task destroyed without running its end, as at server stop), it releases it.
class HeldInputGuard {
 public:
  explicit HeldInputGuard(std::shared_ptr<InputSink> sink) : sink_(std::move(sink)) {}
  HeldInputGuard(const HeldInputGuard&) = delete;
  HeldInputGuard& operator=(const HeldInputGuard&) = delete;
  ~HeldInputGuard();

  void note(const proto::Message& message) { held_.note(message); }
  // Releases what is held through the session's sink (none: nothing can be held).
  void release();
  const HeldInput& held() const { return held_; }

 private:
  std::shared_ptr<InputSink> sink_;
  HeldInput held_;
};

}  // namespace orvane::core
