// The text forms of floating-point numbers. Every float that reaches a
// message, a dump or a serialised text goes through one of these, so that a
// value prints the same way everywhere. All use the shortest digits that read
// back to the same value.
#pragma once

#include <string>

namespace korvane {

// Display form: never an exponent; integral values without a fraction
// ("1", "-0", "100000000000000000000", "0.0000001"); "NaN", "inf", "-inf".
std::string float_display(double v);
std::string float_display(float v);

// Debug form: integral values keep ".0" ("1.0", "-0.0"); exponent form when
// the magnitude is below 1e-4 or at least 1e16 ("1e16", "1.5e-7");
// "NaN", "inf", "-inf".
std::string float_debug(double v);
std::string float_debug(float v);

// JSON form: integral values keep ".0"; exponent form ("1e20", "1e-7") when
// the decimal point lies more than 16 digits left or 5 digits right of the
// first digit; non-finite values have no JSON form and print "null".
std::string float_json(double v);
std::string float_json(float v);

// YAML form: as JSON, with ".inf", "-.inf" and ".nan" for the non-finite.
std::string float_yaml(double v);
std::string float_yaml(float v);

}  // namespace korvane
