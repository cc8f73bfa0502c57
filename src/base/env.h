// The environment variables of the system, read through one table.
//
// Every variable the system reads has an entry stating its meaning (a switch
// that is on when set, a truth word, a number or a text), when it is read,
// its default and the subsystem that owns it. Reading a variable that is not
// in the table is a programming error and stops. The accessors below give
// the common reading rules; where the owner of a variable fixes its own rule
// (a default, a list syntax, whether a bad value stops the compile) the
// owner applies it on top of these.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace korvane::env {

// How a variable's value is taken.
enum class Kind {
  // On when the variable is set to valid UTF-8 text, the empty text
  // included; the value itself is not looked at.
  Switch,
  // Exactly "true" or "false".
  Boolean,
  // A decimal number with an optional leading "+" ("-" too when signed).
  Unsigned,
  Signed,
  Float,
  // A text its owner interprets: a path, a directory, a list, a name.
  Text,
};

// When a variable is read.
enum class ReadTime {
  // At every use; a change of the environment takes effect at once.
  EveryUse,
  // Once per process, at its first use; the value is kept afterwards.
  FirstUse,
  // Once per compile (or per run of the stage that reads it).
  PerCompile,
};

struct Variable {
  std::string_view name;
  // The subsystem that owns the variable's meaning.
  int subsystem;
  Kind kind;
  ReadTime read;
  // The default as text; empty when unset means off or none.
  std::string_view default_value;
  std::string_view meaning;
};

// The table, sorted by name.
std::span<const Variable> table();

// The entry of `name`, or nullptr.
const Variable* find(std::string_view name);

// The entry of `name`; stops with "environment variable {name} is not in the
// table" when it has none.
const Variable& lookup(std::string_view name);

// The raw state of a variable.
struct Value {
  enum class State { Absent, NotUnicode, Text };
  State state = State::Absent;
  // The value when it is valid UTF-8.
  std::string text;
};

Value read(std::string_view name);

// Present with any value, valid UTF-8 or not.
bool is_present(std::string_view name);

// Set to valid UTF-8 text, the empty text included: the rule of switches.
bool is_set(std::string_view name);

// The text of the variable; absent and not-UTF-8 values both count as unset.
std::optional<std::string> text(std::string_view name);

// The text of the variable, nothing when it is absent; a value that is not
// valid UTF-8 is the error "value of {name} is not a string".
Result<std::optional<std::string>> text_or_error(std::string_view name);

// The truth word of the variable, nothing when absent. Errors: "value of
// {name} is not a string"; "{name}:{value} cannot be parsed: {reason}".
Result<std::optional<bool>> boolean(std::string_view name);

// The number in the variable, nothing when absent; errors as for `boolean`.
// T is one of uint64_t, uint32_t, int64_t, int32_t, float, double.
template <class T>
Result<std::optional<T>> number(std::string_view name);

// The parsers behind `boolean` and `number`: the error is the reason alone
// ("cannot parse integer from empty string", "invalid digit found in
// string", "number too large to fit in target type", "number too small to
// fit in target type", "cannot parse float from empty string", "invalid
// float literal", "provided string was not `true` or `false`").
Result<bool> parse_bool(std::string_view text);
template <class T>
Result<T> parse_number(std::string_view text);

// "{name}:{value} cannot be parsed: {reason}".
Error parse_failed(std::string_view name, std::string_view value, std::string_view reason);

// "value of {name} is not a string".
Error not_a_string(std::string_view name);

}  // namespace korvane::env
