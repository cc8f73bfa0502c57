// Symbolic sizes: the size, stride, offset or volume of an axis whose value
// is not known at compile time, and conditions over such sizes. A `SymExpr`
// is a small tree with integer and boolean constants and named variables at
// the leaves and binary operators at the inner nodes.
#pragma once

#include <compare>
#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/core.h>

#include "base/error.h"
#include "base/fxhash.h"
#include "serde/enum.h"

namespace korvane {

// The binary operators. The order is the variant index used by the order of
// expressions and by every index-based stored form.
KV_ENUM(SymExprOp, Add, Mul, Div, DivExact, GreaterThan, GreaterThanOrEqual, LessThan,
        LessThanOrEqual, Equal, And, Or);

// The largest expressions a reader builds from outside text or bytes: at
// most MAX_SYM_EXPR_DEPTH levels on the longest path from the root to a leaf
// (both included), and at most MAX_SYM_EXPR_NODES nodes (operators and
// leaves), so that flattening a balanced tree into one chain, as
// simplification does, stays within the depth the walks handle. The walks
// over an expression (evaluation, comparison, copying, printing,
// simplification, the polynomial forms, the stored-form writers) recurse
// once per level and stay well within the stack at these sizes, also in
// instrumented builds; destruction does not recurse at all.
inline constexpr size_t MAX_SYM_EXPR_DEPTH = 1024;
inline constexpr size_t MAX_SYM_EXPR_NODES = 4096;

class SymExpr;
class Writer;
class Reader;

// The text form of an operator: "+", "*", "/", "/|", ">", ">=", "<", "<=",
// "==", "&&", "||".
std::string_view symbol(SymExprOp op);
// Add, Mul, And and Or.
bool is_associative(SymExprOp op);
// The operators the folds accept; the same four.
bool is_left_associative(SymExprOp op);
// Add, Mul, Equal, And and Or: their operands are kept in canonical order.
bool is_commutative(SymExprOp op);
// The identity element; stops with "identity for {} is not defined" for the
// comparisons and `Equal`.
SymExpr identity(SymExprOp op);

// An owning pointer that copies its pointee: keeps the payload of an
// expression one word wide while the expression keeps value semantics.
template <class T>
class Box {
 public:
  explicit Box(T value) : ptr_(std::make_unique<T>(std::move(value))) {}
  Box(const Box& other) : ptr_(other.ptr_ ? std::make_unique<T>(*other.ptr_) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    Box copy(other);
    ptr_.swap(copy.ptr_);
    return *this;
  }
  Box& operator=(Box&& other) noexcept {
    Box moved(std::move(other));
    ptr_.swap(moved.ptr_);
    return *this;
  }
  ~Box() = default;

  T& operator*() { return *ptr_; }
  const T& operator*() const { return *ptr_; }
  T* operator->() { return ptr_.get(); }
  const T* operator->() const { return ptr_.get(); }
  // False only for a box whose pointee was moved away.
  bool has_value() const { return ptr_ != nullptr; }

 private:
  std::unique_ptr<T> ptr_;
};

struct BinOp;

template <class D>
struct VariableDefault;
struct VariableSet;

using IntBindings = std::unordered_map<std::string, int64_t, FxHash>;
using ExprBindings = std::unordered_map<std::string, SymExpr, FxHash>;
template <class D>
using Environment = std::unordered_map<std::string, D, FxHash>;

class SymExpr {
 public:
  struct ConstInt {
    int64_t value;
  };
  struct ConstBool {
    bool value;
  };
  struct Var {
    Box<std::string> name;
  };
  struct BinOp {
    Box<korvane::BinOp> inner;
  };
  using Variant = std::variant<ConstInt, ConstBool, Var, BinOp>;

