#include "ir/vector_program/vector_ops_serde.h"

#include <fmt/format.h>

#include "base/overloaded.h"
#include "serde/json.h"

namespace korvane::ir {

void kv_write(Writer& w, const Box<Expression>& b) { write_value(w, *b); }

bool kv_read(Reader& r, Box<Expression>& b) {
  Expression e;
  if (!read_value(r, e)) return false;
  b = Box<Expression>(std::move(e));
  return true;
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
