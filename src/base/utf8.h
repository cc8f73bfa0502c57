// UTF-8 validation and lossy decoding of byte strings.
#pragma once

#include <string>
#include <string_view>

namespace korvane {

// Whether `bytes` are valid UTF-8 (no surrogates, no overlong forms).
bool is_utf8(std::string_view bytes);

// `bytes` as UTF-8, each maximal invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace korvane
