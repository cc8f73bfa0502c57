// Texts shared by the readers of every form (internal to serde/).
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "serde/serde.h"

namespace korvane::serde_text {

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string name_list(std::span<const std::string_view> names);
std::string unknown_variant(std::string_view name, const EnumDesc& d);
std::string unknown_field(std::string_view key, const RecordDesc& d);
// "1 element", "3 elements".
std::string elements(size_t n);
// "Enum::Variant".
std::string qualified(const VariantDesc& v);
std::string u128_text(unsigned __int128 v);
std::string i128_text(__int128 v);
// The expectation of a tuple-shaped value that is not an array at all.
std::string tuple_expectation(const TupleDesc& d, bool type_named);
// The expectation of a tuple-shaped value given too few elements.
std::string tuple_length_expectation(const TupleDesc& d);
bool valid_utf8(std::string_view s);
// A float as the readers describe what they found: shortest digits, no
// exponent, ".0" when integral; "NaN", "inf", "-inf".
std::string float_found(double v);

}  // namespace korvane::serde_text
