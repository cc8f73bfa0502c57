// The process-wide compiler configuration: the switches, thresholds and
// selectors that steer the compile stages.
//
// `compiler_config()` is built on first use: from the YAML document in the
// file named by NPU_COMPILER_CONFIG_PATH when that variable is set (keys the
// document leaves out keep their defaults), else from the defaults. It never
// changes afterwards and is read without locking. A file that cannot be read
// or parsed stops this and every later call: a compile must not silently run
// with a configuration other than the one asked for.
//
// Tests choose a configuration with `ScopedCompilerConfig`.
#pragma once

#include <string_view>

#include "base/error.h"
#include "config/process_wide.h"

namespace korvane::compiler {

struct CompilerConfig {
  // Leftover axes of the labels a population singles out keep the stride
  // they have in their computation axis instead of stride 1.
  bool allow_hp_lowering = false;

  friend bool operator==(const CompilerConfig&, const CompilerConfig&) = default;
};

const CompilerConfig& compiler_config();

// Reads a configuration document (one YAML mapping, record name "Config");
// missing keys keep their defaults.
Result<CompilerConfig> read_compiler_config(std::string_view yaml_text);

// The building steps of the process-wide instance without storing the
// result. A failure is "cannot load compiler config from a file.
// (NPU_COMPILER_CONFIG_PATH={path})" with the reading error as its cause.
Result<CompilerConfig> load_compiler_config();

using ProcessWideCompilerConfig = config::ProcessWide<CompilerConfig, &load_compiler_config>;

// Replaces the process-wide configuration for the lifetime of the object, for
// tests that need a chosen configuration (the environment is then not read).
using ScopedCompilerConfig = ProcessWideCompilerConfig::Scoped;

}  // namespace korvane::compiler
