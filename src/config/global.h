// The process-wide hardware configuration.
//
// `config::global_config()` is built on first use: from the environment
// variable NPU_GLOBAL_CONFIG_PATH, else NVP_CONFIG_PATH (a YAML file path or an
// edition name), else the `tessarin-s` edition; then validated. It never
// changes afterwards and is read without locking. If building fails, this and
// every later call throw a `Panic` with the error (building is not retried):
// nothing can run without a configuration.
//
// Tests choose a configuration with `ScopedGlobalConfig`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "config/file_io.h"
#include "config/process_wide.h"

namespace korvane {
namespace config {

const Config& global_config();

// The building steps of the process-wide instance without storing the
// result: read the environment, load, validate. The error is what
// `global_config()` reports.
Result<Config> load_global_config();

// Accepts a version with major number 1 and minor number 0 (any patch);
// otherwise fails with "The given configuration file (w/ version M.m.p) is
// not compatible with the current version(1.0.0)." (for a wrong major number
// inside the assertion text that also shows the major number against "1").
Result<void> check_version_compatibility(const ConfigVersion& version);

// Shorthands of the global configuration used as unit sizes.
uint64_t sram_access_width();
uint64_t io_alignment();
// 8 × num_slices × num_clusters × num_chips.
uint64_t sram_interleave_bytes();

using GlobalConfig = ProcessWide<Config, &load_global_config>;

// Replaces the process-wide configuration for the lifetime of the object, for
// tests that need a chosen configuration (the environment is then not read).
using ScopedGlobalConfig = GlobalConfig::Scoped;

namespace detail {
// The variable's value when it is set and valid UTF-8 (the variable must be
// in the environment table of base/env.h).
std::optional<std::string> env_text(const char* variable);
}  // namespace detail

// Reads a configuration record from the YAML file named by an environment
// variable. Nothing when the variable is not set (or not valid text);
// otherwise `parse(file_text)` of the file's contents, or the error with the
// context "VARIABLE=value". `parse` returns Result<T>.
template <class T, class Parse>
Result<std::optional<T>> load_config_from_env(const char* variable, Parse&& parse) {
  const std::optional<std::string> value = detail::env_text(variable);
  if (!value) return std::optional<T>();
  auto fail = [&](Error e) {
    return std::unexpected(std::move(e).wrap(fmt::format("{}={}", variable, *value)));
  };
  auto text = read_text_file(*value);
  if (!text) return fail(std::move(text).error());
  Result<T> record = parse(std::string_view(*text));
  if (!record) return fail(std::move(record).error());
  return std::optional<T>(*std::move(record));
}

}  // namespace config

using config::global_config;

}  // namespace korvane
