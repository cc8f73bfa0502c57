// The JSON-like value tree that records are read from, and the error of the
// readers that read from it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace korvane {

struct ValueMember;

// Levels of arrays and objects a JSON text may nest, the outermost counting
// as the first.
inline constexpr int JSON_NESTING_LIMIT = 127;

// null, boolean, number (unsigned 64-bit, signed 64-bit or 64-bit float),
// string, array, or object: members in document order, looked up by key.
// A tree nests at most JSON_NESTING_LIMIT levels of arrays and objects, as
// JSON text does, so that its copies, comparisons, destruction and readers
// stay within a small stack; building a deeper one stops.
class ValueTree {
 public:
  enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

  ValueTree() = default;
  static ValueTree null();
  static ValueTree boolean(bool v);
  static ValueTree unsigned_int(uint64_t v);
  static ValueTree signed_int(int64_t v);
  static ValueTree floating(double v);
  static ValueTree string(std::string v);
  static ValueTree array(std::vector<ValueTree> items);
  // A key given twice keeps the position of its first member and the value
  // of its last.
  static ValueTree object(std::vector<ValueMember> members);

  Kind kind() const { return kind_; }
  bool is_number() const { return kind_ == Kind::Unsigned || kind_ == Kind::Signed || kind_ == Kind::Float; }
  bool as_bool() const { return b_; }
  uint64_t as_unsigned() const { return u_; }
  int64_t as_signed() const { return i_; }
  double as_float() const { return f_; }
  const std::string& as_string() const { return s_; }
  const std::vector<ValueTree>& items() const { return items_; }
  const std::vector<ValueMember>& members() const { return members_; }
  // The value under `key` of an object, or null.
  const ValueTree* get(std::string_view key) const;
  // Levels of arrays and objects: 0 for a scalar, 1 for `[1]`.
  int depth() const { return depth_; }

  friend bool operator==(const ValueTree& a, const ValueTree& b);

 private:
  void index_members();
  void set_depth(int child_depth);

  Kind kind_ = Kind::Null;
  uint8_t depth_ = 0;
  bool b_ = false;
  uint64_t u_ = 0;
  int64_t i_ = 0;
  double f_ = 0;
  std::string s_;
  std::vector<ValueTree> items_;
  std::vector<ValueMember> members_;
  std::vector<uint32_t> sorted_;  // member indices by key, for large objects
};

struct ValueMember {
  std::string key;
  ValueTree value;
  friend bool operator==(const ValueMember&, const ValueMember&) = default;
};

// Parses JSON text: one value, then only white space. Arrays and objects
// nest at most JSON_NESTING_LIMIT deep ("recursion limit exceeded").
Result<ValueTree> parse_json(std::string_view text);

struct NamedFieldError;
struct UnnamedFieldError;

// The error of the readers that read records from a value tree.
class RecordReadError {
 public:
  enum class Kind : uint8_t {
    OutOfBounds,
    UnsupportedConversion,
    MissingField,
    UnknownEnumVariant,
    MissingEnumVariantContent,
    InvalidValue,
    NamedFieldErrors,
    UnnamedFieldErrors,
    Custom,
  };

  static RecordReadError out_of_bounds();
  static RecordReadError unsupported_conversion();
  static RecordReadError missing_field();
  static RecordReadError unknown_enum_variant();
  static RecordReadError missing_enum_variant_content();
  static RecordReadError invalid_value(std::string expected);
  static RecordReadError named_field_errors(std::vector<NamedFieldError> errors);
  static RecordReadError unnamed_field_errors(std::vector<UnnamedFieldError> errors);
  static RecordReadError custom(std::string message);

  Kind kind() const { return kind_; }
  // The expected kind of InvalidValue, the message of Custom.
  const std::string& text() const { return text_; }
  const std::vector<NamedFieldError>& named() const { return named_; }
  const std::vector<UnnamedFieldError>& unnamed() const { return unnamed_; }

  std::string message() const;
  friend bool operator==(const RecordReadError& a, const RecordReadError& b);

 private:
  explicit RecordReadError(Kind kind);

  Kind kind_;
  std::string text_;
  std::vector<NamedFieldError> named_;
  std::vector<UnnamedFieldError> unnamed_;
};

struct NamedFieldError {
  std::string field;
  RecordReadError error;
  friend bool operator==(const NamedFieldError&, const NamedFieldError&) = default;
};

struct UnnamedFieldError {
  uint64_t index;
  RecordReadError error;
  friend bool operator==(const UnnamedFieldError&, const UnnamedFieldError&) = default;
};

}  // namespace korvane
