#include "ir_common/axis/sparsity.h"

#include <fmt/format.h>

#include "ir_common/symbolic/value.h"

namespace korvane {

Result<BatchAxis<AxisTagLabel, uint64_t>> resolve_symbolic_entry(const BatchAxis<AxisTagLabel, SymExpr>& entry,
                                                                const Environment<ConcreteValue>& bindings) {
  const ConcreteValue value = KV_TRY(entry.offset.evaluate(bindings, VariableDefault<ConcreteValue>::none()));
  const uint64_t offset = KV_TRY(value.to_usize());
  return BatchAxis<AxisTagLabel, uint64_t>{entry.key, offset, entry.size, entry.original_size};
}

namespace sparsity_detail {

std::string range_text(const SymExpr& offset, uint64_t size, uint64_t original_size) {
  if (offset.is_const_int(0) && size == original_size) return {};
  return fmt::format("[{}..{}]", offset, offset.add_const(static_cast<int64_t>(size)));
}

namespace {

std::string sizes_text(const std::vector<uint64_t>& sizes) { return fmt::format("[{}]", fmt::join(sizes, ", ")); }

std::vector<uint64_t> without_unit_sizes(const std::vector<uint64_t>& sizes) {
  std::vector<uint64_t> out;
  for (uint64_t s : sizes)
    if (s > 1) out.push_back(s);
  return out;
}

}  // namespace

Result<void> verify_valid_len(const std::vector<uint64_t>& batch_sizes, TensorIndex valid_len,
                              const std::string& sparsity_text, const ValidLenLookup& lookup) {
  const ValidLenShape shape = KV_TRY(lookup(valid_len));
  std::vector<uint64_t> normalized;
  if (const auto* u = std::get_if<ValidLenShape::Unlabeled>(&shape.value)) {
    normalized = without_unit_sizes(u->sizes);
  } else if (const auto* s = std::get_if<ValidLenShape::Spm>(&shape.value)) {
    normalized = without_unit_sizes(s->in_pe_sizes);
  } else {
    return err("valid len {} should be spm shape", to_string(valid_len));
  }
  if (normalized == batch_sizes) return {};
  return err(
      "(normalized) valid len {}({}) should have a same dimension with sparsity({})'s batch original shape({})",
      to_string(valid_len), sizes_text(normalized), sparsity_text, sizes_text(batch_sizes));
}

}  // namespace sparsity_detail

std::vector<uint64_t> normalized_in_pe_sizes(std::span<const AxisTagSize> in_pe) {
  std::vector<uint64_t> out;
  for (const AxisTagSize& a : in_pe)
    if (a.size > 1) out.push_back(a.size);
  return out;
}

}  // namespace korvane
