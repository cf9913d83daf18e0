#pragma once
// Phone input injected into Windows: each operation's records go in with one SendInput call on the
// caller's thread (record_input_sink.hpp has the rules). Web addresses open through the opener
// given here (the shell's "open", on a thread of its own) unless the input desktop is not the
// normal one.

#include "app/record_input_sink.hpp"

namespace orvane::app {

// The records as Windows INPUTs, then one SendInput; returns the count Windows reports.
std::size_t send_input_records(std::span<const InputRecord> records);

class WinInput : public RecordInputSink {
 public:
  // desktop_name: the input desktop's name; tests give another.
  explicit WinInput(UrlOpener opener, DesktopNameReader desktop_name = {});

 protected:
  std::size_t inject(std::span<const InputRecord> records) override { return send_input_records(records); }
};

}  // namespace orvane::app
