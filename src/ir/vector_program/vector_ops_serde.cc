#include "ir/vector_program/vector_ops_serde.h"

#include <fmt/format.h>

#include "base/overloaded.h"
#include "serde/json.h"

namespace korvane::ir {
namespace {

// The arms read so far on this thread and not yet finished: one per level of
// branch nesting. The compact form has no nesting bound of its own, and the
// text forms' bounds count containers, not branches.
thread_local size_t arm_depth = 0;

struct ArmDepthGuard {
  ArmDepthGuard() { ++arm_depth; }
  ~ArmDepthGuard() { --arm_depth; }
  ArmDepthGuard(const ArmDepthGuard&) = delete;
  ArmDepthGuard& operator=(const ArmDepthGuard&) = delete;
};

}  // namespace

void kv_write(Writer& w, const Box<Expression>& b) { write_value(w, *b); }

bool kv_read(Reader& r, Box<Expression>& b) {
  Expression e;
  if (!read_value(r, e)) return false;
  b = Box<Expression>(std::move(e));
  return true;
}

bool kv_read(Reader& r, BranchInsts& b) {
  if (arm_depth >= MAX_BRANCH_NESTING) return r.fail("recursion limit exceeded");
  const ArmDepthGuard guard;
  return read_generic(r, b);
}

Result<VectorOps, RecordReadError> read_vector_ops(const ValueTree& node) { return from_json_value<VectorOps>(node); }

std::string to_string(const ReduceAxes& axes) {
  return std::visit(Overloaded{
                        [](const ReduceAxes::Tag& t) {
                          std::string out = "t[";
                          for (const AxisTagLabel& l : t.labels) out += fmt::format("{} ", l.text());
                          return out + "]";
                        },
                        [](const ReduceAxes::Position& p) {
                          std::string out = "p[";
                          for (uint64_t i : p.positions) out += fmt::format("{} ", i);
                          return out + "]";
                        },
                    },
                    axes.value);
}

}  // namespace korvane::ir
