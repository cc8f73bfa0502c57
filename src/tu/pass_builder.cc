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

using AluList = std::vector<uint8_t>;

AluList range(uint8_t first, uint8_t last) {
  AluList out;
  for (uint8_t n = first; n <= last; ++n) out.push_back(n);
  return out;
}

AluList join(std::initializer_list<AluList> parts) {
  AluList out;
  for (const AluList& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

bool contains(const AluList& list, uint8_t alu) { return std::find(list.begin(), list.end(), alu) != list.end(); }

bool is_global_reduce_alu(uint8_t alu) { return alu >= 20 && alu <= 23; }
// The ALUs of the engine's six groups (logic, fixed point, floating point,
// reduce, clip, layer).
bool is_group_alu(uint8_t alu) { return (alu >= 1 && alu <= 19) || (alu >= 24 && alu <= 27) || alu == 30; }

// The ALUs that the pipeline can no longer reach once `alu` holds a node.
AluList upstream_of(uint8_t alu) {
  if (alu >= 1 && alu <= 5) return {};
  if (alu >= 6 && alu <= 9) return range(1, 5);
  if (alu >= 10 && alu <= 14) return join({range(1, 9), {19, 26}});
  if (alu == 24) return join({range(1, 14), {19, 26}});
  if (alu == 15) return join({range(1, 14), {19, 26, 24}});
  if (alu >= 16 && alu <= 18) return join({range(1, 15), {19, 24, 26, 27, 30}});
  if (alu == 19) return join({range(1, 9), {26}});
  if (alu >= 20 && alu <= 23) return {};
  if (alu == 25) return {};
  if (alu == 26) return range(1, 9);
  if (alu == 27) return join({range(1, 15), {19, 24, 26, 30}});
  if (alu == 28) return join({range(1, 27), {30}});
  if (alu == 29) return join({range(1, 28), {30}});
  if (alu == 30) return join({range(1, 15), {19, 24, 26}});
  panic("internal error: entered unreachable code: cluster not defined");
}

std::vector<std::pair<AluOpKey, AluList>> make_capability_table() {
  std::vector<std::pair<AluOpKey, AluList>> t;
  auto tern = [&](TernOp op, AluList l) { t.emplace_back(AluOpKey::ternary(op), std::move(l)); };
  auto bin = [&](BinOp op, AluList l) { t.emplace_back(AluOpKey::binary(op), std::move(l)); };
  auto un = [&](UnOp op, AluList l) { t.emplace_back(AluOpKey::unary(op), std::move(l)); };
  auto gr = [&](GlobalReduceOp op, AluList l) { t.emplace_back(AluOpKey::global_reduce(op), std::move(l)); };

  tern(TernOp::FmaF, {10});
  tern(TernOp::MaskFmaF, {10});

  bin(BinOp::BitAndI, {1});
  bin(BinOp::BitOrI, {2});
  bin(BinOp::BitXorI, {3});
  bin(BinOp::BitAndF, {1});
  bin(BinOp::BitOrF, {2});
  bin(BinOp::BitXorF, {3});
  bin(BinOp::LeftShift, {4, 7});
  bin(BinOp::LogicRightShift, {5, 9});
  bin(BinOp::ArithRightShift, {5, 9});
  bin(BinOp::AddFxp, {6, 16, 21});
  bin(BinOp::AddFxpSat, {6, 16, 21});
  bin(BinOp::SubFxp, {6});
  bin(BinOp::SubFxpSat, {6});
  bin(BinOp::LeftShiftSat, {7});
  bin(BinOp::MulFxp, {8});
  bin(BinOp::MulInt, {8});
  bin(BinOp::ArithRightShiftRound, {9});
  bin(BinOp::AddF, {10, 16, 21});
  bin(BinOp::SubF, {10});
  bin(BinOp::MulF, {13, 14, 10, 20});
  bin(BinOp::MaskMulF, {13, 14, 10, 20});
  bin(BinOp::DivF, {11, 15});
  bin(BinOp::MinF, {18, 23});
  bin(BinOp::MaxF, {17, 22});
  bin(BinOp::AbsMinF, {18});
  bin(BinOp::AbsMaxF, {17});
  bin(BinOp::MinI, {18, 23});
  bin(BinOp::MaxI, {17, 22});
  bin(BinOp::AbsMinI, {18});
  bin(BinOp::AbsMaxI, {17});

  un(UnOp::Exp, {12, 11});
  un(UnOp::NegExp, {12});
  for (UnOp op : {UnOp::Sqrt, UnOp::Tanh, UnOp::Sigmoid, UnOp::Erf, UnOp::Log, UnOp::Sin, UnOp::Cos}) un(op, {11});
  un(UnOp::AbsF, {1});
  un(UnOp::NegF, {3});

  for (size_t i = 0; i < enum_count<LocalReduceOp>(); ++i)
    t.emplace_back(AluOpKey::local_reduce(static_cast<LocalReduceOp>(i)), AluList{24});

  gr(GlobalReduceOp::GlobalReduceMulF, {20});
  gr(GlobalReduceOp::GlobalReduceMaskMulF, {20});
  gr(GlobalReduceOp::GlobalReduceAddFxp, {21});
  gr(GlobalReduceOp::GlobalReduceAddFxpSat, {21});
  gr(GlobalReduceOp::GlobalReduceAddF, {21});
  gr(GlobalReduceOp::GlobalReduceMaxI, {22});
  gr(GlobalReduceOp::GlobalReduceMaxF, {22});
  gr(GlobalReduceOp::GlobalReduceMinI, {23});
  gr(GlobalReduceOp::GlobalReduceMinF, {23});

  const std::array<uint8_t, 7> non_alu = {25, 26, 27, 28, 29, 19, 30};
  for (uint8_t i = 0; i < non_alu.size(); ++i) t.emplace_back(AluOpKey::non_alu(i), AluList{non_alu[i]});
  return t;
}

std::optional<size_t> table_index(const AluOpKey& key) {
  const auto& table = alu_capability_table();
  for (size_t i = 0; i < table.size(); ++i)
    if (table[i].first == key) return i;
  return std::nullopt;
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
// Keys

std::string debug_string(const AluOpKey& key) {
  return std::visit(Overloaded{
                        [](TernOp op) { return fmt::format("Ternary({})", op); },
                        [](BinOp op) { return fmt::format("Binary({})", op); },
                        [](UnOp op) { return fmt::format("Unary({})", op); },
                        [](LocalReduceOp op) { return fmt::format("LocalReduce({})", op); },
                        [](GlobalReduceOp op) { return fmt::format("GlobalReduce({})", op); },
                        [](const AluOpKey::NonAlu& n) { return fmt::format("NonAlu({})", n.index); },
                    },
                    key.value);
}

std::vector<AluOpKey> alu_op_keys(const VePassOp& op) {
  using K = std::vector<AluOpKey>;
  return std::visit(Overloaded{
                        [](const VePassOp::Ternary& o) { return K{AluOpKey::ternary(o.op)}; },
                        [](const VePassOp::Binary& o) { return K{AluOpKey::binary(o.op)}; },
                        [](const VePassOp::Unary& o) { return K{AluOpKey::unary(o.op)}; },
                        [](const VePassOp::WriteCache&) { return K{AluOpKey::non_alu(NON_ALU_WRITE_CACHE)}; },
                        [](const VePassOp::FxpToFp&) { return K{AluOpKey::non_alu(NON_ALU_FXP_TO_FP)}; },
                        [](const VePassOp::FpToFxp&) { return K{AluOpKey::non_alu(NON_ALU_FP_TO_FXP)}; },
                        [](const VePassOp::AsFxp&) { return K{}; },
                        [](const VePassOp::AsFp&) { return K{}; },
                        [](const VePassOp::Filter&) { return K{AluOpKey::non_alu(NON_ALU_FILTER)}; },
                        [](const VePassOp::WriteVrf&) { return K{AluOpKey::non_alu(NON_ALU_WRITE_VRF)}; },
                        [](const VePassOp::Split&) { return K{AluOpKey::non_alu(NON_ALU_SPLIT)}; },
                        [](const VePassOp::Concat&) { return K{AluOpKey::non_alu(NON_ALU_CONCAT)}; },
                        [](const VePassOp::CumulativeSum&) { return K{AluOpKey::binary(BinOp::AddFxpSat)}; },
                        [](const VePassOp::LocalReduce& o) {
                          K keys;
                          for (LocalReduceOp r : o.ops) keys.push_back(AluOpKey::local_reduce(r));
                          return keys;
                        },
                        [](const VePassOp::GlobalReduce& o) { return K{AluOpKey::global_reduce(o.op)}; },
                    },
                    op.value);
}

// ---------------------------------------------------------------------------
// ALU table

const std::vector<std::pair<AluOpKey, std::vector<uint8_t>>>& alu_capability_table() {
  static const std::vector<std::pair<AluOpKey, AluList>> table = make_capability_table();
  return table;
}

AluTable AluTable::make(bool allow_fp_units) {
  AluTable t;
  for (const auto& [key, list] : alu_capability_table()) t.lists_.push_back(list);
  if (!allow_fp_units) t.remove_everywhere({10, 11, 12, 13, 14, 15, 24});
  return t;
}

std::vector<uint8_t> AluTable::candidates(const AluOpKey& key) const {
  const std::optional<size_t> i = table_index(key);
  if (!i) panic("no entry found for key");
  return lists_[*i];
}

void AluTable::remove_if(auto&& pred) {
  for (AluList& l : lists_) l.erase(std::remove_if(l.begin(), l.end(), pred), l.end());
}

void AluTable::remove_everywhere(std::initializer_list<uint8_t> alus) {
  const AluList gone(alus);
  remove_if([&](uint8_t a) { return contains(gone, a); });
}

Result<void> AluTable::claim(uint8_t alu) {
  remove_if([&](uint8_t a) { return a == alu; });
  KV_TRY(AluId::from_number(alu));
  AluList blocked;
  if (is_group_alu(alu) && global_reduce_count_ != 0) blocked = range(20, 23);
  if (is_global_reduce_alu(alu) && group_count_ != 0)
    blocked = join({range(1, 19), range(24, 27), {30}});
  const AluList upstream = upstream_of(alu);
  blocked.insert(blocked.end(), upstream.begin(), upstream.end());
  remove_if([&](uint8_t a) { return contains(blocked, a); });
  if (is_group_alu(alu)) ++group_count_;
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
  b.alu_table = AluTable::make(!is_split_concat_noop);
  b.is_split_concat_noop = is_split_concat_noop;
  b.is_valid_count_simulated_by_branch = is_valid_count_simulated_by_branch;
  b.write_log = write_log;
  b.cache_write_back_option = cache_write_back_option;
  return b;
}

bool PassBuilder::last_node_is_fp_to_fxp() const {
  return !nodes.empty() && nodes.back().pass_op.is<VePassOp::FpToFxp>();
}

Result<uint8_t> PassBuilder::allocate_alu(const AluOpKey& key, bool reads_tensor) {
  AluList candidates = alu_table.candidates(key);
  if (reads_tensor) std::erase_if(candidates, is_global_reduce_alu);
  if (last_node_is_fp_to_fxp()) std::erase(candidates, uint8_t{25});
  if (candidates.empty()) return err("no available alu for op {}", debug_string(key));
  const uint8_t alu = candidates.back();
  KV_TRY(alu_table.claim(alu));
  return alu;
}

Result<uint8_t> PassBuilder::allocate_given_alu(const AluOpKey& key, uint8_t alu) {
  if (!contains(alu_table.candidates(key), alu)) return err("{} is not available for op {}", alu, debug_string(key));
  KV_TRY(alu_table.claim(alu));
  return alu;
}

Result<uint8_t> PassBuilder::allocate_non_alu(uint8_t index) { return allocate_alu(AluOpKey::non_alu(index), false); }

namespace {

AluOpKey single_key(const VePassOp& op) {
  std::vector<AluOpKey> keys = alu_op_keys(op);
  if (keys.size() != 1) panic("not yet implemented");
  return keys.front();
}

}  // namespace

Result<void> PassBuilder::allocate_and_push(VePassOp op, std::vector<VePassBranch> branches) {
  const AluOpKey key = single_key(op);
  const bool reads = key.is_binary() && std::any_of(branches.begin(), branches.end(), reads_tensor_or_cache);
  const uint8_t alu = KV_TRY(allocate_alu(key, reads));
  return push_node(VePassNode{AluId{alu}, std::move(op), std::move(branches)});
}

Result<void> PassBuilder::push_with_alu(VePassOp op, std::vector<VePassBranch> branches, uint8_t alu) {
  const AluOpKey key = single_key(op);
  KV_TRY(allocate_given_alu(key, alu));
  return push_node(VePassNode{AluId{alu}, std::move(op), std::move(branches)});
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
            if (alu != std::optional<uint8_t>(24)) return err("invalid ALU allocation");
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
