// One pass of the vector engine: the lhs stream and its element type, the rhs
// operands, the optional branch-log, cache and original shapes, the chain of
// nodes (each an operation on one ALU with its branch alternatives), branch
// generation and augmentation, and the flags. Serialised by field name in
// declaration order, enumerations externally tagged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"
#include "ir_common/axis/axis_tag.h"
#include "ir_common/element_type.h"
#include "ir_common/multi_shape/multi_shape.h"
#include "serde/serde.h"
#include "tu/pass_ops.h"

namespace korvane::tu {

// ---------------------------------------------------------------------------
// Where an rhs operand lives

struct VrfId {
  uint64_t value = 0;
  friend bool operator==(const VrfId&, const VrfId&) = default;
};
KV_NEWTYPE(VrfId, value);
struct VaccId {
  uint64_t value = 0;
  friend bool operator==(const VaccId&, const VaccId&) = default;
};
KV_NEWTYPE(VaccId, value);
struct BrLogId {
  uint64_t value = 0;
  friend bool operator==(const BrLogId&, const BrLogId&) = default;
};
KV_NEWTYPE(BrLogId, value);
struct ScalarRegSramId {
  uint64_t value = 0;
  friend bool operator==(const ScalarRegSramId&, const ScalarRegSramId&) = default;
};
KV_NEWTYPE(ScalarRegSramId, value);

struct RhsId {
  struct Vrf {
    VrfId id;
    friend bool operator==(const Vrf&, const Vrf&) = default;
  };
  struct Vacc {
    VaccId id;
    RowId row_id;
    friend bool operator==(const Vacc&, const Vacc&) = default;
  };
  struct BrLog {
    BrLogId id;
    friend bool operator==(const BrLog&, const BrLog&) = default;
  };
  struct ScalarRegSram {
    ScalarRegSramId id;
    friend bool operator==(const ScalarRegSram&, const ScalarRegSram&) = default;
  };
  std::variant<Vrf, Vacc, BrLog, ScalarRegSram> value;
  friend bool operator==(const RhsId&, const RhsId&) = default;
};
KV_RECORD(RhsId::Vrf, id);
KV_RECORD(RhsId::Vacc, id, row_id);
KV_RECORD(RhsId::BrLog, id);
KV_RECORD(RhsId::ScalarRegSram, id);
KV_VARIANT(RhsId, value, Vrf, Vacc, BrLog, ScalarRegSram);
// "VrfId(2)", "VaccId(1, 0)", "BrLogId3", "ScalarSramId(0)".
std::string to_string(const RhsId& id);
// "Vrf { id: VrfId(2) }", "Vacc { id: VaccId(1), row_id: RowId(0) }", ...
std::string debug_string(const RhsId& id);

// ---------------------------------------------------------------------------
// The operand of a branch

struct VeRhs {
  struct Const {
    PoValue v;
    friend bool operator==(const Const&, const Const&) = default;
  };
  struct Cached {
    std::optional<GroupId> write_cache_filter;
    friend bool operator==(const Cached&, const Cached&) = default;
  };
  struct Load {
    RhsId id;
    std::optional<MultiShape> reshape_as;
    friend bool operator==(const Load&, const Load&) = default;
  };
  std::variant<Const, Cached, Load> value;

  bool is_const() const { return value.index() == 0; }
  bool is_cached() const { return value.index() == 1; }
  bool is_load() const { return value.index() == 2; }

