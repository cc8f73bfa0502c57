// The builder of one vector-engine pass. A pass is assembled node by node:
// every appended operation is bound to one ALU of the engine, taken from the
// builder's own copy of the chip's ALU capability table, and the shape and
// element type of the value flowing down the pass are tracked as nodes are
// added. `build` checks the result and hands the finished `VePass` over.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "tu/pass_ops.h"
#include "tu/ve_pass.h"

namespace korvane::tu {

// ---------------------------------------------------------------------------
// What an ALU is asked to execute

struct AluOpKey {
  struct NonAlu {
    uint8_t index = 0;
    friend bool operator==(const NonAlu&, const NonAlu&) = default;
  };
  std::variant<TernOp, BinOp, UnOp, LocalReduceOp, GlobalReduceOp, NonAlu> value;

  static AluOpKey ternary(TernOp op) { return AluOpKey{op}; }
  static AluOpKey binary(BinOp op) { return AluOpKey{op}; }
  static AluOpKey unary(UnOp op) { return AluOpKey{op}; }
  static AluOpKey local_reduce(LocalReduceOp op) { return AluOpKey{op}; }
  static AluOpKey global_reduce(GlobalReduceOp op) { return AluOpKey{op}; }
  static AluOpKey non_alu(uint8_t index) { return AluOpKey{NonAlu{index}}; }

  bool is_binary() const { return value.index() == 1; }

  friend bool operator==(const AluOpKey&, const AluOpKey&) = default;
};
// "Binary(AddFxp)", "LocalReduce(LocalReduceAddF)", "NonAlu(0)".
std::string debug_string(const AluOpKey& key);

// The indices of the `NonAlu` keys.
inline constexpr uint8_t NON_ALU_WRITE_CACHE = 0;
inline constexpr uint8_t NON_ALU_FXP_TO_FP = 1;
inline constexpr uint8_t NON_ALU_FP_TO_FXP = 2;
inline constexpr uint8_t NON_ALU_FILTER = 3;
inline constexpr uint8_t NON_ALU_WRITE_VRF = 4;
inline constexpr uint8_t NON_ALU_SPLIT = 5;
inline constexpr uint8_t NON_ALU_CONCAT = 6;

// The keys an operation occupies, in order (none for `AsFxp` and `AsFp`, one
// per operation of a local reduce).
std::vector<AluOpKey> alu_op_keys(const VePassOp& op);

// ---------------------------------------------------------------------------
// ALU allocation

// The chip's capability table: for every key, the ALU numbers able to execute
// it, in allocation order (allocation takes the last usable entry). Built
// once per process on first use and read-only afterwards.
const std::vector<std::pair<AluOpKey, std::vector<uint8_t>>>& alu_capability_table();

// One builder's copy of the capability table with the bookkeeping of its
// claims. Claiming an ALU removes it, and every ALU the pipeline can no
// longer reach after it, from every list.
class AluTable {
 public:
  // A copy of the capability table; without `allow_fp_units` the
  // floating-point and reduce ALUs (10 to 15 and 24) are left out.
  static AluTable make(bool allow_fp_units);

  // A copy of the key's list; stops with "no entry found for key" for a key
  // the table does not hold.
  std::vector<uint8_t> candidates(const AluOpKey& key) const;
  // Fails with "AluId(n) is not alu id" for 31 and above (after removing the
  // number); stops for ALU 0, which belongs to no part of the pipeline.
  Result<void> claim(uint8_t alu);
  // Removes the ALUs from every list, without counting a claim.
  void remove_everywhere(std::initializer_list<uint8_t> alus);

  uint64_t global_reduce_count() const { return global_reduce_count_; }
  uint64_t group_count() const { return group_count_; }

  friend bool operator==(const AluTable&, const AluTable&) = default;

 private:
  void remove_if(auto&& pred);

  std::vector<std::vector<uint8_t>> lists_;  // in the order of the capability table
  uint64_t global_reduce_count_ = 0;
  uint64_t group_count_ = 0;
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
  AluTable alu_table;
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
  Result<void> push_with_alu(VePassOp op, std::vector<VePassBranch> branches, uint8_t alu);

  // The allocation steps alone: the claimed ALU number. `reads_tensor` drops
  // the global-reduce ALUs from the candidates.
  Result<uint8_t> allocate_alu(const AluOpKey& key, bool reads_tensor);
  Result<uint8_t> allocate_given_alu(const AluOpKey& key, uint8_t alu);
  Result<uint8_t> allocate_non_alu(uint8_t index);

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
