// UTF-8 validation, decoding and lossy decoding of byte strings, and the
// character classes of identifier words.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace korvane {

// Whether `bytes` are valid UTF-8 (no surrogates, no overlong forms).
bool is_utf8(std::string_view bytes);

// `bytes` as UTF-8, each maximal invalid sequence replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// One character decoded from the start of a byte string.
struct Utf8Char {
  char32_t code_point;
  size_t length;  // bytes, 1 to 4
};

// The character at the start of `bytes`; none at the end of the string or
// where the bytes there are not valid UTF-8.
std::optional<Utf8Char> decode_utf8(std::string_view bytes);

// Alphanumeric in the Unicode sense: the Alphabetic property (letters, and
// the combining marks that are part of words, such as the vowel signs of the
// Indic scripts) or a number (general categories Nd, Nl and No). Unassigned
// code points are neither. The character data is ICU's.
bool is_unicode_alphanumeric(char32_t c);

}  // namespace korvane