  friend bool operator==(const VeRhs&, const VeRhs&) = default;
};
KV_RECORD(VeRhs::Const, v);
KV_RECORD(VeRhs::Cached, write_cache_filter);
KV_RECORD(VeRhs::Load, id, reshape_as);
KV_VARIANT(VeRhs, value, Const, Cached, Load);
std::string to_string(const VeRhs& rhs);

// ---------------------------------------------------------------------------
// Branch validity

KV_ENUM(CmpMatch, Ignore, True, False);

struct CmpMatches {
  std::vector<CmpMatch> inner;
  friend bool operator==(const CmpMatches&, const CmpMatches&) = default;
};
KV_NEWTYPE(CmpMatches, inner);
// "0: T, 1: _, 2: F".
std::string to_string(const CmpMatches& m);

struct ValidBranchIds {
  struct ValidBranch {
    std::vector<BranchId> ids;
    friend bool operator==(const ValidBranch&, const ValidBranch&) = default;
  };
  struct ValidCmpMatch {
    bool cmp_equal;
    CmpMatches cmp_matches;
    friend bool operator==(const ValidCmpMatch&, const ValidCmpMatch&) = default;
  };
  struct ValidGroup {
    GroupId id;
    friend bool operator==(const ValidGroup&, const ValidGroup&) = default;
  };
  struct ValidBitmap {
    uint32_t bitmap;
    friend bool operator==(const ValidBitmap&, const ValidBitmap&) = default;
  };
  struct ValidAlways {
    friend bool operator==(const ValidAlways&, const ValidAlways&) = default;
  };
  std::variant<ValidBranch, ValidCmpMatch, ValidGroup, ValidBitmap, ValidAlways> value;

  friend bool operator==(const ValidBranchIds&, const ValidBranchIds&) = default;
};
KV_RECORD(ValidBranchIds::ValidBranch, ids);
KV_RECORD(ValidBranchIds::ValidCmpMatch, cmp_equal, cmp_matches);
KV_RECORD(ValidBranchIds::ValidGroup, id);
KV_RECORD(ValidBranchIds::ValidBitmap, bitmap);
KV_VARIANT(ValidBranchIds, value, ValidBranch, ValidCmpMatch, ValidGroup, ValidBitmap, ValidAlways);
std::string to_string(const ValidBranchIds& ids);

// ---------------------------------------------------------------------------
// The operation of one node

struct VePassOp {
  struct Ternary {
    TernOp op;
    std::vector<uint64_t> position;
    friend bool operator==(const Ternary&, const Ternary&) = default;
  };
  struct Binary {
    BinOp op;
    std::vector<uint64_t> position;
    friend bool operator==(const Binary&, const Binary&) = default;
  };
  struct Unary {
    UnOp op;
    friend bool operator==(const Unary&, const Unary&) = default;
  };
  struct WriteCache {
    RhsAllocType cache_alloc_type;
    friend bool operator==(const WriteCache&, const WriteCache&) = default;
  };
  struct FxpToFp {
    int32_t int_width;
    friend bool operator==(const FxpToFp&, const FxpToFp&) = default;
  };
  struct FpToFxp {
    int32_t int_width;
    friend bool operator==(const FpToFxp&, const FpToFxp&) = default;
  };
  struct AsFxp {
    friend bool operator==(const AsFxp&, const AsFxp&) = default;
  };
  struct AsFp {
    friend bool operator==(const AsFp&, const AsFp&) = default;
  };
  struct Filter {
    bool is_reduce;
    bool is_reduce_last;
    std::vector<AxisTagLabel> filter_axes;
    std::optional<uint64_t> max_size;
    std::optional<AxisTagLabel> compacted_label;
    friend bool operator==(const Filter&, const Filter&) = default;
  };
  struct WriteVrf {
    friend bool operator==(const WriteVrf&, const WriteVrf&) = default;
  };
  struct Split {
    SplitConcatMode mode;
    friend bool operator==(const Split&, const Split&) = default;
  };
  struct Concat {
    SplitConcatMode mode;
    friend bool operator==(const Concat&, const Concat&) = default;
  };
  struct CumulativeSum {
    uint64_t cumulation_volume;
    friend bool operator==(const CumulativeSum&, const CumulativeSum&) = default;
  };
  struct LocalReduce {
    std::vector<LocalReduceOp> ops;
    std::vector<std::string> reduce_axes;
    bool store;
    StoreMode store_mode;
    friend bool operator==(const LocalReduce&, const LocalReduce&) = default;
  };
  struct GlobalReduce {
    GlobalReduceOp op;
    uint64_t reduction_ratio;
    std::optional<std::vector<AxisTagSize>> promoted_partitioning_shape;
    friend bool operator==(const GlobalReduce&, const GlobalReduce&) = default;
  };
  std::variant<Ternary, Binary, Unary, WriteCache, FxpToFp, FpToFxp, AsFxp, AsFp, Filter, WriteVrf, Split, Concat,
               CumulativeSum, LocalReduce, GlobalReduce>
      value;

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&value);
  }

  // The operand positions of `Ternary` and `Binary`; otherwise
  // "failed to get position from pass_op({debug})".
  Result<std::vector<uint64_t>> position() const;
  // The same operation with new positions; otherwise "{debug} does not have
  // position".
  Result<VePassOp> with_position(std::vector<uint64_t> position) const;

  friend bool operator==(const VePassOp&, const VePassOp&) = default;
};
KV_RECORD(VePassOp::Ternary, op, position);
KV_RECORD(VePassOp::Binary, op, position);
KV_RECORD(VePassOp::Unary, op);
KV_RECORD(VePassOp::WriteCache, cache_alloc_type);
KV_RECORD(VePassOp::FxpToFp, int_width);
KV_RECORD(VePassOp::FpToFxp, int_width);
KV_RECORD(VePassOp::Filter, is_reduce, is_reduce_last, filter_axes, max_size, compacted_label);
KV_RECORD(VePassOp::Split, mode);
KV_RECORD(VePassOp::Concat, mode);
KV_RECORD(VePassOp::CumulativeSum, cumulation_volume);
KV_RECORD(VePassOp::LocalReduce, ops, reduce_axes, store, store_mode);
KV_RECORD(VePassOp::GlobalReduce, op, reduction_ratio, promoted_partitioning_shape);
KV_VARIANT(VePassOp, value, Ternary, Binary, Unary, WriteCache, FxpToFp, FpToFxp, AsFxp, AsFp, Filter, WriteVrf,
           Split, Concat, CumulativeSum, LocalReduce, GlobalReduce);