  // `ConstInt` 0.
  SymExpr() : v_(ConstInt{0}) {}
  explicit SymExpr(int64_t value) : v_(ConstInt{value}) {}
  SymExpr(const SymExpr& other) = default;
  SymExpr(SymExpr&& other) noexcept = default;
  // Assignment builds the new value before releasing the old one, so that an
  // expression may be assigned one of its own subexpressions.
  SymExpr& operator=(const SymExpr& other) {
    SymExpr copy(other);
    v_.swap(copy.v_);
    return *this;
  }
  SymExpr& operator=(SymExpr&& other) noexcept {
    SymExpr moved(std::move(other));
    v_.swap(moved.v_);
    return *this;
  }
  // Releases chains of any length on a bounded stack.
  ~SymExpr();

  static SymExpr from(int64_t value) { return SymExpr(value); }
  static SymExpr const_int(int64_t value) { return SymExpr(value); }
  static SymExpr const_bool(bool value);
  static SymExpr var(std::string name);
  // `ConstInt` when the value is at most 2^63 - 1, else "out of range
  // integral type conversion attempted".
  static Result<SymExpr> try_from(uint64_t value);
  // The operator node over the two operands, in canonical order for the
  // commutative operators. Nothing is folded.
  static SymExpr bin_op(SymExprOp op, SymExpr lhs, SymExpr rhs);
  // The operator node with the operands exactly as given, for readers that
  // must keep the written order.
  static SymExpr node_as_given(SymExprOp op, SymExpr lhs, SymExpr rhs);
  // The operands joined by one operator: the identity for none, sorted for
  // a commutative operator, then folded from the left with `bin_op`.
  static SymExpr from_operands(SymExprOp op, std::vector<SymExpr> operands);

  const Variant& variant() const { return v_; }

  bool is_const_int() const { return std::holds_alternative<ConstInt>(v_); }
  bool is_const_int(int64_t value) const {
    return is_const_int() && std::get<ConstInt>(v_).value == value;
  }
  bool is_const_bool() const { return std::holds_alternative<ConstBool>(v_); }
  bool is_var() const { return std::holds_alternative<Var>(v_); }
  bool is_bin_op() const { return std::holds_alternative<BinOp>(v_); }
  bool is_bin_op(SymExprOp op) const;

  // Accessors; the caller checks the variant first.
  int64_t const_int_value() const { return std::get<ConstInt>(v_).value; }
  bool const_bool_value() const { return std::get<ConstBool>(v_).value; }
  const std::string& var_name() const { return *std::get<Var>(v_).name; }
  const korvane::BinOp& node() const { return *std::get<BinOp>(v_).inner; }
  korvane::BinOp& node() { return *std::get<BinOp>(v_).inner; }
  SymExprOp op() const;
  const SymExpr& lhs() const;
  const SymExpr& rhs() const;

  // Conversions to machine integers, the usual way to require a static size.
  Result<int64_t> try_into_i64() &&;
  Result<int64_t> as_i64() const;
  Result<uint64_t> try_into_usize() &&;
  // As `try_into_usize`, with the expression's text in the message.
  Result<uint64_t> as_usize() const;

  // The total order of expressions.
  static std::strong_ordering cmp(const SymExpr& a, const SymExpr& b);
  friend std::strong_ordering operator<=>(const SymExpr& a, const SymExpr& b) {
    return cmp(a, b);
  }
  friend bool operator==(const SymExpr& a, const SymExpr& b);

  // The debug form, e.g. `BinOp { inner: BinOp { op: Add, args: [ConstInt(2), Var("x")] } }`.
  std::string debug_string() const;
  // The text form (the same as fmt's "{}").
  std::string to_string() const;

  // --- Simplification ---

  // Rewrites the expression into its simplified form.
  void simplify();
  // Bottom-up folding of constants, cancellation in products and exact
  // quotients, removal of identities.
  void normalize();
  // Products distributed over sums, normalized, the sum in canonical order.
  SymExpr expand() const;
  // Puts the terms of a sum, and the factors of each product term, in
  // canonical order.
  void sort_sum();
  // (quotient, remainder). A division that cannot be carried out (a zero or
  // non-polynomial operand) gives (0, dividend).
  static std::pair<SymExpr, SymExpr> div_rem(const SymExpr& dividend, const SymExpr& divisor);

