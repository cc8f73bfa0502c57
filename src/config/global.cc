#include "config/global.h"

#include <fmt/format.h>

#include "base/env.h"
#include "config/config_file.h"
#include "config/editions.h"

namespace korvane {

Result<Config> Config::load(std::string_view text) {
  const std::string path(text);
  auto loaded = config_detail::load_config_file(path);
  if (loaded) return *std::move(loaded);
  config_detail::FileLoadError failure = std::move(loaded).error();
  if (failure.incompatible_version) return std::unexpected(std::move(failure.error));
  Error error = std::move(failure.error).wrap(path).wrap("cannot load config from a file.");
  if (const Config* edition = from_npu_id(text)) return *edition;
  return std::unexpected(std::move(error).wrap("cannot load config by npu id."));
}

const Config* Config::from_npu_id(std::string_view text) {
  // The edition names are ASCII, and no non-ASCII character lower-cases to
  // a letter of theirs, so ASCII lower-casing decides the comparison.
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return config::editions::by_name(lower);
}

namespace config {

namespace detail {

std::optional<std::string> env_text(const char* variable) { return env::text(variable); }

}  // namespace detail

Result<void> check_version_compatibility(const ConfigVersion& version) {
  const std::string message = fmt::format(
      "The given configuration file (w/ version {}) is not compatible with the current "
      "version(1.0.0).",
      to_string(version));
  const std::string major = fmt::format("{}", version.major);
  if (major != "1")
    return err(assertion_failed("==", fmt::format("\"{}\"", major), "\"1\"", message));
  if (version.minor != 0) return err(message);
  return {};
}

Result<Config> load_global_config() {
  std::optional<std::string> value = detail::env_text("NPU_GLOBAL_CONFIG_PATH");
  if (!value) value = detail::env_text("NVP_CONFIG_PATH");
  Config config;
  if (!value) {
    config = editions::tessarin_s();
  } else {
    auto loaded = Config::load(*value);
    if (!loaded)
      return std::unexpected(std::move(loaded).error().wrap(
          fmt::format("'{}' is specified, but failed to load config", *value)));
    config = *std::move(loaded);
  }
  KV_TRY(config.check_validity());
  return config;
}

const Config& global_config() { return GlobalConfig::get(); }

uint64_t sram_access_width() { return global_config().sram_access_width(); }

uint64_t io_alignment() { return global_config().io_alignment(); }

uint64_t sram_interleave_bytes() { return global_config().chip_line_size(); }

}  // namespace config

}  // namespace korvane
