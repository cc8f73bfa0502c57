#include "tu/pass_builder.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/overloaded.h"
#include "config/global.h"
#include "tu/lane_shape.h"
#include "tu/pass_eval.h"

namespace korvane::tu {
namespace {

constexpr uint64_t MAX_LOADS = 5;

using AluList = std::vector<uint64_t>;

// The ALUs by number.
enum : uint64_t {
  Branch = 0,
  LogicAnd = 1,
  LogicOr = 2,
  LogicXor = 3,
  LogicLshift = 4,
  LogicRshift = 5,
  FxpAdd = 6,
  FxpLshift = 7,
  FxpMul = 8,
  FxpRshift = 9,
  FpFma = 10,
  FpFpu = 11,
  FpExp = 12,
  FpMul0 = 13,
  FpMul1 = 14,
  ReduceFpDiv = 15,
  ClipAdd = 16,
  ClipMax = 17,
  ClipMin = 18,
  SplitLayer = 19,
  GReduceMul = 20,
  GReduceAdd = 21,
  GReduceMax = 22,
  GReduceMin = 23,
  ReduceAccTree = 24,
  WriteCacheAlu = 25,
  FxpToFpAlu = 26,
  FpToFxpAlu = 27,
  FilterAlu = 28,
  WriteVrfAlu = 29,
  ConcatLayer = 30,
};

AluList join(std::initializer_list<AluList> parts) {
  AluList out;
  for (const AluList& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bool contains(const AluList& list, uint64_t alu) { return std::find(list.begin(), list.end(), alu) != list.end(); }

const AluList LOGIC = {LogicAnd, LogicOr, LogicXor, LogicLshift, LogicRshift};
const AluList FIXED_POINT = {FxpAdd, FxpLshift, FxpMul, FxpRshift};
const AluList FLOATING_POINT = {FpFma, FpFpu, FpExp, FpMul0, FpMul1};
const AluList LOCAL_REDUCE = {ReduceFpDiv, ReduceAccTree};
const AluList CLIP = {ClipAdd, ClipMax, ClipMin};
const AluList GLOBAL_REDUCE = {GReduceMul, GReduceAdd, GReduceMax, GReduceMin};

bool is_global_reduce_alu(uint64_t alu) { return alu >= GReduceMul && alu <= GReduceMin; }
// Every ALU the stream passes on its way to the write-back: all but
// `Branch`, the global-reduce ALUs, `Filter` and `WriteVrf`.
bool is_main_stream_alu(uint64_t alu) {
  return (alu >= LogicAnd && alu <= SplitLayer) || (alu >= ReduceAccTree && alu <= FpToFxpAlu) || alu == ConcatLayer;
}

// The ALUs that the pipeline can no longer reach once `alu` holds a node.
AluList upstream_of(uint64_t alu) {
  if (contains(LOGIC, alu)) return {};
  if (contains(FIXED_POINT, alu)) return LOGIC;
  if (contains(FLOATING_POINT, alu)) return join({LOGIC, FIXED_POINT, {FxpToFpAlu, SplitLayer}});
  if (contains(LOCAL_REDUCE, alu)) return join({LOGIC, FIXED_POINT, FLOATING_POINT, {FxpToFpAlu, SplitLayer}});
  if (contains(CLIP, alu))
    return join({LOGIC, FIXED_POINT, FLOATING_POINT, LOCAL_REDUCE, {FxpToFpAlu, FpToFxpAlu, SplitLayer, ConcatLayer}});
  if (is_global_reduce_alu(alu)) return {};
  switch (alu) {
    case SplitLayer:
      return join({LOGIC, FIXED_POINT, {FxpToFpAlu}});
    case WriteCacheAlu:
      return {};
    case FxpToFpAlu:
      return join({LOGIC, FIXED_POINT});
    case FpToFxpAlu:
      return join({LOGIC, FIXED_POINT, FLOATING_POINT, LOCAL_REDUCE, {FxpToFpAlu, SplitLayer, ConcatLayer}});
    case FilterAlu:
      return join({LOGIC, FIXED_POINT, FLOATING_POINT, LOCAL_REDUCE, CLIP, GLOBAL_REDUCE,
                   {FxpToFpAlu, FpToFxpAlu, WriteCacheAlu, SplitLayer, ConcatLayer}});
    case WriteVrfAlu:
      return join({upstream_of(FilterAlu), {FilterAlu}});
    case ConcatLayer:
      return join({LOGIC, FIXED_POINT, FLOATING_POINT, LOCAL_REDUCE, {FxpToFpAlu, SplitLayer}});
    default:
      panic("internal error: entered unreachable code: cluster not defined");
  }
}

std::vector<std::pair<AluOp, AluList>> make_default_candidates() {
  std::vector<std::pair<AluOp, AluList>> t;
  auto tern = [&](TernOp op, AluList l) { t.emplace_back(AluOp::ternary(op), std::move(l)); };
  auto bin = [&](BinOp op, AluList l) { t.emplace_back(AluOp::binary(op), std::move(l)); };
  auto un = [&](UnOp op, AluList l) { t.emplace_back(AluOp::unary(op), std::move(l)); };
  auto gr = [&](GlobalReduceOp op, AluList l) { t.emplace_back(AluOp::global_reduce(op), std::move(l)); };
  auto non = [&](NonAluOp op, AluList l) { t.emplace_back(AluOp::non_alu(op), std::move(l)); };

  tern(TernOp::FmaF, {FpFma});
  tern(TernOp::MaskFmaF, {FpFma});

  bin(BinOp::BitAndI, {LogicAnd});
  bin(BinOp::BitOrI, {LogicOr});
  bin(BinOp::BitXorI, {LogicXor});
  bin(BinOp::BitAndF, {LogicAnd});
  bin(BinOp::BitOrF, {LogicOr});
  bin(BinOp::BitXorF, {LogicXor});
  bin(BinOp::LeftShift, {LogicLshift, FxpLshift});
  bin(BinOp::LogicRightShift, {LogicRshift, FxpRshift});
  bin(BinOp::ArithRightShift, {LogicRshift, FxpRshift});
  bin(BinOp::AddFxp, {FxpAdd, ClipAdd, GReduceAdd});
  bin(BinOp::AddFxpSat, {FxpAdd, ClipAdd, GReduceAdd});
  bin(BinOp::SubFxp, {FxpAdd});
  bin(BinOp::SubFxpSat, {FxpAdd});
  bin(BinOp::LeftShiftSat, {FxpLshift});
  bin(BinOp::MulFxp, {FxpMul});
  bin(BinOp::MulInt, {FxpMul});
  bin(BinOp::ArithRightShiftRound, {FxpRshift});
  bin(BinOp::AddF, {FpFma, ClipAdd, GReduceAdd});
  bin(BinOp::SubF, {FpFma});
  bin(BinOp::MulF, {FpMul0, FpMul1, FpFma, GReduceMul});
  bin(BinOp::MaskMulF, {FpMul0, FpMul1, FpFma, GReduceMul});
  bin(BinOp::DivF, {FpFpu, ReduceFpDiv});
  bin(BinOp::MinF, {ClipMin, GReduceMin});
  bin(BinOp::MaxF, {ClipMax, GReduceMax});
  bin(BinOp::AbsMinF, {ClipMin});
  bin(BinOp::AbsMaxF, {ClipMax});
  bin(BinOp::MinI, {ClipMin, GReduceMin});
  bin(BinOp::MaxI, {ClipMax, GReduceMax});
  bin(BinOp::AbsMinI, {ClipMin});
  bin(BinOp::AbsMaxI, {ClipMax});

  un(UnOp::Exp, {FpExp, FpFpu});
  un(UnOp::NegExp, {FpExp});
  for (UnOp op : {UnOp::Sqrt, UnOp::Tanh, UnOp::Sigmoid, UnOp::Erf, UnOp::Log, UnOp::Sin, UnOp::Cos}) un(op, {FpFpu});
  un(UnOp::AbsF, {LogicAnd});
  un(UnOp::NegF, {LogicXor});

  for (size_t i = 0; i < enum_count<LocalReduceOp>(); ++i)
    t.emplace_back(AluOp::local_reduce(static_cast<LocalReduceOp>(i)), AluList{ReduceAccTree});

  gr(GlobalReduceOp::GlobalReduceMulF, {GReduceMul});
  gr(GlobalReduceOp::GlobalReduceMaskMulF, {GReduceMul});
  gr(GlobalReduceOp::GlobalReduceAddFxp, {GReduceAdd});
  gr(GlobalReduceOp::GlobalReduceAddFxpSat, {GReduceAdd});
  gr(GlobalReduceOp::GlobalReduceAddF, {GReduceAdd});
  gr(GlobalReduceOp::GlobalReduceMaxI, {GReduceMax});
  gr(GlobalReduceOp::GlobalReduceMaxF, {GReduceMax});
  gr(GlobalReduceOp::GlobalReduceMinI, {GReduceMin});
  gr(GlobalReduceOp::GlobalReduceMinF, {GReduceMin});

  non(NonAluOp::WriteCache, {WriteCacheAlu});
  non(NonAluOp::FxpToFp, {FxpToFpAlu});
  non(NonAluOp::FpToFxp, {FpToFxpAlu});
  non(NonAluOp::Filter, {FilterAlu});
  non(NonAluOp::WriteVrf, {WriteVrfAlu});
  non(NonAluOp::Split, {SplitLayer});
  non(NonAluOp::Concat, {ConcatLayer});
  return t;
}

bool reads_tensor_or_cache(const VePassBranch& b) { return b.operand && (b.operand->is_load() || b.operand->is_cached()); }

uint64_t count_loads(const std::vector<VePassBranch>& branches) {
  return static_cast<uint64_t>(std::count_if(branches.begin(), branches.end(), reads_tensor_or_cache));
}

ElementType type_of_kind_kept(const ElementType& current) {
  if (current.is_float()) return ElementType::Float32{};
  return ElementType::RawInt32{};
}

bool is_float_result(BinOp op) {
  switch (op) {
    case BinOp::BitAndF:
    case BinOp::BitOrF:
    case BinOp::BitXorF:
    case BinOp::AddF:
    case BinOp::SubF:
    case BinOp::MulF:
    case BinOp::MaskMulF:
    case BinOp::DivF:
    case BinOp::MinF:
    case BinOp::MaxF:
    case BinOp::AbsMinF:
    case BinOp::AbsMaxF:
      return true;
    default:
      return false;
  }
}

std::string debug_positions(const std::vector<uint64_t>& p) { return fmt::format("[{}]", fmt::join(p, ", ")); }

bool is_int_local_reduce(LocalReduceOp op) {
  return op == LocalReduceOp::LocalReduceAddFxpSat || op == LocalReduceOp::LocalReduceMaxI ||
         op == LocalReduceOp::LocalReduceMinI;
}

}  // namespace

// ---------------------------------------------------------------------------
// Operations

size_t AluOp::op_number() const {
  return std::visit([](const auto& k) { return enum_index(k.op); }, value);
}

std::string debug_string(const AluOp& op) {
  return std::visit(Overloaded{
                        [](const AluOp::Ternary& k) { return fmt::format("Ternary({})", k.op); },
                        [](const AluOp::Binary& k) { return fmt::format("Binary({})", k.op); },
                        [](const AluOp::Unary& k) { return fmt::format("Unary({})", k.op); },
                        [](const AluOp::LocalReduce& k) { return fmt::format("LocalReduce({})", k.op); },
                        [](const AluOp::GlobalReduce& k) { return fmt::format("GlobalReduce({})", k.op); },
                        [](const AluOp::NonAlu& k) { return fmt::format("NonAlu({})", k.op); },
                    },
                    op.value);
}

void hash_value(FxHasher& h, const AluOp& op) {
  h.write_u64(op.kind_number());
  h.write_u64(op.op_number());
}

std::vector<AluOp> alu_ops(const VePassOp& op) {
  using K = std::vector<AluOp>;
  return std::visit(Overloaded{
                        [](const VePassOp::Ternary& o) { return K{AluOp::ternary(o.op)}; },
                        [](const VePassOp::Binary& o) { return K{AluOp::binary(o.op)}; },
                        [](const VePassOp::Unary& o) { return K{AluOp::unary(o.op)}; },
                        [](const VePassOp::WriteCache&) { return K{AluOp::non_alu(NonAluOp::WriteCache)}; },
                        [](const VePassOp::FxpToFp&) { return K{AluOp::non_alu(NonAluOp::FxpToFp)}; },
                        [](const VePassOp::FpToFxp&) { return K{AluOp::non_alu(NonAluOp::FpToFxp)}; },
                        [](const VePassOp::AsFxp&) { return K{}; },
                        [](const VePassOp::AsFp&) { return K{}; },
                        [](const VePassOp::Filter&) { return K{AluOp::non_alu(NonAluOp::Filter)}; },
                        [](const VePassOp::WriteVrf&) { return K{AluOp::non_alu(NonAluOp::WriteVrf)}; },
                        [](const VePassOp::Split&) { return K{AluOp::non_alu(NonAluOp::Split)}; },
                        [](const VePassOp::Concat&) { return K{AluOp::non_alu(NonAluOp::Concat)}; },
                        [](const VePassOp::CumulativeSum&) { return K{AluOp::binary(BinOp::AddFxpSat)}; },
                        [](const VePassOp::LocalReduce& o) {
                          K ops;
                          for (LocalReduceOp r : o.ops) ops.push_back(AluOp::local_reduce(r));
                          return ops;
                        },
                        [](const VePassOp::GlobalReduce& o) { return K{AluOp::global_reduce(o.op)}; },
                    },
                    op.value);
}

// ---------------------------------------------------------------------------
// ALU allocation

const std::vector<std::pair<AluOp, std::vector<uint64_t>>>& default_alu_candidates() {
  static const std::vector<std::pair<AluOp, AluList>> table = make_default_candidates();
  return table;
}

AluAllocator AluAllocator::make(bool allow_fp_units) {
  AluAllocator a;
  for (const auto& [op, list] : default_alu_candidates()) a.candidates_.emplace(op, list);
  if (!allow_fp_units) {
    const AluList fp_units = join({FLOATING_POINT, LOCAL_REDUCE});
    a.remove_if([&](uint64_t alu) { return contains(fp_units, alu); });
  }
  return a;
}

std::vector<uint64_t> AluAllocator::candidates(const AluOp& op) const {
  const auto it = candidates_.find(op);
  if (it == candidates_.end()) panic("no entry found for key");
  return it->second;
}

void AluAllocator::remove_if(auto&& pred) {
  for (auto& [op, list] : candidates_) std::erase_if(list, pred);
}

Result<void> AluAllocator::allocate(uint64_t alu) {
  // The number goes first, so a refused number is gone from the lists too.
  remove_if([&](uint64_t a) { return a == alu; });
  KV_TRY(AluId::from_number(alu));
  AluList blocked;
  if (is_main_stream_alu(alu) && global_reduce_count_ != 0) blocked = GLOBAL_REDUCE;
  if (is_global_reduce_alu(alu) && main_stream_count_ != 0)
    blocked = join({LOGIC, FIXED_POINT, FLOATING_POINT, LOCAL_REDUCE, CLIP,
                    {WriteCacheAlu, FxpToFpAlu, FpToFxpAlu, SplitLayer, ConcatLayer}});
  blocked = join({blocked, upstream_of(alu)});
  // The divider and the accumulator tree share the local-reduce stage.
  if (alu == ReduceFpDiv) blocked.push_back(ReduceAccTree);
  remove_if([&](uint64_t a) { return contains(blocked, a); });
  if (is_main_stream_alu(alu)) ++main_stream_count_;
  if (is_global_reduce_alu(alu)) ++global_reduce_count_;
  return {};
}

Result<VePosition> alu_position(uint8_t alu) {
  if (alu <= 9 || alu == 26) return VePosition{1};
  if ((alu >= 10 && alu <= 15) || alu == 19 || alu == 24) return VePosition{2};
  if ((alu >= 16 && alu <= 18) || alu == 27 || alu == 28 || alu == 30) return VePosition{3};
  if (alu >= 20 && alu <= 23) return VePosition{4};
  return err("current VePosition should be given to know the VePosition");
}

// ---------------------------------------------------------------------------
// Branch helpers and the type rule

std::vector<BranchId> covered_branch_ids(const VePassBranch& branch, const std::vector<BranchId>& all) {
  if (const auto* b = std::get_if<ValidBranchIds::ValidBranch>(&branch.valid_branch_ids.value)) return b->ids;
  if (std::holds_alternative<ValidBranchIds::ValidAlways>(branch.valid_branch_ids.value)) return all;
  return {};
}

std::optional<GroupId> reduce_group_id(const VePassBranch& branch) {
  if (const auto* g = std::get_if<ValidBranchIds::ValidGroup>(&branch.valid_branch_ids.value)) return g->id;
  return std::nullopt;
}

ElementType next_lhs_element_type(const VePassOp& op, const ElementType& current) {
  return std::visit(Overloaded{
                        [](const VePassOp::Ternary&) -> ElementType { return ElementType::Float32{}; },
                        [](const VePassOp::Unary&) -> ElementType { return ElementType::Float32{}; },
                        [](const VePassOp::FxpToFp&) -> ElementType { return ElementType::Float32{}; },
                        [](const VePassOp::AsFp&) -> ElementType { return ElementType::Float32{}; },
                        [](const VePassOp::FpToFxp&) -> ElementType { return ElementType::RawInt32{}; },
                        [](const VePassOp::AsFxp&) -> ElementType { return ElementType::RawInt32{}; },
                        [](const VePassOp::Binary& b) -> ElementType {
                          if (is_float_result(b.op)) return ElementType::Float32{};
                          return ElementType::RawInt32{};
                        },
                        [&](const auto&) { return type_of_kind_kept(current); },
                    },
                    op.value);
}

ElementType pass_output_element_type(const VePass& pass) {
  ElementType t = pass.input_element_type;
  for (const VePassNode& n : pass.nodes) t = next_lhs_element_type(n.pass_op, t);
  return t;
}

// ---------------------------------------------------------------------------
// Builder

PassBuilder PassBuilder::make(GenBranch gen_branch, AugBranch aug_branch, MultiShape input_shape,
                              ElementType input_element_type, std::optional<MultiShape> branch_log_shape,
                              std::optional<uint64_t> cache_size_in_8way,
                              std::optional<std::vector<AxisTagSize>> original_shape, bool is_split_concat_noop,
                              uint64_t num_branch_ids, bool write_log, CacheWriteBackOption cache_write_back_option,
                              bool is_valid_count_simulated_by_branch) {
  if (const auto* count = std::get_if<AugBranch::WithCount>(&aug_branch.value)) {
    if (!lane::insert_axis(input_shape, AxisClass::InSlice, count->group_size, 2 * count->group_size, "group"))
      panic("called `Result::unwrap()` on an `Err` value");
  }
  if (!lane::insert_axis(input_shape, AxisClass::InSlice, 1, global_config().ve_max_access_width(), "ve_way"))
    panic("called `Result::unwrap()` on an `Err` value");

  PassBuilder b;
  b.cache_size_in_8way = cache_size_in_8way;
  b.aug_branch = std::move(aug_branch);
  b.gen_branch = std::move(gen_branch);
  b.lhs_element_type = input_element_type;
  b.input_element_type = std::move(input_element_type);
  for (uint64_t i = 0; i < num_branch_ids; ++i) b.branch_ids.push_back(BranchId{i});
  b.lhs_shape = input_shape;
  b.input_shape = std::move(input_shape);
  b.branch_log_shape = std::move(branch_log_shape);
  b.original_shape = std::move(original_shape);
  b.alu_allocator = AluAllocator::make(!is_split_concat_noop);
  b.is_split_concat_noop = is_split_concat_noop;
  b.is_valid_count_simulated_by_branch = is_valid_count_simulated_by_branch;
  b.write_log = write_log;
  b.cache_write_back_option = cache_write_back_option;
  return b;
}

bool PassBuilder::last_node_is_fp_to_fxp() const {
  return !nodes.empty() && nodes.back().pass_op.is<VePassOp::FpToFxp>();
}

std::vector<uint64_t> PassBuilder::available_alus(const AluOp& op, bool exclude_global_reduce) const {
  AluList alus = alu_allocator.candidates(op);
  if (exclude_global_reduce) {
    std::erase_if(alus, [](uint64_t alu) {
      if (!AluId::from_number(alu)) panic("called `Result::unwrap()` on an `Err` value");
      return is_global_reduce_alu(alu);
    });
  }
  // Right behind the float-to-fixed conversion the cache write is out of
  // reach.
  if (last_node_is_fp_to_fxp()) std::erase(alus, uint64_t{WriteCacheAlu});
  return alus;
}

Result<AluId> PassBuilder::peek_alu(const AluOp& op, bool exclude_global_reduce) const {
  const AluList alus = available_alus(op, exclude_global_reduce);
  if (alus.empty()) return err("no available alu for op {}", debug_string(op));
  return AluId::from_number(alus.back());
}

Result<uint64_t> PassBuilder::allocate_alu(const AluOp& op, bool exclude_global_reduce) {
  const AluList alus = available_alus(op, exclude_global_reduce);
  if (alus.empty()) return err("no available alu for op {}", debug_string(op));
  KV_TRY(alu_allocator.allocate(alus.back()));
  return alus.back();
}

Result<uint64_t> PassBuilder::allocate_non_alu(NonAluOp op) { return allocate_alu(AluOp::non_alu(op), false); }

Result<void> PassBuilder::allocate_specific(const AluOp& op, uint64_t alu) {
  if (!contains(alu_allocator.candidates(op), alu)) return err("{} is not available for op {}", alu, debug_string(op));
  return alu_allocator.allocate(alu);
}

namespace {

AluOp single_alu_op(const VePassOp& op) {
  std::vector<AluOp> ops = alu_ops(op);
  if (ops.size() != 1) panic("not yet implemented");
  return ops.front();
}

}  // namespace

Result<void> PassBuilder::allocate_and_push(VePassOp op, std::vector<VePassBranch> branches) {
  const AluOp alu_op = single_alu_op(op);
  const bool reads = alu_op.is_binary() && std::any_of(branches.begin(), branches.end(), reads_tensor_or_cache);
  const uint64_t alu = KV_TRY(allocate_alu(alu_op, reads));
  return push_node(VePassNode{KV_TRY(AluId::from_number(alu)), std::move(op), std::move(branches)});
}

Result<void> PassBuilder::push_with_alu(VePassOp op, std::vector<VePassBranch> branches, uint64_t alu) {
  KV_TRY(allocate_specific(single_alu_op(op), alu));
  return push_node(VePassNode{KV_TRY(AluId::from_number(alu)), std::move(op), std::move(branches)});
}

Result<ElementType> PassBuilder::branch_output_type(const std::vector<VePassBranch>& branches) const {
  if (branches.empty()) return err("at least one branch is required");
  size_t tensors = 0;
  size_t consts = 0;
  for (const VePassBranch& b : branches) {
    if (!b.operand) continue;
    if (b.operand->is_const())
      ++consts;
    else
      ++tensors;
  }
  if (tensors >= 2) return err("at most one tensor operand is allowed");
  if (consts >= 4) return err("at most three constant operands are allowed");

  std::optional<ElementType> common;
  for (const VePassBranch& b : branches) {
    std::optional<ElementType> t;
    if (!b.operand) {
      t = lhs_element_type;
    } else if (const auto* c = std::get_if<VeRhs::Const>(&b.operand->value)) {
      t = c->v.is_f32() ? ElementType(ElementType::Float32{}) : ElementType(ElementType::RawInt32{});
    } else if (const auto* cached = std::get_if<VeRhs::Cached>(&b.operand->value)) {
      if (!cached->write_cache_filter) {
        if (!cache) return err("tried to read unavailable cache");
        t = cache->second;
      }
    }
    if (!t) continue;
    if (!common) {
      common = std::move(t);
    } else if (*common != *t) {
      return err("different branch output types: {}, {}", *common, *t);
    }
  }
  return common.value_or(lhs_element_type);
}

Result<void> PassBuilder::validate_node(const VePassNode& node) const {
  const std::optional<uint8_t> alu = node.alu_id ? std::optional<uint8_t>(node.alu_id->value) : std::nullopt;
  return std::visit(
      Overloaded{
          [&](const VePassOp::Ternary& t) -> Result<void> {
            if (t.position.size() != 3) return err("could not convert slice to array");
            static const std::array<std::array<uint64_t, 3>, 7> allowed = {{
                {0, 1, 2}, {0, 0, 2}, {1, 0, 2}, {1, 1, 2}, {0, 2, 0}, {0, 2, 1}, {1, 2, 0},
            }};
            const std::array<uint64_t, 3> p = {t.position[0], t.position[1], t.position[2]};
            if (std::find(allowed.begin(), allowed.end(), p) == allowed.end())
              return err("unsupported position({}) for ternery op", debug_positions(t.position));
            const ElementType rhs = KV_TRY(branch_output_type(node.branches));
            KV_TRY(output_element_type(t.op, lhs_element_type, rhs));
            return {};
          },
          [&](const VePassOp::Binary& b) -> Result<void> {
            if (b.position.size() != 2) return err("could not convert slice to array");
            if (b.position[0] > 1 || b.position[1] > 1)
              return err("unsupported position({}) for binary op", debug_positions(b.position));
            const ElementType rhs = KV_TRY(branch_output_type(node.branches));
            KV_TRY(output_element_type(b.op, lhs_element_type, rhs));
            return {};
          },
          [&](const VePassOp::Unary& u) -> Result<void> {
            const bool uses_rhs =
                std::any_of(node.branches.begin(), node.branches.end(), [](const VePassBranch& b) {
                  return b.operand.has_value();
                });
            if (uses_rhs && (u.op == UnOp::NegF || u.op == UnOp::AbsF))
              return err(
                  "UnOp::NegF (and AbsF) implicity uses BitwiseXor (and BitwiseAnd) with fixed rhs, so no branch "
                  "allowed");
            std::set<BranchId> covered;
            for (const VePassBranch& b : node.branches)
              for (BranchId id : covered_branch_ids(b, branch_ids)) covered.insert(id);
            const bool no_branch_filtered =
                std::all_of(branch_ids.begin(), branch_ids.end(), [&](BranchId id) { return covered.contains(id); });
            if (uses_rhs && !no_branch_filtered)
              return err("not_use_rhs({}) || no_branch_filtered({})", !uses_rhs, no_branch_filtered);
            const ElementType rhs = KV_TRY(branch_output_type(node.branches));
            if (KV_TRY(value_kind(rhs)) != ValueKind::F32) return err("lhs must be f32");
            return {};
          },
          [&](const VePassOp::FxpToFp&) -> Result<void> {
            const ElementKind k = lhs_element_type.kind();
            if (k != ElementKind::RawInt32 && k != ElementKind::Int32) return err("LHS is not i32");
            return {};
          },
          [&](const VePassOp::FpToFxp&) -> Result<void> {
            if (lhs_element_type.kind() != ElementKind::Float32) return err("LHS is not f32");
            return {};
          },
          [&](const VePassOp::LocalReduce& r) -> Result<void> {
            if (alu != std::optional<uint8_t>(ReduceAccTree)) return err("invalid ALU allocation");
            MultiShape shape = lhs_shape;
            for (const std::string& axis : r.reduce_axes) KV_TRY(lane::find_axis(shape, AxisClass::InSlice, axis));
            const ValueKind kind = KV_TRY(value_kind(lhs_element_type));
            std::vector<bool> float_outputs;
            for (LocalReduceOp op : r.ops) {
              if (is_int_local_reduce(op) && kind != ValueKind::I32) return err("lhs must be i32");
              if (!is_int_local_reduce(op) && kind != ValueKind::F32) return err("lhs must be f32");
              float_outputs.push_back(!is_int_local_reduce(op));
            }
            if (std::adjacent_find(float_outputs.begin(), float_outputs.end(), std::not_equal_to<>()) !=
                float_outputs.end())
              return err("output_types({}) should be equal", fmt::format("[{}]", fmt::join(float_outputs, ", ")));
            return {};
          },
          [&](const VePassOp::GlobalReduce& g) -> Result<void> {
            if (!alu || !is_global_reduce_alu(*alu)) return err("invalid ALU allocation");
            const uint64_t slices = global_config().num_slices();
            if (g.reduction_ratio == 0 || g.reduction_ratio > slices || slices % g.reduction_ratio != 0)
              return err("reduction_ratio({}) should be a divisor of num_slices", g.reduction_ratio);
            for (const VePassBranch& b : node.branches) {
              const std::optional<GroupId> group = reduce_group_id(b);
              if (group && used_group_ids.contains(*group))
                return err("group id is already used by other reduce function unit");
            }
            KV_TRY(output_element_type(g.op, lhs_element_type));
            return {};
          },
          [&](const auto&) -> Result<void> { return {}; },
      },
      node.pass_op.value);
}

Result<void> PassBuilder::push_node(VePassNode node) {
  KV_TRY(validate_node(node));
  MultiShape shape = KV_TRY(output_shape(node.pass_op, lhs_shape, original_shape.has_value()));
  KV_TRY(value_kind(lhs_element_type));
  ElementType next = next_lhs_element_type(node.pass_op, lhs_element_type);
  const uint64_t loads = load_count + count_loads(node.branches);
  if (loads > MAX_LOADS) return err("cannot load more than {}", MAX_LOADS);
  if (node.pass_op.is<VePassOp::GlobalReduce>()) {
    for (const VePassBranch& b : node.branches)
      if (const std::optional<GroupId> group = reduce_group_id(b)) used_group_ids.insert(*group);
  }
  load_count = loads;
  nodes.push_back(std::move(node));
  lhs_shape = std::move(shape);
  lhs_element_type = std::move(next);
  return {};
}

Result<VePass> PassBuilder::build() && {
  if (nodes.size() == 1 && nodes.front().pass_op.is<VePassOp::WriteVrf>()) nodes.clear();
  KV_TRY(lane::normalize_shape(lhs_shape));

  VePass pass;
  if (cache) {
    pass.cache_shape = cache->first;
    pass.cache_element_type = cache->second;
    if (cache_size_in_8way) {
      pass.cache_size_in_8way = cache_size_in_8way;
    } else {
      const Config& c = global_config();
      const uint64_t width = c.ve_max_access_width();
      if (width == 0) panic("attempt to divide by zero");
      const uint64_t unit = 4 * width;
      if (c.ve_register_file_cache_size() % unit != 0)
        panic("internal error: entered unreachable code: ve_register_file_cache_size is not a multiple of 4 * "
              "ve_max_access_width");
      const uint64_t volume = cache->first.class_volume(AxisClass::InSlice);
      pass.cache_size_in_8way = std::min<uint64_t>(c.ve_register_file_cache_size() / unit, (volume + width - 1) / width);
    }
  }

  if (is_split_concat_noop && !nodes.empty()) {
    for (const VePassNode& n : nodes) {
      const auto* split = n.pass_op.get_if<VePassOp::Split>();
      const auto* concat = n.pass_op.get_if<VePassOp::Concat>();
      const bool buffering = (split && split->mode == SplitConcatMode::Buffering) ||
                             (concat && concat->mode == SplitConcatMode::Buffering);
      const uint8_t alu = n.alu_id ? n.alu_id->value : 31;
      if (buffering || n.pass_op.is<VePassOp::LocalReduce>() || (alu >= 10 && alu <= 14))
        return err("can't treat split & concat layer as noop");
    }
  }

  pass.input_shape = std::move(input_shape);
  pass.input_element_type = std::move(input_element_type);
  pass.rhs_shapes = std::move(rhs_shapes);
  pass.branch_log_shape = std::move(branch_log_shape);
  pass.original_shape = std::move(original_shape);
  pass.nodes = std::move(nodes);
  pass.gen_branch = std::move(gen_branch);
  pass.aug_branch = std::move(aug_branch);
  pass.write_log = write_log;
  pass.is_split_concat_noop = is_split_concat_noop;
  pass.is_valid_count_simulated_by_branch = is_valid_count_simulated_by_branch;
  pass.cache_write_back_option = cache_write_back_option;
  pass.num_branch_ids = branch_ids.size();
  pass.output_shape = KV_TRY(pass.compute_output_shape());
  pass.output_element_type = pass_output_element_type(pass);

  if (*pass.output_shape != lhs_shape)
    return err("&ve_pass.output_shape.clone().unwrap() ({}) != &self.lhs_shape ({})", *pass.output_shape, lhs_shape);
  if (*pass.output_element_type != lhs_element_type)
    return err("&ve_pass.output_element_type.clone().unwrap() ({}) != &self.lhs_element_type ({})",
               *pass.output_element_type, lhs_element_type);

  uint64_t loads = 0;
  for (const VePassNode& n : pass.nodes) loads += count_loads(n.branches);
  if (loads > MAX_LOADS) return err("cannot load more than {}", MAX_LOADS);
  return pass;
}

}  // namespace korvane::tu
