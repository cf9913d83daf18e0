#include "core/session/input_dispatch.hpp"

#include <array>
#include <utility>
#include <variant>

namespace orvane::core {
namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> streaming_sites = {{
    {"prime", "https://www.primevideo.com/"},
    {"tving", "https://www.tving.com/"},
    {"wavve", "https://www.wavve.com/"},
    {"disney", "https://www.disneyplus.com/"},
    {"netflix", "https://www.netflix.com/"},
    {"youtube", "https://www.youtube.com/"},
    {"coupangplay", "https://www.coupangplay.com/"},
}};

constexpr std::array<PowerAction, 4> power_actions = {PowerAction::Lock, PowerAction::Sleep, PowerAction::Restart,
                                                      PowerAction::Shutdown};

}  // namespace

std::optional<std::string_view> streaming_site_address(std::string_view app) {
  for (const auto& [key, address] : streaming_sites) {
    if (key == app) return address;
  }
  return std::nullopt;
}

void dispatch_input(InputSink& sink, const proto::Message& message) {
  std::visit(Overloaded{
                 [&](const proto::MouseMove& m) { sink.move_mouse(m.dx, m.dy); },
                 [&](const proto::MouseButton& m) { sink.press_mouse_button(m.button, m.action); },
                 [&](const proto::MouseScroll& m) { sink.scroll_mouse(m.steps); },
                 [&](const proto::Key& m) { sink.press_key(m.usage, m.modifiers, m.action); },
                 [&](const proto::Media& m) { sink.press_media_key(m.usage, m.action); },
                 [&](const proto::Text& m) { sink.type_text(m.text); },
                 [&](const proto::OpenApp& m) {
                   if (auto address = streaming_site_address(m.app)) sink.open_url(*address);
                 },
                 [](const auto&) {},
             },
             message);
}

std::optional<PowerAction> parse_power_action(std::string_view text) {
  for (PowerAction action : power_actions) {
    if (power_action_name(action) == text) return action;
  }
  return std::nullopt;
}

}  // namespace orvane::core
