// The YAML form of the hardware configuration, its only serialised form.
//
// A record is a mapping of the 54 field names (any order; unknown keys are
// skipped with their values; the first 42 keys are required, the rest take
// their defaults) or a sequence of the values in field order (the defaulted
// tail may be left off). Errors use the texts of the house YAML readers:
// "invalid type: …, expected …", "missing field `k`", "duplicate field `k`",
// "invalid length n, expected …", preceded by the key path ("version[1]: ")
// and, when read from text, followed by " at line L column C".
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"

namespace korvane {

// Reads one record from YAML text.
Result<Config> config_from_yaml(std::string_view text);

// Lays the fields that a YAML mapping gives over `base`. Every key must name
// a field, once ("unknown field `k`", "duplicate field `k`"); values are read
// as by `config_from_yaml`, errors carry their positions.
Result<Config> overlay_config_yaml(const Config& base, std::string_view text);

// Writes all 54 keys in field order; `version` as a block sequence.
std::string config_to_yaml(const Config& config);

}  // namespace korvane