// Reading also accepts "Write" for `WriteCache`; writing uses "WriteCache".
bool kv_read(Reader& r, VePassOp& op);

// The display form of the printed pass ("0 +_fxp 1", "LReduce(+) [axes=h]").
std::string to_string(const VePassOp& op);
// The debug form: "Binary { op: AddFxp, position: [0, 1] }", "AsFp".
std::string debug_string(const VePassOp& op);

// ---------------------------------------------------------------------------
// Branches and nodes

struct VePassBranch {
  std::optional<VeRhs> operand;
  std::optional<PoValue> operand2;
  ValidBranchIds valid_branch_ids;

  // Fails with "cache rhs with group id branch should be given an explicit
  // write_cache_filter" for a `ValidGroup` branch reading an unfiltered
  // cache.
  static Result<VePassBranch> make(ValidBranchIds ids, std::optional<VeRhs> operand,
                                   std::optional<float> immediate);

  friend bool operator==(const VePassBranch&, const VePassBranch&) = default;
};
KV_RECORD(VePassBranch, operand, operand2, valid_branch_ids);
std::string to_string(const VePassBranch& b);

struct VePassNode {
  std::optional<AluId> alu_id;
  VePassOp pass_op;
  std::vector<VePassBranch> branches;

  // The ALU number, 31 without ALU.
  uint8_t alu_number() const;
  bool uses_alu_15() const;
  // `Concat`, or a node on ALU 10 to 15, 24 or 30.
  bool is_concat_or_special_alu() const;

