// The largest expressions the readers accept go through every walk without
// running out of stack, and chains of any length are released.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/fxhash.h"
#include "ir_common/symbolic/parser.h"
#include "ir_common/symbolic/polynomial.h"
#include "ir_common/symbolic/printer.h"
#include "ir_common/symbolic/sym_expr.h"
#include "ir_common/symbolic/value.h"
#include "serde/cbor.h"
#include "serde/compact.h"
#include "serde/json.h"
#include "serde/yaml.h"

namespace korvane {
namespace {

SymExpr node(SymExprOp op, SymExpr a, SymExpr b) { return SymExpr::node_as_given(op, std::move(a), std::move(b)); }
SymExpr var(std::string name) { return SymExpr::var(std::move(name)); }

SymExpr read_text(const std::string& text) {
  Lexer lexer(text);
  auto e = parse_expr(lexer, 0);
  if (!e) {
    ADD_FAILURE() << e.error().message();
    return SymExpr(0);
  }
  EXPECT_EQ(lexer.rest(), "");
  return std::move(*e);
}

// A sum of `leaves` distinct variables as a balanced tree.
std::string balanced_sum(size_t first, size_t leaves) {
  if (leaves == 1) return "v" + std::to_string(first);
  const size_t half = leaves / 2;
  return "(" + balanced_sum(first, half) + " + " + balanced_sum(first + half, leaves - half) + ")";
}

struct Deepest {
  const char* what;
  SymExpr expr;
};

// The largest expressions of the shapes that load the walks differently.
std::vector<Deepest> deepest() {
  std::vector<Deepest> out;
  // The longest flat sum the text reader takes (a chain on the left).
  std::string sum = "x";
  for (size_t i = 1; i < MAX_SYM_EXPR_DEPTH; ++i) sum += " + x";
  out.push_back({"flat sum", read_text(sum)});
  // As many distinct variables as fit, balanced: simplification flattens
  // them into one chain.
  out.push_back({"balanced sum", read_text(balanced_sum(0, (MAX_SYM_EXPR_NODES + 1) / 2))});
  // Alternating operators leaning left: ((x * 2 + 1) * 2 + 1) ..., printed
  // with parentheses.
  SymExpr alternating = var("x");
  for (size_t i = 1; i + 1 < MAX_SYM_EXPR_DEPTH; i += 2)
    alternating = node(SymExprOp::Add, node(SymExprOp::Mul, std::move(alternating), SymExpr(2)), SymExpr(1));
  out.push_back({"alternating", read_text(alternating.to_string())});
  // Conditions leaning right, x && (y || (x && ...)), as deep as the compact
  // form reads.
  SymExpr conditions = var("x");
  for (size_t i = 1; i + 1 < MAX_SYM_EXPR_DEPTH; i += 2)
    conditions = node(SymExprOp::And, var("x"), node(SymExprOp::Or, var("y"), std::move(conditions)));
  auto read_back = from_compact<SymExpr>(to_compact(conditions));
  EXPECT_TRUE(read_back.has_value()) << read_back.error().message();
  out.push_back({"right conditions", read_back ? std::move(*read_back) : SymExpr(0)});
  return out;
}

TEST(SymExprLimitsTest, EveryWalkHandlesTheLargestReadableExpressions) {
  for (const auto& [what, e] : deepest()) {
    SCOPED_TRACE(what);
    const SymExpr copy = e;
    EXPECT_EQ(copy, e);
    EXPECT_EQ(SymExpr::cmp(copy, e), std::strong_ordering::equal);
    FxHasher h1, h2;
    hash_value(h1, e);
    hash_value(h2, copy);
    EXPECT_EQ(h1.finish(), h2.finish());
    EXPECT_FALSE(e.debug_string().empty());
    EXPECT_FALSE(e.to_string().empty());
    std::string c_form;
    write_c_expr(c_form, e, std::nullopt, false);
    EXPECT_FALSE(c_form.empty());

    // Some of these fail on conditions; what matters is that they return.
    Environment<ConcreteValue> env;
    env.emplace("x", ConcreteValue::integer(3));
    env.emplace("y", ConcreteValue::integer(2));
    (void)e.evaluate(env, VariableDefault<ConcreteValue>::given(ConcreteValue::integer(1)));
    (void)e.evaluate<AbstractValue>({}, VariableDefault<AbstractValue>::domain());
    EXPECT_FALSE(e.variables().names.empty());
    (void)degree_in(e, "x");

    // Simplification flattens the balanced sum into one chain of all its
    // terms; the rewrites are slow on the largest trees, so each runs once.
    SymExpr simplified = e;
    simplified.simplify();
    EXPECT_FALSE(simplified.to_string().empty());
    if (std::string_view(what) == "flat sum") {
      SymExpr normalized = e;
      normalized.normalize();
      EXPECT_EQ(normalized, e);
      EXPECT_FALSE(e.expand().to_string().empty());
      EXPECT_EQ(simplified.to_string(), fmt::format("{} * x", MAX_SYM_EXPR_DEPTH));
      EXPECT_EQ(SymExpr::div_rem(e, SymExpr(2)).first.to_string(), fmt::format("{} * x", MAX_SYM_EXPR_DEPTH / 2));
    }
    // A stored form whose reader takes fewer levels than the text reader
    // refuses to write the value rather than write what it cannot read.
    auto writes_or_refuses = [](auto write) {
      try {
        EXPECT_FALSE(write().empty());
        return true;
      } catch (const Panic&) {  // WriteRefused, or the YAML writer's depth stop
        return false;
      }
    };
    writes_or_refuses([&] { return to_cbor(e); });
    writes_or_refuses([&] { return to_json(e); });
    writes_or_refuses([&] { return to_yaml(e); });
    std::vector<uint8_t> compact;
    if (writes_or_refuses([&] { return compact = to_compact(e); })) {
      auto back = from_compact<SymExpr>(compact);
      ASSERT_TRUE(back.has_value()) << back.error().message();
      EXPECT_EQ(*back, e);
    }
  }
}

TEST(SymExprLimitsTest, StoredFormsRefuseLargerExpressions) {
  // Within the depth limit but over the size limit.
  auto wide = read_text(balanced_sum(0, (MAX_SYM_EXPR_NODES + 1) / 2));
  auto wider = node(SymExprOp::Add, std::move(wide), node(SymExprOp::Add, var("a"), var("b")));
  auto refused = from_compact<SymExpr>(to_compact(wider));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "symbolic expression larger than the limit of 4096 nodes");
  // The count starts again with every expression read.
  std::vector<SymExpr> many(3, read_text(balanced_sum(0, (MAX_SYM_EXPR_NODES + 1) / 2)));
  EXPECT_TRUE(from_compact<std::vector<SymExpr>>(to_compact(many)).has_value());
}

TEST(SymExprLimitsTest, ChainsOfAnyLengthAreReleasedWithoutRecursion) {
  constexpr int N = 200'000;  // far beyond what recursion would survive
  SymExpr left = var("x");
  for (int i = 0; i < N; ++i) left = node(SymExprOp::Add, std::move(left), SymExpr(i));
  SymExpr right = var("x");
  for (int i = 0; i < N; ++i) right = node(SymExprOp::Mul, SymExpr(i), std::move(right));
  SymExpr zigzag = var("x");
  for (int i = 0; i < N; ++i)
    zigzag = i % 2 ? node(SymExprOp::Add, std::move(zigzag), var("y")) : node(SymExprOp::Mul, var("y"), std::move(zigzag));
  // A chain whose lower half was moved away (and released) midway.
  SymExpr partial = var("x");
  for (int i = 0; i < N; ++i) {
    partial = node(SymExprOp::Add, std::move(partial), var("z"));
    if (i == N / 2) {
      SymExpr taken = std::move(partial.node().args[0]);
      EXPECT_TRUE(taken.is_bin_op());
    }
  }
  // Releasing them, and assigning over one, must not exhaust the stack.
  left = SymExpr(1);
  EXPECT_TRUE(left.is_const_int(1));
  { SymExpr gone = std::move(right); }
  { SymExpr gone = std::move(zigzag); }
  { SymExpr gone = std::move(partial); }
}

}  // namespace
}  // namespace korvane
