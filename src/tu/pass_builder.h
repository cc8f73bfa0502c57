// The builder of one vector-engine pass. A pass is assembled node by node:
// every appended operation is bound to one ALU of the engine, taken from the
// builder's own ALU allocator, and the shape and
// element type of the value flowing down the pass are tracked as nodes are
// added. `build` checks the result and hands the finished `VePass` over.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <unordered_map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/fxhash.h"
#include "serde/enum.h"
#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "tu/pass_ops.h"
#include "tu/ve_pass.h"

namespace korvane::tu {

// ---------------------------------------------------------------------------
// What an ALU is asked to execute

// The operations that occupy an ALU without being an arithmetic operation.
KV_ENUM(NonAluOp, WriteCache, FxpToFp, FpToFxp, Filter, WriteVrf, Split, Concat);

// The operation a node performs: its kind (the variant's position) with the
// operation of that kind. Two operations are equal when kind and operation
// number are.
struct AluOp {
  struct Ternary {
    TernOp op;
    friend bool operator==(const Ternary&, const Ternary&) = default;
  };
  struct Binary {
    BinOp op;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  struct Unary {
    UnOp op;
    friend bool operator==(const Unary&, const Unary&) = default;
  };
  struct LocalReduce {
    LocalReduceOp op;
    friend bool operator==(const LocalReduce&, const LocalReduce&) = default;
  };
  struct GlobalReduce {
    GlobalReduceOp op;
    friend bool operator==(const GlobalReduce&, const GlobalReduce&) = default;
  };
  struct NonAlu {
    NonAluOp op;
    friend bool operator==(const NonAlu&, const NonAlu&) = default;
  };
  std::variant<Ternary, Binary, Unary, LocalReduce, GlobalReduce, NonAlu> value;

  static AluOp ternary(TernOp op) { return AluOp{Ternary{op}}; }
  static AluOp binary(BinOp op) { return AluOp{Binary{op}}; }
  static AluOp unary(UnOp op) { return AluOp{Unary{op}}; }
  static AluOp local_reduce(LocalReduceOp op) { return AluOp{LocalReduce{op}}; }
  static AluOp global_reduce(GlobalReduceOp op) { return AluOp{GlobalReduce{op}}; }
  static AluOp non_alu(NonAluOp op) { return AluOp{NonAlu{op}}; }

  // 0 `Ternary` to 5 `NonAlu`.
  size_t kind_number() const { return value.index(); }
  // The operation's position in its enumeration.
  size_t op_number() const;
  bool is_binary() const { return std::holds_alternative<Binary>(value); }

  friend bool operator==(const AluOp&, const AluOp&) = default;
};
// "Binary(AddFxp)", "LocalReduce(LocalReduceAddF)", "NonAlu(WriteCache)".
std::string debug_string(const AluOp& op);
void hash_value(FxHasher& h, const AluOp& op);

// The operations a pass operation occupies, in order (none for `AsFxp` and
// `AsFp`, one per operation of a local reduce).
std::vector<AluOp> alu_ops(const VePassOp& op);

// ---------------------------------------------------------------------------
// ALU allocation

// The chip's default candidate table, one entry per operation (65): the ALU
// numbers able to execute it, in allocation order (allocation takes the last
// usable entry). Built once per process on first use and read-only
// afterwards.
const std::vector<std::pair<AluOp, std::vector<uint64_t>>>& default_alu_candidates();

// The ALUs still open to the nodes of one pass. The engine is a one-way
// pipeline: allocating an ALU removes it, and every ALU upstream of it, from
// every candidate list, and the global-reduce ALUs and the main stream may
// follow each other once but not interleave. Lists only shrink; callers
// clone an allocator to try an allocation they may discard.
class AluAllocator {
 public:
  // A copy of the default table with nothing allocated; without
  // `allow_fp_units` the floating-point ALUs and the two local-reduce ALUs
  // (10 to 15 and 24) are left out.
  static AluAllocator make(bool allow_fp_units);

  // A copy of the operation's current list; every operation has one.
  std::vector<uint64_t> candidates(const AluOp& op) const;
  // Binds the ALU. Fails with the AluId conversion error for a number above
  // 30, after removing that number from the lists; stops for `Branch` (0),
  // which belongs to no part of the pipeline.
  Result<void> allocate(uint64_t alu);

  uint64_t global_reduce_count() const { return global_reduce_count_; }
  uint64_t main_stream_count() const { return main_stream_count_; }

  friend bool operator==(const AluAllocator&, const AluAllocator&) = default;

 private:
  void remove_if(auto&& pred);