  friend bool operator==(const VePassNode&, const VePassNode&) = default;
};
KV_RECORD(VePassNode, alu_id, pass_op, branches);
// "FxpAdd: 0 +_fxp 1 [0] %r=3i, "; "_: ..." without ALU.
std::string to_string(const VePassNode& n);
// "Branch", "LogicAnd", ... "ConcatLayer".
std::string_view alu_name(uint8_t number);

KV_ENUM(CacheWriteBackOption, WriteBack, WithoutWriteBack, WriteBackSpecTest, WithoutWriteBackSpecTest);

// ---------------------------------------------------------------------------
// The pass

struct VePass {
  MultiShape input_shape;
  ElementType input_element_type;
  std::vector<std::pair<RhsId, MultiShape>> rhs_shapes;
  std::optional<MultiShape> branch_log_shape;
  std::optional<MultiShape> cache_shape;
  std::optional<ElementType> cache_element_type;
  std::optional<uint64_t> cache_size_in_8way;
  std::optional<std::vector<AxisTagSize>> original_shape;
  std::optional<MultiShape> output_shape;
  std::optional<ElementType> output_element_type;
  std::vector<VePassNode> nodes;
  GenBranch gen_branch;
  AugBranch aug_branch;
  bool write_log = false;
  bool is_split_concat_noop = false;
  uint64_t num_branch_ids = 1;
  bool is_valid_count_simulated_by_branch = false;
  CacheWriteBackOption cache_write_back_option = CacheWriteBackOption::WriteBack;

  // Replaces `gen_branch` when its branch count equals `expected`;
  // otherwise "Number of branch_ids not matched: gen_branch.num_branch_ids()
  // ({}) != num_branch_ids ({})".
  static Result<VePass> with_gen_branch(VePass pass, GenBranch gen_branch, uint64_t expected);
  // "no AugBranch allowed on GenBranch::WithLog" on a pass that reads its
  // branch ids from a log.
  static Result<VePass> with_aug_branch(VePass pass, AugBranch aug_branch);
  Result<void> set_aug_branch(AugBranch aug_branch);
  // Switched on, lanes beyond the original sizes (fetched as NaN) are told
  // apart by one compare with the quiet NaN.
  static Result<VePass> with_valid_count_simulated_by_branch(VePass pass, bool on);
  // A new input shape; the output shape is recomputed.
  static Result<VePass> with_permuted_input_shape(VePass pass, MultiShape input_shape);

  // The fold of the node shape rules over the nodes, normalised and checked.
  Result<MultiShape> compute_output_shape() const;
  // The shape after a leading global reduce (see the .cc).
  std::optional<MultiShape> shape_after_leading_global_reduce() const;

  friend bool operator==(const VePass&, const VePass&) = default;
};
KV_RECORD(VePass, input_shape, input_element_type, rhs_shapes, branch_log_shape, cache_shape, cache_element_type,
          cache_size_in_8way, original_shape, output_shape, output_element_type, nodes, gen_branch, aug_branch,
          write_log, is_split_concat_noop, num_branch_ids, is_valid_count_simulated_by_branch,
          cache_write_back_option);

// Where a pass leaves its result, told by its last node: 0 the stream goes on
// to the output path (also for a pass without nodes), 1 a `WriteVrf` leaves
// it in the vector register file, 2 a storing `LocalReduce` in `Blocking`
// mode keeps it. A last `Filter` ends the pass either on the output path or
// with no result (3) depending on its branch condition, a mapping this
// model does not have: such a pass is refused with "the end of a pass whose
// last node is a filter cannot be told".
Result<uint8_t> ve_write_class(const VePass& pass);
inline constexpr uint8_t VRF_PASS_END = 1;

// The printed form: the summary lines, the input shape, then every node with
// the new shape after each node that changes it.
std::string to_string(const VePass& pass);

// ---------------------------------------------------------------------------
// Shape rules

// The output shape of one node applied to `input` (never changed).
Result<MultiShape> output_shape(const VePassOp& op, const MultiShape& input, bool has_original_shape);

}  // namespace korvane::tu
