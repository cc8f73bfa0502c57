#include "ir/vector_ops/vector_ops.h"

#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "base/overloaded.h"
#include "ir/vector_ops/type_checker.h"

namespace korvane::ir {
namespace {

// The bits that stand for a float under total equality: every NaN alike,
// -0.0 as +0.0.
uint32_t canonical_bits(float f) {
  if (std::isnan(f)) return 0x7FC00000u;
  if (f == 0.0f) return 0;
  return std::bit_cast<uint32_t>(f);
}

}  // namespace

std::string debug_string(DefId id) { return fmt::format("DefId({})", id.value); }

Result<DefId> Operand::tensor_id() const {
  if (const auto* t = std::get_if<Tensor>(&value)) return t->id;
  return err("should be tensor");
}

bool operator==(const Operand& a, const Operand& b) {
  if (a.value.index() != b.value.index()) return false;
  return std::visit(
      Overloaded{
          [&](const Operand::Tensor& x) { return x.id == std::get<Operand::Tensor>(b.value).id; },
          [&](const ConstFloat& x) {
            const float y = std::get<ConstFloat>(b.value).inner;
            return (std::isnan(x.inner) && std::isnan(y)) || x.inner == y;
          },
          [&](const Operand::ConstInt& x) {
            return x.value == std::get<Operand::ConstInt>(b.value).value;
          },
          [&](const Operand::SymbolicFloat& x) {
            return x.expr == std::get<Operand::SymbolicFloat>(b.value).expr;
          },
          [&](const Operand::SymbolicInt& x) {
            return x.expr == std::get<Operand::SymbolicInt>(b.value).expr;
          },
      },
      a.value);
}

void hash_value(FxHasher& h, const Operand& operand) {
  h.write_u64(operand.value.index());
  std::visit(Overloaded{
                 [&](const Operand::Tensor& x) { h.write_u64(x.id.value); },
                 [&](const ConstFloat& x) { h.write_u32(canonical_bits(x.inner)); },
                 [&](const Operand::ConstInt& x) { h.write_u32(static_cast<uint32_t>(x.value)); },
                 [&](const Operand::SymbolicFloat& x) { hash_value(h, x.expr); },
                 [&](const Operand::SymbolicInt& x) { hash_value(h, x.expr); },
             },
             operand.value);
}

uint32_t Conversion::int_width() const {
  return std::visit([](const auto& c) { return c.int_width; }, value);
}

std::string to_string(const Conversion& conversion) {
  const bool to_float = std::holds_alternative<Conversion::FxpToFp>(conversion.value);
  return fmt::format("{}{}", to_float ? "to_f" : "to_i", conversion.int_width());
}

DefId VectorOps::output() const {
  KV_CHECK(!insts.empty(), "!self.insts.is_empty()");
  return insts.back().def;
}

Result<void> VectorOps::type_check(TypeMap& map) const { return type_check_insts(insts, map); }

Result<DefType> VectorOps::output_type(std::vector<DefType> input_types) const {
  KV_CHECK(inputs.size() == input_types.size(), "self.inputs.len() == input_types.len()");
  // A program without instructions reads and stores well but has no result;
  // it may come from outside, so this is an error, not a stop.
  KV_ENSURE(!insts.empty(), "!self.insts.is_empty()");
  TypeMap map;
  for (size_t i = 0; i < inputs.size(); ++i) map.insert_or_assign(inputs[i], std::move(input_types[i]));
  KV_TRY(type_check(map));
  auto node = map.extract(output());
  KV_CHECK(!node.empty(), "type of the output should be inferred");
  return std::move(node.mapped());
}

}  // namespace korvane::ir

fmt::format_context::iterator fmt::formatter<korvane::ir::DefId>::format(
    korvane::ir::DefId id, fmt::format_context& ctx) const {
  return fmt::format_to(ctx.out(), "%{}", id.value);
}
