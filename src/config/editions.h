// The built-in hardware configurations, one per supported device
// arrangement. Each is one base YAML text with the changes that make the
// edition laid over it, read the first time it is needed and kept for the
// life of the process (concurrent first users wait for one build; afterwards
// access is lock-free and read-only).
// Editions are not validated here: `pelmar` reads, but is refused when used
// as the process-wide configuration.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "config/config.h"

namespace korvane::config::editions {

const Config& pelmar();
const Config& pelmar_2pe();
const Config& tessarin();
const Config& tessarin_2pe();
const Config& tessarin_4pe();
const Config& tessarin_8pe();
const Config& tessarin_8pe_2chip();
const Config& tessarin_8pe_4chip();
const Config& tessarin_s();
const Config& tessarin_s_2pe();
const Config& tessarin_s_4pe();
const Config& halvic();
const Config& halvic_8pe_4chip();

// The edition of that exact (lower-case) name, or null.
const Config* by_name(std::string_view name);

// The thirteen edition names.
std::span<const std::string_view> names();

// A YAML text of the named edition that reads back to it (empty for an
// unknown name): its comment, `version` and `valid_length`, then the other
// fields in record order.
std::string text(std::string_view name);

}  // namespace korvane::config::editions
