#include "base/utf8.h"

#include <unicode/uchar.h>

namespace korvane {

namespace {

// The length of the valid UTF-8 sequence at the start of `s`, or 0 when it
// is not one; `*bad` is then the length of its maximal valid prefix (at
// least 1), the bytes replaced by one U+FFFD.
size_t utf8_sequence(std::string_view s, size_t* bad) {
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  size_t need;
  unsigned char lo = 0x80, hi = 0xbf;
  if (c < 0x80) return 1;
  if (c >= 0xc2 && c <= 0xdf) {
    need = 2;
  } else if (c >= 0xe0 && c <= 0xef) {
    need = 3;
    if (c == 0xe0) lo = 0xa0;
    if (c == 0xed) hi = 0x9f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    need = 4;
    if (c == 0xf0) lo = 0x90;
    if (c == 0xf4) hi = 0x8f;
  } else {
    *bad = 1;
    return 0;
  }
  for (size_t i = 1; i < need; ++i) {
    unsigned char low = i == 1 ? lo : 0x80;
    unsigned char high = i == 1 ? hi : 0xbf;
    if (i >= s.size() || b(i) < low || b(i) > high) {
      *bad = i;
      return 0;
    }
  }
  return need;
}

}  // namespace

bool is_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t bad = 0;
    size_t n = utf8_sequence(s.substr(i), &bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  size_t i = 0;
  while (i < bytes.size()) {
    size_t bad = 0;
    size_t n = utf8_sequence(bytes.substr(i), &bad);
    if (n > 0) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out += "\xef\xbf\xbd";
      i += bad;
    }
  }
  return out;
}

std::optional<Utf8Char> decode_utf8(std::string_view bytes) {
  if (bytes.empty()) return std::nullopt;
  size_t bad = 0;
  const size_t n = utf8_sequence(bytes, &bad);
  if (n == 0) return std::nullopt;
  // The lead byte keeps 7, 5, 4 or 3 bits; every continuation byte 6.
  static constexpr unsigned char LEAD_MASK[] = {0, 0x7f, 0x1f, 0x0f, 0x07};
  char32_t c = static_cast<unsigned char>(bytes[0]) & LEAD_MASK[n];
  for (size_t i = 1; i < n; ++i) c = (c << 6) | (static_cast<unsigned char>(bytes[i]) & 0x3f);
  return Utf8Char{c, n};
}

bool is_unicode_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  return (U_GET_GC_MASK(cp) & U_GC_N_MASK) != 0;
}

}  // namespace korvane
