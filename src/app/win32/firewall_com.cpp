#include "app/win32/firewall_com.hpp"

#include <initguid.h>  // defines the firewall's class ids declared in netfw.h, in this file only

#include <netfw.h>
#include <objbase.h>
#include <oleauto.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <utility>

#include "app/win32/elevated_relaunch.hpp"
#include "app/win32/message_boxes.hpp"
#include "app/win32/win_probes.hpp"
#include "core/log/log.hpp"

namespace orvane::app {

namespace {

constexpr std::string_view firewall_log_target = "orvane_pc::firewall::windows_impl";

std::string to_utf8(const wchar_t* wide, int length) {
  if (wide == nullptr || length == 0) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide, length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide, length, out.data(), size, nullptr, nullptr);
  return out;
}

// An interface pointer released when it goes.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;

  T* get() const { return ptr_; }
  T* operator->() const { return ptr_; }
  explicit operator bool() const { return ptr_ != nullptr; }
  T** put() {
    reset();
    return &ptr_;
  }
  void reset() {
    if (ptr_ != nullptr) std::exchange(ptr_, nullptr)->Release();
  }

 private:
  T* ptr_ = nullptr;
};

class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(std::string_view text) {
    const std::wstring wide = to_wide(text);
    value_ = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  }
  ~Bstr() { SysFreeString(value_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;

  BSTR get() const { return value_; }
  BSTR* put() {
    SysFreeString(std::exchange(value_, nullptr));
    return &value_;
  }
  std::string text() const { return to_utf8(value_, static_cast<int>(SysStringLen(value_))); }

 private:
  BSTR value_ = nullptr;
};

class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  VARIANT* get() { return &value_; }
  void clear() { VariantClear(&value_); }

 private:
  VARIANT value_;
};

// COM for this thread, multithreaded; uninitialised only when this call initialised it.
class ComScope {
 public:
  ComScope() : init_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~ComScope() {
    if (SUCCEEDED(init_)) CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT init_;
};

using Error = std::string;

std::unexpected<Error> failure(HRESULT hr) { return std::unexpected(com_error_text(hr)); }

// A null interface returned with success counts as a failure too.
template <typename T>
std::expected<void, Error> check(HRESULT hr, const ComPtr<T>& out) {
  if (FAILED(hr)) return failure(hr);
  if (!out) return failure(E_POINTER);
  return {};
}

template <typename Body>
auto with_com(Body body) -> decltype(body(std::declval<INetFwPolicy2&>())) {
  ComScope com;
  ComPtr<INetFwPolicy2> policy;
  const HRESULT hr = CoCreateInstance(CLSID_NetFwPolicy2, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwPolicy2,
                                      reinterpret_cast<void**>(policy.put()));
  if (auto ok = check(hr, policy); !ok) return std::unexpected(ok.error());
  return body(*policy.get());
}

std::expected<ComPtr<INetFwRules>, Error> get_rules(INetFwPolicy2& policy) {
  ComPtr<INetFwRules> rules;
  const HRESULT hr = policy.get_Rules(rules.put());
  if (auto ok = check(hr, rules); !ok) return std::unexpected(ok.error());
  return rules;
}

// Calls `visit` with each rule of the collection; items that are not rules are skipped.
template <typename Visit>
std::expected<void, Error> for_each_rule(INetFwRules& rules, Visit visit) {
  ComPtr<IUnknown> unknown;
  HRESULT hr = rules.get__NewEnum(unknown.put());
  if (auto ok = check(hr, unknown); !ok) return ok;
  ComPtr<IEnumVARIANT> items;
  hr = unknown->QueryInterface(IID_IEnumVARIANT, reinterpret_cast<void**>(items.put()));
  if (auto ok = check(hr, items); !ok) return ok;
  Variant item;
  for (;;) {
    ULONG fetched = 0;
    item.clear();
    hr = items->Next(1, item.get(), &fetched);
    if (FAILED(hr) || fetched == 0) break;
    IUnknown* pointer = nullptr;
    if (V_VT(item.get()) == VT_DISPATCH) pointer = V_DISPATCH(item.get());
    if (V_VT(item.get()) == VT_UNKNOWN) pointer = V_UNKNOWN(item.get());
    if (pointer == nullptr) continue;
    ComPtr<INetFwRule> rule;
    if (FAILED(pointer->QueryInterface(IID_INetFwRule, reinterpret_cast<void**>(rule.put()))) || !rule) continue;
    visit(*rule.get());
  }
  return {};
}

std::optional<std::string> read_text(INetFwRule& rule, HRESULT (STDMETHODCALLTYPE INetFwRule::*getter)(BSTR*)) {
  Bstr value;
  if (FAILED((rule.*getter)(value.put()))) return std::nullopt;
  return value.text();
}

bool read_inbound(INetFwRule& rule) {
  NET_FW_RULE_DIRECTION direction{};
  return SUCCEEDED(rule.get_Direction(&direction)) && direction == NET_FW_RULE_DIR_IN;
}

bool read_enabled(INetFwRule& rule) {
  VARIANT_BOOL enabled = VARIANT_FALSE;
  return SUCCEEDED(rule.get_Enabled(&enabled)) && enabled != VARIANT_FALSE;
}

bool read_allow(INetFwRule& rule) {
  NET_FW_ACTION action{};
  return SUCCEEDED(rule.get_Action(&action)) && action == NET_FW_ACTION_ALLOW;
}

std::expected<std::vector<FirewallRuleInfo>, Error> list_firewall_rules(INetFwPolicy2& policy) {
  auto rules = get_rules(policy);
  if (!rules) return std::unexpected(rules.error());
  std::vector<FirewallRuleInfo> records;
  auto walked = for_each_rule(*rules->get(), [&](INetFwRule& rule) {
    auto path = read_text(rule, &INetFwRule::get_ApplicationName);
    if (!path || path->empty()) return;
    FirewallRuleInfo record;
    record.application_path = std::move(*path);
    record.inbound = read_inbound(rule);
    record.enabled = read_enabled(rule);
    record.allow = read_allow(rule);
    long profiles = 0;
    record.profiles = SUCCEEDED(rule.get_Profiles(&profiles)) ? static_cast<std::int32_t>(profiles) : 0;
    record.local_ports = read_text(rule, &INetFwRule::get_LocalPorts);
    record.remote_addresses = read_text(rule, &INetFwRule::get_RemoteAddresses);
    records.push_back(std::move(record));
  });
  if (!walked) return std::unexpected(walked.error());
  return records;
}

std::expected<void, Error> add_program_rule(INetFwRules& rules, const ProgramRule& row, const Bstr& path) {
  ComPtr<INetFwRule> rule;
  HRESULT hr = CoCreateInstance(CLSID_NetFwRule, nullptr, CLSCTX_INPROC_SERVER, IID_INetFwRule,
                                reinterpret_cast<void**>(rule.put()));
  if (auto ok = check(hr, rule); !ok) return ok;
  const Bstr name(row.name);
  const Bstr ports(row.local_ports);
  const Bstr remote(program_rule_remote_addresses);
  // In this order; the protocol before the ports, which a rule without one refuses.
  const auto set = [&](auto put) -> std::expected<void, Error> {
    const HRESULT result = put();
    if (FAILED(result)) return failure(result);
    return {};
  };
  std::expected<void, Error> done;
  for (auto step : std::initializer_list<std::function<HRESULT()>>{
           [&] { return rule->put_Name(name.get()); },
           [&] { return rule->put_ApplicationName(path.get()); },
           [&] { return rule->put_Direction(NET_FW_RULE_DIR_IN); },
           [&] { return rule->put_Action(NET_FW_ACTION_ALLOW); },
           [&] { return rule->put_Profiles(fw::profile_private); },
           [&] { return rule->put_Protocol(row.protocol); },
           [&] { return rule->put_LocalPorts(ports.get()); },
           [&] { return rule->put_RemoteAddresses(remote.get()); },
           [&] { return rule->put_Enabled(VARIANT_TRUE); },
           [&] { return rules.Add(rule.get()); },
       }) {
    if (done = set(step); !done) return done;
  }
  return {};
}

}  // namespace

