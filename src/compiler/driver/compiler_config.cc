#include "compiler/driver/compiler_config.h"

#include <optional>
#include <utility>

#include <fmt/core.h>

#include "config/global.h"
#include "serde/serde.h"
#include "serde/yaml.h"

namespace korvane::compiler {

KV_RECORD(CompilerConfig, allow_hp_lowering);
KV_RECORD_OPTIONS(CompilerConfig, .name = "Config", .defaults = "*");

constexpr const char* CONFIG_PATH_VARIABLE = "NPU_COMPILER_CONFIG_PATH";

Result<CompilerConfig> read_compiler_config(std::string_view yaml_text) {
  return from_yaml<CompilerConfig>(yaml_text);
}

Result<CompilerConfig> load_compiler_config() {
  auto loaded = config::load_config_from_env<CompilerConfig>(
      CONFIG_PATH_VARIABLE, [](std::string_view text) { return read_compiler_config(text); });
  if (!loaded) {
    // The loader's error is "VARIABLE=path" with the reading error as cause.
    Error e = std::move(loaded).error();
    std::string line = fmt::format("cannot load compiler config from a file. ({})", e.message());
    if (const Error* cause = e.cause()) return std::unexpected(cause->wrap(std::move(line)));
    return std::unexpected(Error(std::move(line)));
  }
  return loaded->value_or(CompilerConfig{});
}

const CompilerConfig& compiler_config() { return ProcessWideCompilerConfig::get(); }

}  // namespace korvane::compiler
