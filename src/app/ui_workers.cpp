#include "app/ui_workers.hpp"

#include <filesystem>
#include <system_error>
#include <thread>

#include "app/system_probes.hpp"


namespace orvane::app {

void ui_tick_loop(const EventProxyPtr& proxy, const Sleeper& sleep) {
  for (;;) {
    sleep(ui_tick_interval);
    if (!proxy->post(app_event::Tick{})) return;
  }
}

void ui_tick_loop(const EventProxyPtr& proxy) {
  ui_tick_loop(proxy, [](std::chrono::steady_clock::duration d) { std::this_thread::sleep_for(d); });
}

bool ask(Desktop& desktop, const Question& question) {
  if (question.buttons) return desktop.ask_with_labels(question.text, question.buttons->first, question.buttons->second);
  return desktop.ask_yes_no(question.text);
}

void status_summary_worker(Desktop& desktop, const EventProxyPtr& proxy, const std::string& text,
                           const StatusBoxFlag& status_box_open) {
  if (ask(desktop, status_new_phone_question(text))) proxy->post(app_event::Action{tray_action::NewPhone{}});
  status_box_open->store(false);
}

void sign_in_options_worker(Desktop& desktop, RestartSignOnState state) {
  auto text = restart_sign_on_text(state);
  if (!text) return;
  if (state == RestartSignOnState::OffByUser) {
    if (ask(desktop, open_sign_in_options_question(*text))) {
      desktop.shell_open(shell_target_address(ShellTarget::SignInOptions));
    }
    return;
  }
  desktop.message_box_async(std::move(*text));
}

void open_info_page(Desktop& desktop, std::uint8_t page) {
  switch (page) {
    case 0:
      desktop.shell_open(shell_target_address(ShellTarget::PrivacyPolicy));
      return;
    case 1:
      desktop.shell_open(shell_target_address(ShellTarget::UsageGuide));
      return;
    case 2: {
      std::error_code ec;
      if (auto folder = desktop.executable_folder()) {
        auto path = notices_file_path(*folder);
        if (std::filesystem::is_regular_file(path, ec)) {
          auto text = path.u8string();
          desktop.shell_open(std::string(text.begin(), text.end()));
          return;
        }
      }
      desktop.message_box_async(
          "오픈소스 고지 파일을 찾지 못했습니다.\n설치 폴더의 THIRD-PARTY-NOTICES.txt를 확인해 주세요.");
      return;
    }
    default:
      return;
  }
}

void shell_open_worker(Desktop& desktop, const std::string& address) { desktop.shell_open(address); }

}  // namespace orvane::app
