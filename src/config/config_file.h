// The file half of `Config::load`: read a configuration file, lay its keys
// over the default edition and read the result. Internal to the loader.
#pragma once

#include <string>

#include "base/error.h"
#include "config/config.h"

namespace korvane::config_detail {

struct FileLoadError {
  Error error;
  // The file's version is not accepted: the load fails at once, without
  // trying the file name as an edition name.
  bool incompatible_version = false;
};

Result<Config, FileLoadError> load_config_file(const std::string& path);

}  // namespace korvane::config_detail
