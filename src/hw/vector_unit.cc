#include "hw/vector_unit.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/check.h"
#include "hw/register_walk.h"

namespace korvane::hw {

static_assert(walk::byte_size<VectorUnitOp>() == VectorUnitOp::SIZE);
static_assert(walk::byte_size<VectorFpUnitOp>() == VectorFpUnitOp::SIZE);
static_assert(walk::byte_size<VectorReduceUnit>() == VectorReduceUnit::SIZE);
static_assert(walk::byte_size<VectorRegisterFileIndexer>() == 32);
static_assert(walk::byte_size<FmaOp>() == 32);
static_assert(walk::byte_size<ExpOp>() == 8);
static_assert(walk::byte_size<VectorArithmeticUnit>() == VectorArithmeticUnit::SIZE);

namespace {

template <class T>
bool all_zero(const T& v) {
  for (uint8_t b : walk::to_bytes(v))
    if (b != 0) return false;
  return true;
}

void set_condition(VectorUnitOpMode& mode, const ExecutionCondition& c, BitField<CmpOp> cmp, BitField<Bits> id,
                   BitField<Bits> mask) {
  if (c.cmp_op == 4) return;
  mode.set(cmp, static_cast<CmpOp>(c.cmp_op));
  mode.set(id, c.execution_id);
  mode.set(mask, c.execution_id_mask);
}

}  // namespace

void set_execution_conditions(VectorUnitOpMode& mode, const ExecutionConditions& c) {
  using M = VectorUnitOpMode;
  set_condition(mode, c.reg0, M::reg0_cmp_op, M::reg0_execution_id, M::reg0_execution_id_mask);
  set_condition(mode, c.reg1, M::reg1_cmp_op, M::reg1_execution_id, M::reg1_execution_id_mask);
  set_condition(mode, c.reg2, M::reg2_cmp_op, M::reg2_execution_id, M::reg2_execution_id_mask);
  set_condition(mode, c.rhs_or_rf, M::rhs_or_rf_cmp_op, M::rhs_or_rf_execution_id, M::rhs_or_rf_execution_id_mask);
  set_condition(mode, c.acc, M::acc_cmp_op, M::acc_execution_id, M::acc_execution_id_mask);
}

Result<uint8_t> arg_mode_for_positions(size_t n, std::span<const uint64_t> positions) {
  struct Case {
    std::array<uint64_t, 3> positions;
    uint8_t code;
  };
  static constexpr Case ONE[] = {{{0}, 0}, {{1}, 2}};
  static constexpr Case TWO[] = {{{0, 1}, 0}, {{0, 0}, 1}, {{1, 0}, 2}, {{1, 1}, 3}};
  static constexpr Case THREE[] = {{{0, 1, 2}, 0}, {{0, 0, 2}, 1}, {{1, 0, 2}, 2}, {{1, 1, 2}, 3},
                                   {{0, 2, 0}, 4}, {{0, 2, 1}, 5}, {{1, 2, 0}, 6}};
  std::span<const Case> cases;
  if (n == 1) cases = ONE;
  if (n == 2) cases = TWO;
  if (n == 3) cases = THREE;
  if (positions.size() == n) {
    for (const Case& c : cases)
      if (std::equal(positions.begin(), positions.end(), c.positions.begin())) return c.code;
  }
  return err("unsupported position([{}])", fmt::join(positions, ", "));
}

VectorUnitOp VectorUnitOp::for_operation(uint8_t kind, uint8_t argument) {
  VectorUnitOp op;
  op.mode.set(VectorUnitOpMode::op_mode, op_mode_code(kind, argument));
  return op;
}

std::string VectorUnitOp::debug() const {
  if (all_zero(*this)) return "VectorUnitOp::default()";
  return walk::debug_fields(*this);
}

std::string VectorFpUnitOp::debug() const {
  if (all_zero(*this)) return "VectorFpUnitOp::default()";
  return walk::debug_fields(*this);
}

Result<VectorReduceUnitClusterSource> VectorReduceUnitClusterSource::route_to(uint8_t next) const {
  const uint64_t current = get(cluster_io_source);
  VectorReduceUnitClusterSource out = *this;
  switch (next) {
    case 1:
      out.set(add_source, current);
      break;
    case 2:
      out.set(max_source, current);
      break;
    case 3:
      out.set(min_source, current);
      break;
    case 4:
      out.set(mul_source, current);
      break;
    default:
      return err("cannot register {} as next dest", next);
  }
  out.set(cluster_io_source, next);
  return out;
}

VectorReduceUnit VectorReduceUnit::default_unit() {
  VectorReduceUnit u;
  u.route.bytes[2] = 5;
  return u;
}

std::string VectorReduceUnit::debug() const {
  if (*this == default_unit()) return "VectorReduceUnit::default()";
  return walk::debug_fields(*this);
}

std::string VectorRegisterFileIndexer::debug() const { return walk::debug_fields(*this); }

std::string FmaOp::debug() const {
  if (all_zero(*this)) return "FmaOp::default()";
  return walk::debug_fields(*this);
}

std::string ExpOp::debug() const {
  if (all_zero(*this)) return "ExpOp::default()";
  return walk::debug_fields(*this);
}

std::string VectorArithmeticUnit::debug() const {
  if (all_zero(*this)) return "VectorArithmeticUnit::default()";
  return walk::debug_fields(*this);
}

namespace {

// The group's current output becomes the stage's input; the stage becomes
// the output.
template <class R>
void chain_stage(R& record, BitField<Bits> input, uint64_t output) {
  const uint64_t current = record.get(R::cluster_io_source);
  record.set(input, current);
  record.set(R::cluster_io_source, output);
}

}  // namespace

Result<void> route_stage_output(uint64_t stage_code, VectorArithmeticUnit& unit,
                                VectorReduceUnitClusterSource* reduce_route) {
  using L = VectorUnitLogicClusterSource;
  using X = VectorUnitFxpClusterSource;
  using F = VectorUnitFpClusterSource;
  using C = VectorUnitClipClusterSource;
  switch (stage_code) {
    case 1: chain_stage(unit.logic_destination, L::and_source, 1); break;
    case 2: chain_stage(unit.logic_destination, L::or_source, 2); break;
    case 3: chain_stage(unit.logic_destination, L::xor_source, 3); break;
    case 4: chain_stage(unit.logic_destination, L::lshift_source, 4); break;
    case 5: chain_stage(unit.logic_destination, L::rshift_source, 5); break;
    case 6: chain_stage(unit.fxp_destination, X::add_source, 1); break;
    case 7: chain_stage(unit.fxp_destination, X::lshift_source, 2); break;
    case 8: chain_stage(unit.fxp_destination, X::mul_source, 3); break;
    case 9: chain_stage(unit.fxp_destination, X::rshift_source, 4); break;
    case 10: chain_stage(unit.fp_destination, F::fma_source, 1); break;
    case 11: chain_stage(unit.fp_destination, F::fpu_source, 2); break;
    case 12: chain_stage(unit.fp_destination, F::exp_source, 3); break;
    case 13: chain_stage(unit.fp_destination, F::mul0_source, 4); break;
    case 14: chain_stage(unit.fp_destination, F::mul1_source, 5); break;
    case 16: chain_stage(unit.clip_destination, C::add_source, 1); break;
    case 17: chain_stage(unit.clip_destination, C::max_source, 2); break;
    case 18: chain_stage(unit.clip_destination, C::min_source, 3); break;
    case 20:
    case 21:
    case 22:
    case 23: {
      if (reduce_route == nullptr) return err("vru is not allowed to use");
      // The reduce unit numbers its stages add 1, max 2, min 3, mul 4.
      static constexpr uint8_t kReduceStage[] = {4, 1, 2, 3};
      *reduce_route = KV_TRY(reduce_route->route_to(kReduceStage[stage_code - 20]));
      break;
    }
    default:
      break;
  }
  return {};
}

Result<void> set_comparator_operation(BranchUnitMode& mode, uint64_t index, uint64_t code) {
  using B = BranchUnitMode;
  switch (index) {
    case 0: mode.set(B::comparator_operation0, code); break;
    case 1: mode.set(B::comparator_operation1, code); break;
    case 2: mode.set(B::comparator_operation2, code); break;
    case 3: mode.set(B::comparator_operation3, code); break;
    default: return err("index out of range for comparator operation: {}", index);
  }
  return {};
}

VectorArithmeticUnit set_indexer_slot(VectorArithmeticUnit unit, bool read, uint64_t position, uint8_t module,
                                      uint16_t base, const VectorRegisterFileIndexer& indexer, bool op_mode_flag,
                                      bool proceed, bool keep_update_mode, uint8_t access_mode) {
  const uint64_t slot = read ? position : 4;
  check_index(unit.read_indexer_operations.size(), slot);
  using O = ReadIndexerOperation;
  O operation;
  operation.set(O::op_mode, read ? 2 - uint64_t{op_mode_flag} : 3);
  operation.set(O::proceed, proceed ? 1 : 0);
  operation.set(O::indexer_update_mode, !read && !keep_update_mode ? 1 : 0);
  operation.set(O::access_unit, uint64_t{access_mode} + 2);
  unit.indexer_modules[slot] = module;
  unit.indexer_base[slot] = base;
  unit.indexers[slot] = indexer;
  unit.read_indexer_operations[slot] = operation;
  return unit;
}

}  // namespace korvane::hw
