// The evaluation domains of symbolic expressions: what a leaf becomes and
// what each operator computes when an expression is evaluated exactly
// (`ConcreteValue`), approximated by intervals (`AbstractValue`), measured
// as a polynomial degree (`Degree`) or searched for its variables
// (`VariableSet`).
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>

#include "base/error.h"
#include "base/fxhash.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/enum.h"

namespace korvane {

// What an evaluation does with a variable the environment does not bind:
// fail ("Unknown variable: {var}"), take the domain's default, or take a
// value given by the caller.
template <class D>
struct VariableDefault {
  enum class Kind { None, Domain, Given };
  Kind kind = Kind::None;
  std::optional<D> value;

  static VariableDefault none() { return {Kind::None, std::nullopt}; }
  static VariableDefault domain() { return {Kind::Domain, std::nullopt}; }
  static VariableDefault given(D v) { return {Kind::Given, std::move(v)}; }
};

// An integer extended by two infinities. Finite arithmetic wraps.
struct ExtendedInt {
  struct NegInfinity {
    friend bool operator==(NegInfinity, NegInfinity) = default;
  };
  struct Finite {
    int64_t value;
    friend bool operator==(Finite, Finite) = default;
  };
  struct PosInfinity {
    friend bool operator==(PosInfinity, PosInfinity) = default;
  };
  std::variant<NegInfinity, Finite, PosInfinity> v;

  static ExtendedInt neg_infinity() { return {NegInfinity{}}; }
  static ExtendedInt finite(int64_t value) { return {Finite{value}}; }
  static ExtendedInt pos_infinity() { return {PosInfinity{}}; }

  bool is_neg_infinity() const { return v.index() == 0; }
  bool is_finite() const { return v.index() == 1; }
  bool is_pos_infinity() const { return v.index() == 2; }
  // The caller checks `is_finite` first.
  int64_t value() const { return std::get<Finite>(v).value; }

  friend bool operator==(const ExtendedInt& a, const ExtendedInt& b) = default;
  friend std::strong_ordering operator<=>(const ExtendedInt& a, const ExtendedInt& b);

  // Fails with "cannot calculate +infty + -infty".
  static Result<ExtendedInt> add(const ExtendedInt& a, const ExtendedInt& b);
  // 0 times anything is 0; otherwise an infinity with the sign of the product.
  static ExtendedInt mul(const ExtendedInt& a, const ExtendedInt& b);
  // Quotient rounded towards negative infinity.
  static Result<ExtendedInt> floor_div(const ExtendedInt& a, const ExtendedInt& b);
  // Swaps the infinities; finite negation wraps.
  ExtendedInt negated() const;

  std::string to_string() const;
};

KV_ENUM(TriBool, Unknown, True, False);

KV_ENUM(IntervalOrdering, Unknown, Equal, Less, LessOrEqual, Greater, GreaterOrEqual);

// Sound approximation of a value: an integer interval with possibly infinite
// bounds, or a three-valued boolean.
struct AbstractValue {
  struct IntInterval {
    ExtendedInt lo;
    ExtendedInt hi;
    friend bool operator==(const IntInterval&, const IntInterval&) = default;
  };
  struct BoolAbstraction {
    TriBool value;
    friend bool operator==(const BoolAbstraction&, const BoolAbstraction&) = default;
  };
  std::variant<IntInterval, BoolAbstraction> v;

  static AbstractValue interval(ExtendedInt lo, ExtendedInt hi) { return {IntInterval{lo, hi}}; }
  static AbstractValue interval(int64_t lo, int64_t hi) {
    return interval(ExtendedInt::finite(lo), ExtendedInt::finite(hi));
  }
  static AbstractValue exact(int64_t n) { return interval(n, n); }
  static AbstractValue tri_bool(TriBool b) { return {BoolAbstraction{b}}; }

  friend bool operator==(const AbstractValue&, const AbstractValue&) = default;

  // Domain operations.
  static AbstractValue from_int(int64_t n) { return exact(n); }
  static Result<AbstractValue> from_bool(bool b) { return tri_bool(b ? TriBool::True : TriBool::False); }
  // [1, +inf]: a size of unknown value is at least 1.
  static std::optional<AbstractValue> default_for_variable(std::string_view name);
  static Result<AbstractValue> binary_op(SymExprOp op, const AbstractValue& lhs, const AbstractValue& rhs);

  // Both must be intervals, else "value is not an int interval".
  static Result<IntervalOrdering> compare(const AbstractValue& a, const AbstractValue& b);
  static Result<AbstractValue> add(const AbstractValue& a, const AbstractValue& b);
  static Result<AbstractValue> mul(const AbstractValue& a, const AbstractValue& b);
  static Result<AbstractValue> floor_div(const AbstractValue& a, const AbstractValue& b);

  // "[lo, hi]" with "-inf"/"+inf", or the three-valued boolean's name.
  std::string to_string() const;
};

// An exact value.
struct ConcreteValue {
  struct Int {
    int64_t value;
    friend bool operator==(Int, Int) = default;
  };
  struct Bool {
    bool value;
    friend bool operator==(Bool, Bool) = default;
  };
  std::variant<Int, Bool> v;

  static ConcreteValue integer(int64_t n) { return {Int{n}}; }
  static ConcreteValue boolean(bool b) { return {Bool{b}}; }

  friend bool operator==(const ConcreteValue&, const ConcreteValue&) = default;

  static ConcreteValue from_int(int64_t n) { return integer(n); }
  static Result<ConcreteValue> from_bool(bool b) { return boolean(b); }
  // None: an unbound variable has no exact value.
  static std::optional<ConcreteValue> default_for_variable(std::string_view name);
  static Result<ConcreteValue> binary_op(SymExprOp op, const ConcreteValue& lhs,
                                         const ConcreteValue& rhs);

  // "value is not an integer" for a `Bool`.
  Result<int64_t> as_int() const;
  // Also "out of range integral type conversion attempted" for a negative value.
  Result<uint64_t> to_usize() const;

  std::string to_string() const;
};

// The polynomial degree of an expression: addition is the maximum,
// multiplication the (wrapping) sum.
struct Degree {
  int64_t value = 0;
  friend auto operator<=>(const Degree&, const Degree&) = default;

  static Degree from_int(int64_t) { return {0}; }
  static Result<Degree> from_bool(bool b);
  static std::optional<Degree> default_for_variable(std::string_view) { return Degree{0}; }
  static Result<Degree> binary_op(SymExprOp op, const Degree& lhs, const Degree& rhs);
};

// The variable names an expression mentions.
struct VariableSet {
  std::unordered_set<std::string, FxHash> names;
  friend bool operator==(const VariableSet&, const VariableSet&) = default;

  bool contains(std::string_view name) const { return names.contains(std::string(name)); }
  size_t size() const { return names.size(); }
  // The names in byte-wise order: an order fixed by the names alone.
  std::vector<std::string> sorted() const;

  static VariableSet from_int(int64_t) { return {}; }
  static Result<VariableSet> from_bool(bool) { return VariableSet{}; }
  static std::optional<VariableSet> default_for_variable(std::string_view name);
  // The union, for every operator.
  static Result<VariableSet> binary_op(SymExprOp op, const VariableSet& lhs, const VariableSet& rhs);
};

}  // namespace korvane
