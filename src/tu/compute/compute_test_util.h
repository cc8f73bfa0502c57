// Configurations for the compute-unit tests: the tessarin-s edition with
// chosen fields changed.
#pragma once

#include <functional>

#include "config/editions.h"
#include "config/global.h"

namespace korvane::tu::testing {

inline Config edited_config(const std::function<void(ConfigFields&)>& edit) {
  Config c = config::editions::tessarin_s();
  edit(c.mutable_fields());
  return c;
}

}  // namespace korvane::tu::testing
