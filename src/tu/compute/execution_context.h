// The tensor-unit context a command or unit runs in: the main context, with
// one or two channels, or the sub context.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "serde/serde.h"

namespace korvane::tu {

struct ExecutionContext {
  struct Main {
    bool dual_channel;
    friend bool operator==(const Main&, const Main&) = default;
  };
  struct Sub {
    friend bool operator==(const Sub&, const Sub&) = default;
  };
  std::variant<Main, Sub> value;

  static ExecutionContext main(bool dual_channel) { return ExecutionContext{Main{dual_channel}}; }
  static ExecutionContext sub() { return ExecutionContext{Sub{}}; }

  bool is_main() const { return value.index() == 0; }
  bool is_sub() const { return value.index() == 1; }
  bool is_dual_channel() const;
  // 2 for the main context with two channels, else 1.
  uint64_t channels() const;

  // "Sub", or "Main { dual_channel: true }" (pretty: one field per line).
  std::string debug(bool pretty = false) const;

  friend bool operator==(const ExecutionContext&, const ExecutionContext&) = default;
};
KV_RECORD(ExecutionContext::Main, dual_channel);
KV_VARIANT(ExecutionContext, value, Main, Sub);

}  // namespace korvane::tu
