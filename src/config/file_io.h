// Reading whole text files for the configuration loaders.
#pragma once

#include <string>

#include "base/error.h"

namespace korvane::config {

// Reads the file whole; fails with the system's text ("No such file or
// directory (os error 2)") or "stream did not contain valid UTF-8".
Result<std::string> read_text_file(const std::string& path);

}  // namespace korvane::config