  // The operands of an associative chain, [left, right] for other nodes, the
  // leaf itself for a leaf.
  std::vector<SymExpr> operands() const;
  // Appends the operands of the `op` chain rooted here; `op` must be
  // associative.
  void collect_operands(SymExprOp op, std::vector<SymExpr>& list) const;
  // Appends the factors of a product-quotient to the two lists.
  void split_mul_div(std::vector<SymExpr>& numerators, std::vector<SymExpr>& denominators) const;
  bool contains_div() const;
  bool is_polynomial() const;
  // The expanded product of two sums.
  static SymExpr multiply_sums(SymExpr a, SymExpr b);

  // This expression plus n, simplified.
  SymExpr add_const(int64_t n) const&;
  SymExpr add_const(int64_t n) &&;
  // The product of two expressions, simplified.
  static SymExpr mul(SymExpr a, SymExpr b);

  // --- Substitution and evaluation ---

  // Every bound variable replaced by `ConstInt` of its value; normalized.
  SymExpr substitute(const IntBindings& bindings) const;
  // Every bound variable replaced by a copy of its expression; normalized.
  SymExpr substitute_exprs(const ExprBindings& bindings) const;
  // `substitute_exprs`, then the C form of generated processing-element code.
  Result<std::string> substitute_to_c(const ExprBindings& bindings) const;
  // The value in an evaluation domain (see value.h), or the first error.
  template <class D>
  Result<D> evaluate(const Environment<D>& environment, const VariableDefault<D>& fallback) const;
  // The set of variable names the expression mentions.
  VariableSet variables() const;

 private:
  Variant v_;
};

// The operator node: `op` over exactly two operands, left then right.
struct BinOp {
  SymExprOp op;
  SymExpr args[2];

  friend bool operator==(const BinOp& a, const BinOp& b) {
    return a.op == b.op && a.args[0] == b.args[0] && a.args[1] == b.args[1];
  }
};

// Structural hash, for hash containers of expressions.
void hash_value(FxHasher& h, const SymExpr& e);

// Stored forms (sym_expr_serde.cc): `SymExpr` is the enumeration
// ConstInt(i64) | ConstBool(bool) | Var(text) | BinOp { inner: BinOp }, and
// `BinOp` the record { op, args: [lhs, rhs] }.
void kv_write(Writer& w, const SymExpr& e);
bool kv_read(Reader& r, SymExpr& e);
void kv_write(Writer& w, const BinOp& b);
bool kv_read(Reader& r, BinOp& b);
void kv_write(Writer& w, SymExprOp op);
bool kv_read(Reader& r, SymExprOp& op);

// Floor division of two integers; none for a zero divisor and for the
// minimum value divided by -1.
std::optional<int64_t> div_floor(int64_t a, int64_t b);

// Joins a sequence of expressions with a left-associative operator, starting
// from its identity, and simplifies the result. Stops with "assertion
// failed: self.is_left_associative()" for other operators.
template <std::ranges::input_range R>
  requires std::convertible_to<std::ranges::range_reference_t<R>, SymExpr>
SymExpr fold(SymExprOp op, R&& sequence) {
  if (!is_left_associative(op)) panic("assertion failed: self.is_left_associative()");
  SymExpr acc = identity(op);
  for (auto&& x : sequence)
    acc = SymExpr::bin_op(op, std::move(acc), SymExpr(std::forward<decltype(x)>(x)));
  acc.simplify();
  return acc;
}

template <std::ranges::input_range R>
  requires std::convertible_to<std::ranges::range_reference_t<R>, SymExpr>
SymExpr product(R&& sequence) {
  return fold(SymExprOp::Mul, std::forward<R>(sequence));
}

template <std::ranges::input_range R>
  requires std::convertible_to<std::ranges::range_reference_t<R>, SymExpr>
SymExpr sum(R&& sequence) {
  return fold(SymExprOp::Add, std::forward<R>(sequence));
}

}  // namespace korvane

// The text form of an expression, with minimal parentheses.
template <>
struct fmt::formatter<korvane::SymExpr> : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const korvane::SymExpr& e, fmt::format_context& ctx) const;
};
