// Stored forms of symbolic expressions.
//
// `SymExpr` is written as an externally tagged enumeration of four variants,
// in this order (the variant index of the index-based forms):
//   ConstInt(i64), ConstBool(bool), Var(text), BinOp { inner: BinOp }
// and the operator node `BinOp` as the record { op: SymExprOp, args: [lhs,
// rhs] }. So (n + 1) is {"BinOp": {"inner": {"op": "Add", "args": [{"Var":
// "n"}, {"ConstInt": 1}]}}}. The expression class keeps its payload private,
// so the descriptions below go through a mirror of its variant.
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "ir_common/symbolic/sym_expr.h"
#include "serde/serde.h"

namespace korvane {

// The operator-node variant: a struct variant with the single field `inner`.
// (Declared outside the anonymous namespace: the descriptions are found
// through the type's own namespace.)
KV_RECORD(SymExpr::BinOp, inner);
KV_RECORD_OPTIONS(SymExpr::BinOp, .cbor_expect = CborExpect::TypeName,
                  .cbor_int_range = IntRange::Bits128);

namespace {

// The shape of the expression's variant, for the enumeration description.
struct SymExprShape {
  SymExpr::Variant value;
};
KV_VARIANT(SymExprShape, value, ConstInt, ConstBool, Var, BinOp);
KV_ENUM_OPTIONS(SymExprShape, .name = "SymExpr", .cbor_expect = CborExpect::TypeName);

// The operator node's own record (names only: the node is written by hand,
// its two operands as one fixed-length array).
struct BinOpShape {
  SymExprOp op;
  SymExpr args;
};
KV_RECORD(BinOpShape, op, args);
KV_RECORD_OPTIONS(BinOpShape, .name = "BinOp", .cbor_expect = CborExpect::TypeName,
                  .cbor_int_range = IntRange::Bits128);

// The operators' description is built here rather than from the generic
// one, so that every use sees the same expectation texts.
constexpr EnumOptions SYM_EXPR_OP_OPTIONS{.name = "SymExprOp", .cbor_expect = CborExpect::TypeName};

const EnumDesc& sym_expr_desc() { return enum_desc<SymExprShape>(); }

const EnumDesc& sym_expr_op_desc() {
  static const std::unique_ptr<EnumDesc> desc = [] {
    const auto names = enum_names<SymExprOp>();
    std::vector<VariantKind> kinds(names.size(), VariantKind::Unit);
    std::vector<size_t> arities(names.size(), 0);
    std::vector<const RecordDesc*> records(names.size(), nullptr);
    return serde_detail::make_enum_desc("SymExprOp", names, kinds, arities, records, SYM_EXPR_OP_OPTIONS);
  }();
  return *desc;
}

// The content of the operator-node variant: a map keyed `inner`, and in CBOR
// also the one-element array of its field values, as every struct variant.
const RecordDesc& bin_op_variant_desc(Form form) {
  static const RecordDesc positional = [] {
    RecordDesc d = record_desc<SymExpr::BinOp>();
    d.options.positional = true;
    return d;
  }();
  return form == Form::Cbor ? positional : record_desc<SymExpr::BinOp>();
}

// Expressions nest one level per operator node. The text forms bound the
// nesting through their decoders; the compact form has no such bound, so
// the reader keeps the bounds of depth and size every reader of expressions
// keeps. The nodes are counted from the outermost expression down.
thread_local size_t read_depth = 0;
thread_local size_t nodes_read = 0;

struct DepthGuard {
  DepthGuard() { ++read_depth; }
  ~DepthGuard() { --read_depth; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;
};

// The constant of `ConstInt`. The CBOR decoder takes integers of up to 128
// bits, and one outside the 64-bit range is a value error of this field
// wherever the expression stands.
bool read_i64(Reader& r, int64_t& out) {
  if (r.form() != Form::Cbor) return r.read_int(out, IntType::I64);
  __int128 v = 0;
  if (!r.read_i128(v)) return false;
  if (v < std::numeric_limits<int64_t>::min() || v > std::numeric_limits<int64_t>::max())
    return r.fail(fmt::format("invalid value: integer `{}`, expected i64", v));
  out = static_cast<int64_t>(v);
  return true;
}

}  // namespace

void kv_write(Writer& w, SymExprOp op) {
  w.begin_variant(sym_expr_op_desc().variants[enum_index(op)]);
  w.end_variant();
}

bool kv_read(Reader& r, SymExprOp& op) {
  return r.read_enum(sym_expr_op_desc(), [&](Reader&, size_t i) {
    op = static_cast<SymExprOp>(i);
    return true;
  });
}

void kv_write(Writer& w, const BinOp& b) {
  w.begin_record(record_desc<BinOpShape>());
  w.record_field(0);
  kv_write(w, b.op);
  w.record_field(1);
  w.begin_tuple(2);
  kv_write(w, b.args[0]);
  kv_write(w, b.args[1]);
  w.end_tuple();
  w.end_record();
}

bool kv_read(Reader& r, BinOp& b) {
  const TupleDesc args_desc{TupleKind::Array, 2, {}, nullptr};
  return r.read_record(
      record_desc<BinOpShape>(), nullptr,
      [&](Reader& fr, size_t i) {
        if (i == 0) return kv_read(fr, b.op);
        return fr.read_tuple(args_desc, [&](Reader& er, size_t k) { return kv_read(er, b.args[k]); });
      },
      [](size_t) {});
}

void kv_write(Writer& w, const SymExpr& e) {
  const EnumDesc& d = sym_expr_desc();
  w.begin_variant(d.variants[e.variant().index()]);
  std::visit(Overloaded{
                 [&](const SymExpr::ConstInt& c) { w.write_int(c.value, IntType::I64); },
                 [&](const SymExpr::ConstBool& c) { w.write_bool(c.value); },
                 [&](const SymExpr::Var& v) { w.write_string(*v.name); },
                 [&](const SymExpr::BinOp& b) {
                   w.begin_record(record_desc<SymExpr::BinOp>());
                   w.record_field(0);
                   kv_write(w, *b.inner);
                   w.end_record();
                 },
             },
             e.variant());
  w.end_variant();
}

bool kv_read(Reader& r, SymExpr& e) {
  if (read_depth >= MAX_SYM_EXPR_DEPTH) return r.fail("recursion limit exceeded");
  if (read_depth == 0) nodes_read = 0;
  if (++nodes_read > MAX_SYM_EXPR_NODES)
    return r.fail(fmt::format("symbolic expression larger than the limit of {} nodes", MAX_SYM_EXPR_NODES));
  const DepthGuard guard;
  const EnumDesc& d = sym_expr_desc();
  return r.read_enum(d, [&](Reader& pr, size_t i) {
    switch (i) {
      case 0: {
        int64_t v = 0;
        if (!read_i64(pr, v)) return false;
        e = SymExpr::const_int(v);
        return true;
      }
      case 1: {
        bool v = false;
        if (!pr.read_bool(v)) return false;
        e = SymExpr::const_bool(v);
        return true;
      }
      case 2: {
        std::string name;
        if (!pr.read_string(name)) return false;
        e = SymExpr::var(std::move(name));
        return true;
      }
      default: {
        BinOp node{};
        if (!pr.read_record(
                bin_op_variant_desc(pr.form()), &d.variants[3],
                [&](Reader& fr, size_t) { return kv_read(fr, node); }, [](size_t) {}))
          return false;
        e = SymExpr::node_as_given(node.op, std::move(node.args[0]), std::move(node.args[1]));
        return true;
      }
    }
  });
}

}  // namespace korvane
