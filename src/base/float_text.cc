#include "base/float_text.h"

#include <cmath>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

namespace korvane {
namespace {

// A finite non-zero value as 0.DIGITS × 10^point, with the shortest digits
// that read back to the same value and no leading or trailing zeros.
struct Decimal {
  bool negative = false;
  std::string digits;
  int point = 0;
};

template <class F>
Decimal decompose(F v) {
  std::string s = fmt::format("{}", v);  // shortest round-trip digits
  Decimal d;
  std::string_view t = s;
  if (!t.empty() && t[0] == '-') {
    d.negative = true;
    t.remove_prefix(1);
  }
  int exp = 0;
  if (auto e = t.find('e'); e != std::string_view::npos) {
    exp = std::atoi(std::string(t.substr(e + 1)).c_str());
    t = t.substr(0, e);
  }
  int int_len = static_cast<int>(t.size());
  if (auto dot = t.find('.'); dot != std::string_view::npos) int_len = static_cast<int>(dot);
  for (char c : t)
    if (c != '.') d.digits.push_back(c);
  d.point = int_len + exp;
  size_t lead = 0;
  while (lead + 1 < d.digits.size() && d.digits[lead] == '0') ++lead;
  d.digits.erase(0, lead);
  d.point -= static_cast<int>(lead);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

// Plain positional notation, with ".0" added to integral values when asked.
std::string positional(const Decimal& d, bool keep_fraction) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.point <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-d.point), '0');
    out += d.digits;
  } else if (d.point >= n) {
    out += d.digits;
    out.append(static_cast<size_t>(d.point - n), '0');
    if (keep_fraction) out += ".0";
  } else {
    out += d.digits.substr(0, static_cast<size_t>(d.point));
    out += '.';
    out += d.digits.substr(static_cast<size_t>(d.point));
  }
  return out;
}

std::string scientific(const Decimal& d) {
  std::string out = d.negative ? "-" : "";
  out += d.digits[0];
  if (d.digits.size() > 1) {
    out += '.';
    out += d.digits.substr(1);
  }
  out += fmt::format("e{}", d.point - 1);
  return out;
}

template <class F>
std::string display(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  return positional(decompose(v), false);
}

template <class F>
std::string debug(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  Decimal d = decompose(v);
  // Positional for 1e-4 <= |v| < 1e16.
  if (d.point < -3 || d.point > 16) return scientific(d);
  return positional(d, true);
}

// The shortest-digit layout of JSON writers: positional while the decimal
// point stays within `max_point` digits of the first digit (and at most
// `min_point` places to its right), scientific beyond.
template <class F>
std::string json_number(F v, int max_point, int min_point) {
  if (v == 0) return std::signbit(v) ? "-0.0" : "0.0";
  Decimal d = decompose(v);
  if (d.point > min_point && d.point <= max_point) return positional(d, true);
  return scientific(d);
}

}  // namespace

std::string float_display(double v) { return display(v); }
std::string float_display(float v) { return display(v); }
std::string float_debug(double v) { return debug(v); }
std::string float_debug(float v) { return debug(v); }

std::string float_json(double v) {
  if (!std::isfinite(v)) return "null";
  return json_number(v, 16, -5);
}
std::string float_json(float v) {
  if (!std::isfinite(v)) return "null";
  return json_number(v, 13, -6);
}

std::string float_yaml(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  return json_number(v, 16, -5);
}
std::string float_yaml(float v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v < 0 ? "-.inf" : ".inf";
  return json_number(v, 13, -6);
}

}  // namespace korvane
