#include "core/session/held_input.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace orvane::core {
namespace {

using proto::KeyAction;

template <class T>
void hold(std::vector<T>& held, T item) {
  if (std::find(held.begin(), held.end(), item) == held.end()) held.push_back(item);
}

template <class T>
void let_go(std::vector<T>& held, T item) {
  std::erase(held, item);
}

template <class T>
void track(std::vector<T>& held, T item, KeyAction action) {
  if (action == KeyAction::Down) {
    hold(held, item);
  } else {
    let_go(held, item);
  }
}

}  // namespace

void HeldInput::note(const proto::Message& message) {
  if (const auto* key = std::get_if<proto::Key>(&message)) {
    // Usage 0 is no key: only its modifier bits can be held.
    if (key->usage != 0) track(keys_, key->usage, key->action);
    if (key->action == KeyAction::Down) {
      modifiers_ = static_cast<std::uint8_t>(modifiers_ | key->modifiers);
    } else {
      modifiers_ = static_cast<std::uint8_t>(modifiers_ & ~key->modifiers);
    }
  } else if (const auto* media = std::get_if<proto::Media>(&message)) {
    track(media_, media->usage, media->action);
  } else if (const auto* button = std::get_if<proto::MouseButton>(&message)) {
    track(buttons_, button->button, button->action);
  }
}

void HeldInput::release(InputSink& sink) {
  // Taken first, so the record is empty whatever the sink does.
  const auto keys = std::exchange(keys_, {});
  const auto modifiers = std::exchange(modifiers_, 0);
  const auto media = std::exchange(media_, {});
  const auto buttons = std::exchange(buttons_, {});
  for (std::uint16_t usage : keys) sink.press_key(usage, 0, KeyAction::Up);
  if (modifiers != 0) sink.press_key(0, modifiers, KeyAction::Up);
  for (std::uint16_t usage : media) sink.press_media_key(usage, KeyAction::Up);
  for (proto::PointerButton button : buttons) sink.press_mouse_button(button, KeyAction::Up);
}

HeldInputGuard::~HeldInputGuard() {
  try {
    release();
  } catch (...) {
    // A destructor lets nothing escape; what could be released has been.
  }
}

void HeldInputGuard::release() {
  if (sink_ && !held_.empty()) held_.release(*sink_);
}

}  // namespace orvane::core