std::string com_error_text(HRESULT hresult) {
  wchar_t* message = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(hresult), 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
  const std::unique_ptr<wchar_t, decltype(&LocalFree)> owned(message, &LocalFree);
  std::optional<std::string> text;
  if (length > 0 && message != nullptr) text = to_utf8(message, static_cast<int>(length));
  return com_error_text(static_cast<std::uint32_t>(hresult), text);
}

std::string lower_case_text(std::string_view text) {
  const std::wstring wide = to_wide(text);
  if (wide.empty()) return {};
  const int length = static_cast<int>(wide.size());
  const int size = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), length, nullptr, 0, nullptr,
                                 nullptr, 0);
  if (size <= 0) return std::string(text);
  std::wstring lowered(static_cast<std::size_t>(size), L'\0');
  if (LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), length, lowered.data(), size, nullptr, nullptr,
                    0) <= 0) {
    return std::string(text);
  }
  return to_utf8(lowered.data(), size);
}

std::expected<FirewallState, std::string> read_firewall_state(std::string_view program_path) {
  return with_com([&](INetFwPolicy2& policy) -> std::expected<FirewallState, std::string> {
    long current = 0;
    if (const HRESULT hr = policy.get_CurrentProfileTypes(&current); FAILED(hr)) return failure(hr);
    const auto enabled = [&](NET_FW_PROFILE_TYPE2 profile) {
      VARIANT_BOOL on = VARIANT_FALSE;
      return SUCCEEDED(policy.get_FirewallEnabled(profile, &on)) && on != VARIANT_FALSE;
    };
    FirewallProfiles profiles;
    profiles.current = static_cast<std::int32_t>(current);
    profiles.domain_on = enabled(NET_FW_PROFILE2_DOMAIN);
    profiles.private_on = enabled(NET_FW_PROFILE2_PRIVATE);
    profiles.public_on = enabled(NET_FW_PROFILE2_PUBLIC);
    auto rules = list_firewall_rules(policy);
    if (!rules) return std::unexpected(rules.error());
    return firewall_state_from(profiles, *rules, program_path, lower_case_text);
  });
}

