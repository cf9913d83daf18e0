#pragma once
// The recording input sink's calls as short comparable lines: "press_key 4 2 down".

#include <string>
#include <variant>
#include <vector>

#include "proto/enums.hpp"
#include "support/fake_platform.hpp"

namespace orvane::test {

template <class... F>
struct CallLine : F... {
  using F::operator()...;
};

inline std::string line_of(const InputCall& call) {
  auto word = [](auto value) { return std::string(proto::to_wire(value)); };
  return std::visit(
      CallLine{
          [](const MoveMouse& c) { return "move_mouse " + std::to_string(c.dx) + " " + std::to_string(c.dy); },
          [&](const PressMouseButton& c) { return "press_mouse_button " + word(c.button) + " " + word(c.action); },
          [](const ScrollMouse& c) { return "scroll_mouse " + std::to_string(c.steps); },
          [&](const PressKey& c) {
            return "press_key " + std::to_string(c.usage) + " " + std::to_string(c.modifiers) + " " + word(c.action);
          },
          [&](const PressMediaKey& c) { return "press_media_key " + std::to_string(c.usage) + " " + word(c.action); },
          [](const TypeText& c) { return "type_text " + c.text; },
          [](const OpenUrl& c) { return "open_url " + c.address; },
      },
      call);
}

inline std::vector<std::string> lines_of(const std::vector<InputCall>& calls) {
  std::vector<std::string> out;
  for (const auto& call : calls) out.push_back(line_of(call));
  return out;
}

using Lines = std::vector<std::string>;

}  // namespace orvane::test