  std::unordered_map<AluOp, std::vector<uint64_t>, FxHash> candidates_;
  uint64_t global_reduce_count_ = 0;
  uint64_t main_stream_count_ = 0;
};

// The position of an ALU along the engine's pipeline (1 to 4).
struct VePosition {
  uint8_t value = 0;
  friend bool operator==(const VePosition&, const VePosition&) = default;
  friend auto operator<=>(const VePosition&, const VePosition&) = default;
};

// ---------------------------------------------------------------------------
// The builder

struct PassBuilder {
  std::optional<uint64_t> cache_size_in_8way;
  AugBranch aug_branch;
  GenBranch gen_branch;
  ElementType lhs_element_type;
  ElementType input_element_type;
  std::optional<std::pair<MultiShape, ElementType>> cache;
  std::vector<BranchId> branch_ids;
  MultiShape lhs_shape;
  std::vector<std::pair<RhsId, MultiShape>> rhs_shapes;
  MultiShape input_shape;
  std::vector<VePassNode> nodes;
  std::optional<MultiShape> branch_log_shape;
  std::optional<std::vector<AxisTagSize>> original_shape;
  AluAllocator alu_allocator;
  std::set<GroupId> used_group_ids;
  uint64_t write_count = 0;
  uint64_t read_count = 0;
  uint64_t load_count = 0;
  bool is_split_concat_noop = false;
  bool is_valid_count_simulated_by_branch = false;
  bool write_log = false;
  CacheWriteBackOption cache_write_back_option = CacheWriteBackOption::WriteBack;

  // Inserts the in-slice "group" axis (with `AugBranch::WithCount`) and the
  // "ve_way" lane axis into the input shape; a failing insertion stops.
  static PassBuilder make(GenBranch gen_branch, AugBranch aug_branch, MultiShape input_shape,
                          ElementType input_element_type, std::optional<MultiShape> branch_log_shape,
                          std::optional<uint64_t> cache_size_in_8way,
                          std::optional<std::vector<AxisTagSize>> original_shape, bool is_split_concat_noop,
                          uint64_t num_branch_ids, bool write_log, CacheWriteBackOption cache_write_back_option,
                          bool is_valid_count_simulated_by_branch);

  // Appends one node on an automatically chosen ALU.
  Result<void> allocate_and_push(VePassOp op, std::vector<VePassBranch> branches);
  // Appends one node on the given ALU.
  Result<void> push_with_alu(VePassOp op, std::vector<VePassBranch> branches, uint64_t alu);

  // Whether an ALU of the main stream (every ALU but `Branch`, the
  // global-reduce ALUs, `Filter` and `WriteVrf`) has been allocated.
  bool uses_main_stream() const { return alu_allocator.main_stream_count() != 0; }
  // Whether a global-reduce ALU has been allocated.
  bool uses_global_reduce() const { return alu_allocator.global_reduce_count() != 0; }

  // The operation's candidates without the global-reduce ALUs when
  // `exclude_global_reduce`, and without `WriteCache` right after an
  // `FpToFxp` node; nothing is allocated.
  std::vector<uint64_t> available_alus(const AluOp& op, bool exclude_global_reduce) const;
  // The ALU `allocate_alu` would take, without taking it; "no available alu
  // for op {}" when there is none.
  Result<AluId> peek_alu(const AluOp& op, bool exclude_global_reduce) const;
  // Allocates and returns the last of `available_alus`; "no available alu
  // for op {}" (nothing changed) when there is none.
  Result<uint64_t> allocate_alu(const AluOp& op, bool exclude_global_reduce);
  Result<uint64_t> allocate_non_alu(NonAluOp op);
  // Allocates the given ALU if it is a current candidate of the operation,
  // else "{} is not available for op {}" (nothing changed).
  Result<void> allocate_specific(const AluOp& op, uint64_t alu);

  // The common tail of every appender: validates, tracks the shape, the
  // element type, the reduce groups and the reads, then appends.
  Result<void> push_node(VePassNode node);
  // The admission check of one node against the builder.
  Result<void> validate_node(const VePassNode& node) const;
  // The common element type of a node's branches.
  Result<ElementType> branch_output_type(const std::vector<VePassBranch>& branches) const;

  // Consumes the builder.
  Result<VePass> build() &&;

  bool last_node_is_fp_to_fxp() const;
};

// The pipeline position of an ALU; "current VePosition should be given to
// know the VePosition" for ALUs without a fixed one (25, 29, above 30).
Result<VePosition> alu_position(uint8_t alu);

// The element type after one node, given the type before it.
ElementType next_lhs_element_type(const VePassOp& op, const ElementType& current);
// The element type a pass writes: the rule above folded over its nodes.
ElementType pass_output_element_type(const VePass& pass);

// The branch ids a branch covers among the pass's ids: the listed ids, or
// every id for a branch valid always.
std::vector<BranchId> covered_branch_ids(const VePassBranch& branch, const std::vector<BranchId>& all);
// The reduce group of a branch: the group of a `ValidGroup` branch.
std::optional<GroupId> reduce_group_id(const VePassBranch& branch);

}  // namespace korvane::tu