std::expected<std::vector<RdpGroupRule>, std::string> list_rdp_group_rules() {
  return with_com([](INetFwPolicy2& policy) -> std::expected<std::vector<RdpGroupRule>, std::string> {
    auto rules = get_rules(policy);
    if (!rules) return std::unexpected(rules.error());
    std::vector<RdpGroupRule> found;
    auto walked = for_each_rule(*rules->get(), [&](INetFwRule& rule) {
      auto grouping = read_text(rule, &INetFwRule::get_Grouping);
      if (!grouping || !is_rdp_rule_group(*grouping)) return;
      found.push_back({std::move(*grouping), read_inbound(rule), read_enabled(rule), read_allow(rule)});
    });
    if (!walked) return std::unexpected(walked.error());
    return found;
  });
}

std::expected<void, std::string> close_rdp_port() {
  return with_com([](INetFwPolicy2& policy) -> std::expected<void, std::string> {
    auto rules = get_rules(policy);
    if (!rules) return std::unexpected(rules.error());
    std::expected<void, std::string> kept;
    auto walked = for_each_rule(*rules->get(), [&](INetFwRule& rule) {
      auto grouping = read_text(rule, &INetFwRule::get_Grouping);
      if (!grouping || !is_rdp_rule_group(*grouping)) return;
      NET_FW_RULE_DIRECTION direction{};
      VARIANT_BOOL enabled = VARIANT_FALSE;
      if (FAILED(rule.get_Direction(&direction)) || FAILED(rule.get_Enabled(&enabled))) return;
      if (direction != NET_FW_RULE_DIR_IN || enabled == VARIANT_FALSE) return;
      // Blocking rules of the groups go too; one refusal does not stop the others.
      if (const HRESULT hr = rule.put_Enabled(VARIANT_FALSE); FAILED(hr)) kept = failure(hr);
    });
    if (!walked) return std::unexpected(walked.error());
    return kept;
  });
}

std::expected<void, std::string> repair_program_rules() {
  auto exe = executable_path();
  if (!exe) return std::unexpected(exe.error().message);
  const std::wstring wide_path = exe->wstring();
  const std::string path = to_utf8(wide_path.data(), static_cast<int>(wide_path.size()));
  return with_com([&](INetFwPolicy2& policy) -> std::expected<void, std::string> {
    auto rules = get_rules(policy);
    if (!rules) return std::unexpected(rules.error());
    for (int round = 0; round < 64; ++round) {
      std::vector<std::string> names;
      auto walked = for_each_rule(*rules->get(), [&](INetFwRule& rule) {
        if (!read_inbound(rule)) return;
        const std::string application = read_text(rule, &INetFwRule::get_ApplicationName).value_or("");
        if (!same_program_path(application, path, lower_case_text)) return;
        if (auto name = read_text(rule, &INetFwRule::get_Name)) names.push_back(std::move(*name));
      });
      if (!walked) return walked;
      if (names.empty()) break;
      // Removed only after the walk: the collection must not change under its enumerator. Remove
      // takes one rule of the name per call, so copies go in later rounds.
      for (const auto& name : names) {
        const Bstr bname(name);
        (void)(*rules)->Remove(bname.get());
      }
    }
    const Bstr bpath(path);
    for (const auto& row : program_rules) {
      if (auto added = add_program_rule(*rules->get(), row, bpath); !added) return added;
    }
    return {};
  });
}

std::optional<FirewallState> firewall_state_thread(const std::string& program_path) {
  auto state = read_firewall_state(program_path);
  if (!state) {
    core::log::warn(firewall_log_target, "방화벽 상태를 읽지 못함: " + state.error());
    return std::nullopt;
  }
  return *state;
}

std::optional<std::vector<RdpGroupRule>> rdp_rule_state_thread() {
  auto rules = list_rdp_group_rules();
  if (!rules) {
    core::log::warn(firewall_log_target, "원격 데스크톱 방화벽 규칙을 읽지 못함: " + rules.error());
    return std::nullopt;
  }
  return std::move(*rules);
}

std::optional<std::string> program_path_text() {
  auto exe = executable_path();
  if (!exe) return std::nullopt;
  const std::wstring wide = exe->wstring();
  return to_utf8(wide.data(), static_cast<int>(wide.size()));
}

std::optional<std::string> WinFirewallAccess::program_path() { return program_path_text(); }

std::optional<FirewallState> WinFirewallAccess::firewall_state_thread(const std::string& program_path) {
  return app::firewall_state_thread(program_path);
}

std::optional<std::vector<RdpGroupRule>> WinFirewallAccess::rdp_rule_state_thread() {
  return app::rdp_rule_state_thread();
}

RelaunchResult WinFirewallAccess::relaunch_elevated(ElevatedChange change) { return app::relaunch_elevated(change); }

}  // namespace orvane::app
