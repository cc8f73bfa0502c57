#include "compiler/driver/compiler_config.h"

#include <atomic>
#include <optional>
#include <utility>

#include <fmt/core.h>

#include "config/global.h"
#include "serde/serde.h"
#include "serde/yaml.h"

namespace korvane::compiler {

KV_RECORD(CompilerConfig, allow_hp_lowering);
KV_RECORD_OPTIONS(CompilerConfig, .name = "Config", .defaults = "*");

namespace {

constexpr const char* CONFIG_PATH_VARIABLE = "NPU_COMPILER_CONFIG_PATH";

// Built once, on first use; a failure is kept and reported on every call.
struct ConfigSlot {
  std::optional<CompilerConfig> config;
  std::optional<Error> error;
};

const ConfigSlot& config_slot() {
  static const ConfigSlot slot = [] {
    ConfigSlot s;
    auto built = load_compiler_config();
    if (built)
      s.config = *std::move(built);
    else
      s.error = std::move(built).error();
    return s;
  }();
  return slot;
}

std::atomic<const CompilerConfig*> g_override{nullptr};

}  // namespace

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

const CompilerConfig& compiler_config() {
  if (const CompilerConfig* chosen = g_override.load(std::memory_order_acquire)) [[unlikely]]
    return *chosen;
  const ConfigSlot& slot = config_slot();
  if (!slot.config) [[unlikely]]
    panic(slot.error->chain());
  return *slot.config;
}

ScopedCompilerConfig::ScopedCompilerConfig(const CompilerConfig& config)
    : config_(config), previous_(g_override.load(std::memory_order_acquire)) {
  g_override.store(&config_, std::memory_order_release);
}

ScopedCompilerConfig::~ScopedCompilerConfig() { g_override.store(previous_, std::memory_order_release); }

}  // namespace korvane::compiler
