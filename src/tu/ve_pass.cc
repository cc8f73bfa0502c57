#include "tu/ve_pass.h"

#include <array>
#include <memory>

#include <fmt/format.h>

#include "base/overloaded.h"

namespace korvane::tu {

// ---------------------------------------------------------------------------
// RhsId

std::string to_string(const RhsId& id) {
  return std::visit(Overloaded{
                        [](const RhsId::Vrf& v) { return fmt::format("VrfId({})", v.id.value); },
                        [](const RhsId::Vacc& v) { return fmt::format("VaccId({}, {})", v.id.value, v.row_id.value); },
                        [](const RhsId::BrLog& v) { return fmt::format("BrLogId{}", v.id.value); },
                        [](const RhsId::ScalarRegSram& v) { return fmt::format("ScalarSramId({})", v.id.value); },
                    },
                    id.value);
}

std::string debug_string(const RhsId& id) {
  return std::visit(Overloaded{
                        [](const RhsId::Vrf& v) { return fmt::format("Vrf {{ id: VrfId({}) }}", v.id.value); },
                        [](const RhsId::Vacc& v) {
                          return fmt::format("Vacc {{ id: VaccId({}), row_id: RowId({}) }}", v.id.value,
                                             v.row_id.value);
                        },
                        [](const RhsId::BrLog& v) { return fmt::format("BrLog {{ id: BrLogId({}) }}", v.id.value); },
                        [](const RhsId::ScalarRegSram& v) {
                          return fmt::format("ScalarRegSram {{ id: ScalarRegSramId({}) }}", v.id.value);
                        },
                    },
                    id.value);
}

// ---------------------------------------------------------------------------
// VeRhs, validity, branches

std::string to_string(const VeRhs& rhs) {
  return std::visit(Overloaded{
                        [](const VeRhs::Const& c) { return to_string(c.v); },
                        [](const VeRhs::Cached& c) {
                          if (!c.write_cache_filter) return std::string("Cached");
                          return fmt::format("Cached({})", group_id_text(*c.write_cache_filter));
                        },
                        [](const VeRhs::Load& l) {
                          std::string out = "Load" + debug_string(l.id);
                          if (l.reshape_as) out += fmt::format("({})", *l.reshape_as);
                          return out;
                        },
                    },
                    rhs.value);
}

std::string to_string(const CmpMatches& m) {
  std::string out;
  for (size_t i = 0; i < m.inner.size(); ++i) {
    if (i > 0) out += ", ";
    const CmpMatch c = m.inner[i];
    out += fmt::format("{}: {}", i, c == CmpMatch::Ignore ? "_" : c == CmpMatch::True ? "T" : "F");
  }
  return out;
}

std::string to_string(const ValidBranchIds& ids) {
  return std::visit(Overloaded{
                        [](const ValidBranchIds::ValidBranch& b) {
                          std::string out;
                          for (size_t i = 0; i < b.ids.size(); ++i) {
                            if (i > 0) out += ",";
                            out += fmt::format("{}", b.ids[i].value);
                          }
                          return out;
                        },
                        [](const ValidBranchIds::ValidCmpMatch& c) {
                          if (c.cmp_equal) return to_string(c.cmp_matches);
                          return fmt::format("not ({})", to_string(c.cmp_matches));
                        },
                        [](const ValidBranchIds::ValidGroup& g) { return std::string(group_id_text(g.id)); },
                        [](const ValidBranchIds::ValidBitmap& b) { return fmt::format("{:#b}", b.bitmap); },
                        [](const ValidBranchIds::ValidAlways&) { return std::string("true"); },
                    },
                    ids.value);
}

Result<VePassBranch> VePassBranch::make(ValidBranchIds ids, std::optional<VeRhs> operand,
                                        std::optional<float> immediate) {
  if (std::holds_alternative<ValidBranchIds::ValidGroup>(ids.value) && operand && operand->is_cached() &&
      !std::get<VeRhs::Cached>(operand->value).write_cache_filter) {
    return err("cache rhs with group id branch should be given an explicit write_cache_filter");
  }
  VePassBranch b;
  b.operand = std::move(operand);
  b.valid_branch_ids = std::move(ids);
  if (immediate) b.operand2 = PoValue::f32(*immediate);
  return b;
}

std::string to_string(const VePassBranch& b) {
  std::string out = fmt::format("[{}] ", to_string(b.valid_branch_ids));
  if (b.operand) out += "%r=" + to_string(*b.operand);
  if (b.operand2) out += "," + to_string(*b.operand2);
  return out;
}

// ---------------------------------------------------------------------------
// VePassOp

namespace {

std::string join_u64(const std::vector<uint64_t>& v, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out += sep;
    out += fmt::format("{}", v[i]);
  }
  return out;
}

std::string debug_labels(const std::vector<AxisTagLabel>& labels) {
  std::string out = "[";
  for (size_t i = 0; i < labels.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("AxisTagLabel {{ inner: \"{}\" }}", labels[i].text());
  }
  return out + "]";
}

template <class T>
std::string debug_opt(const std::optional<T>& v, auto&& f) {
  return v ? fmt::format("Some({})", f(*v)) : std::string("None");
}

}  // namespace

std::string debug_string(const VePassOp& op) {
  return std::visit(
      Overloaded{
          [](const VePassOp::Ternary& o) {
            return fmt::format("Ternary {{ op: {}, position: [{}] }}", o.op, join_u64(o.position, ", "));
          },
          [](const VePassOp::Binary& o) {
            return fmt::format("Binary {{ op: {}, position: [{}] }}", o.op, join_u64(o.position, ", "));
          },
          [](const VePassOp::Unary& o) { return fmt::format("Unary {{ op: {} }}", o.op); },
          [](const VePassOp::WriteCache& o) {
            const auto* custom = std::get_if<RhsAllocType::Custom>(&o.cache_alloc_type.value);
            return custom ? fmt::format("WriteCache {{ cache_alloc_type: Custom {{ base: {} }} }}", custom->base)
                          : std::string("WriteCache { cache_alloc_type: Auto }");
          },
          [](const VePassOp::FxpToFp& o) { return fmt::format("FxpToFp {{ int_width: {} }}", o.int_width); },
          [](const VePassOp::FpToFxp& o) { return fmt::format("FpToFxp {{ int_width: {} }}", o.int_width); },
          [](const VePassOp::AsFxp&) { return std::string("AsFxp"); },
          [](const VePassOp::AsFp&) { return std::string("AsFp"); },
          [](const VePassOp::Filter& o) {
            return fmt::format(
                "Filter {{ is_reduce: {}, is_reduce_last: {}, filter_axes: {}, max_size: {}, compacted_label: {} }}",
                o.is_reduce, o.is_reduce_last, debug_labels(o.filter_axes),
                debug_opt(o.max_size, [](uint64_t v) { return fmt::format("{}", v); }),
                debug_opt(o.compacted_label,
                          [](const AxisTagLabel& l) { return fmt::format("AxisTagLabel {{ inner: \"{}\" }}", l.text()); }));
          },
          [](const VePassOp::WriteVrf&) { return std::string("WriteVrf"); },
          [](const VePassOp::Split& o) { return fmt::format("Split {{ mode: {} }}", o.mode); },
          [](const VePassOp::Concat& o) { return fmt::format("Concat {{ mode: {} }}", o.mode); },
          [](const VePassOp::CumulativeSum& o) {
            return fmt::format("CumulativeSum {{ cumulation_volume: {} }}", o.cumulation_volume);
          },
          [](const VePassOp::LocalReduce& o) {
            std::string ops;
            for (size_t i = 0; i < o.ops.size(); ++i) ops += fmt::format("{}{}", i > 0 ? ", " : "", o.ops[i]);
            std::string axes;
            for (size_t i = 0; i < o.reduce_axes.size(); ++i)
              axes += fmt::format("{}\"{}\"", i > 0 ? ", " : "", o.reduce_axes[i]);
            return fmt::format("LocalReduce {{ ops: [{}], reduce_axes: [{}], store: {}, store_mode: {} }}", ops, axes,
                               o.store, o.store_mode);
          },
          [](const VePassOp::GlobalReduce& o) {
            return fmt::format(
                "GlobalReduce {{ op: {}, reduction_ratio: {}, promoted_partitioning_shape: {} }}", o.op,
                o.reduction_ratio, debug_opt(o.promoted_partitioning_shape, [](const std::vector<AxisTagSize>& v) {
                  std::string out = "[";
                  for (size_t i = 0; i < v.size(); ++i) out += (i > 0 ? ", " : "") + v[i].to_string();
                  return out + "]";
                }));
          },
      },
      op.value);
}

std::string to_string(const VePassOp& op) {
  return std::visit(
      Overloaded{
          [](const VePassOp::Ternary& o) {
            return fmt::format("{}, pos:[{}]", op_text(o.op), join_u64(o.position, ", "));
          },
          [](const VePassOp::Binary& o) {
            return join_u64(o.position, fmt::format(" {} ", op_text(o.op)));
          },
          [](const VePassOp::Unary& o) { return std::string(op_text(o.op)); },
          [](const VePassOp::WriteCache&) { return std::string("WriteCache"); },
          [](const VePassOp::FxpToFp& o) { return fmt::format("ToFp(fxp_int:{})", o.int_width); },
          [](const VePassOp::FpToFxp& o) { return fmt::format("ToFxp(fxp_int:{})", o.int_width); },
          [](const VePassOp::AsFxp&) { return std::string("AsFxp"); },
          [](const VePassOp::AsFp&) { return std::string("AsFp"); },
          [](const VePassOp::Filter& o) {
            if (!o.max_size) return std::string("Filter");
            return fmt::format("Filter(max_size:{})", *o.max_size);
          },
          [](const VePassOp::WriteVrf&) { return std::string("WriteVrf"); },
          [](const VePassOp::Split& o) { return fmt::format("Split{}", o.mode); },
          [](const VePassOp::Concat& o) { return fmt::format("Concat{}", o.mode); },
          [](const VePassOp::CumulativeSum& o) {
            return fmt::format("CumulativeSum (volume: {})", o.cumulation_volume);
          },
          [](const VePassOp::LocalReduce& o) {
            std::string ops;
            for (size_t i = 0; i < o.ops.size(); ++i) ops += fmt::format("{}{}", i > 0 ? "," : "", op_text(o.ops[i]));
            std::string axes;
            for (size_t i = 0; i < o.reduce_axes.size(); ++i) axes += (i > 0 ? " " : "") + o.reduce_axes[i];
            return fmt::format("LReduce({}) [axes={}]", ops, axes);
          },
          [](const VePassOp::GlobalReduce& o) {
            return fmt::format("{} [ratio={}] [promotion: {}]", op_text(o.op), o.reduction_ratio,
                               o.promoted_partitioning_shape.has_value());
          },
      },
      op.value);
}

Result<std::vector<uint64_t>> VePassOp::position() const {
  if (const auto* t = get_if<Ternary>()) return t->position;
  if (const auto* b = get_if<Binary>()) return b->position;
  return err("failed to get position from pass_op({})", debug_string(*this));
}

Result<VePassOp> VePassOp::with_position(std::vector<uint64_t> position) const {
  VePassOp out = *this;
  if (auto* t = std::get_if<Ternary>(&out.value)) {
    t->position = std::move(position);
    return out;
  }
  if (auto* b = std::get_if<Binary>(&out.value)) {
    b->position = std::move(position);
    return out;
  }
  return err("{} does not have position", debug_string(*this));
}

bool kv_read(Reader& r, VePassOp& op) {
  const EnumDesc& base = enum_desc<VePassOp>();
  using V = decltype(op.value);
  constexpr size_t kWriteCache = 3;
  if (r.form() == Form::Compact) return read_generic(r, op);
  // The same description with "Write" as a further name of `WriteCache`.
  static const std::unique_ptr<EnumDesc> with_alias = [&] {
    auto d = std::make_unique<EnumDesc>(base);
    VariantDesc alias = base.variants[kWriteCache];
    alias.name = "Write";
    d->variants.push_back(alias);
    return d;
  }();
  return r.read_enum(*with_alias, [&](Reader& pr, size_t i) {
    const size_t index = i >= std::variant_size_v<V> ? kWriteCache : i;
    return serde_detail::emplace_and_read(pr, op.value, index, base, std::make_index_sequence<std::variant_size_v<V>>{});
  });
}

// ---------------------------------------------------------------------------
// Nodes

std::string_view alu_name(uint8_t number) {
  static constexpr std::array<std::string_view, 31> NAMES = {
      "Branch",      "LogicAnd",   "LogicOr",    "LogicXor",   "LogicLshift", "LogicRshift",   "FxpAdd",
      "FxpLshift",   "FxpMul",     "FxpRshift",  "FpFma",      "FpFpu",       "FpExp",         "FpMul0",
      "FpMul1",      "ReduceFpDiv", "ClipAdd",   "ClipMax",    "ClipMin",     "SplitLayer",    "GReduceMul",
      "GReduceAdd",  "GReduceMax", "GReduceMin", "ReduceAccTree", "WriteCache", "FxpToFp",     "FpToFxp",
      "Filter",      "WriteVrf",   "ConcatLayer"};
  return NAMES.at(number);
}

namespace {

// The node's ALU as a checked number; an invalid one stops.
std::optional<uint8_t> checked_alu(const VePassNode& n) {
  if (!n.alu_id) return std::nullopt;
  const Result<AluId> id = AluId::from_number(n.alu_id->value);
  if (!id) panic("called `Result::unwrap()` on an `Err` value");
  return id->value;
}

}  // namespace

uint8_t VePassNode::alu_number() const { return checked_alu(*this).value_or(31); }

bool VePassNode::uses_alu_15() const { return checked_alu(*this) == std::optional<uint8_t>(15); }

bool VePassNode::is_concat_or_special_alu() const {
  if (pass_op.is<VePassOp::Concat>()) return true;
  const std::optional<uint8_t> n = checked_alu(*this);
  if (!n) return false;
  return (*n >= 10 && *n <= 15) || *n == 24 || *n == 30;
}

std::string to_string(const VePassNode& n) {
  const std::optional<uint8_t> alu = checked_alu(n);
  std::string out = fmt::format("{}: {} ", alu ? alu_name(*alu) : std::string_view("_"), to_string(n.pass_op));
  for (const VePassBranch& b : n.branches) out += to_string(b) + ", ";
  return out;
}

// ---------------------------------------------------------------------------
// Pass

Result<VePass> VePass::with_gen_branch(VePass pass, GenBranch gen_branch, uint64_t expected) {
  const uint64_t count = tu::num_branch_ids(gen_branch);
  if (count != expected) {
    return err("Number of branch_ids not matched: gen_branch.num_branch_ids() ({}) != num_branch_ids ({})", count,
               expected);
  }
  pass.gen_branch = std::move(gen_branch);
  pass.num_branch_ids = expected;
  return pass;
}

Result<void> VePass::set_aug_branch(AugBranch aug) {
  if (gen_branch.is_with_log()) return err("no AugBranch allowed on GenBranch::WithLog");
  aug_branch = std::move(aug);
  return {};
}

Result<VePass> VePass::with_aug_branch(VePass pass, AugBranch aug) {
  KV_TRY(pass.set_aug_branch(std::move(aug)));
  return pass;
}

Result<VePass> VePass::with_valid_count_simulated_by_branch(VePass pass, bool on) {
  if (!on) {
    pass.is_valid_count_simulated_by_branch = false;
    return pass;
  }
  if (!pass.gen_branch.is_with_none())
    return err("valid_count_simulated_by_branch can be set to the PassBuilder with GenBranch::WithNone");
  if (!pass.aug_branch.is_with_none())
    return err("valid_count_simulated_by_branch can be set to the PassBuilder with AugBranch::WithNone");
  if (pass.input_element_type.kind() != ElementKind::Float32)
    return err(
        "valid_count_simulated_by_branch: integer input case can't be covered: proper value to fetch does not exist");
  BranchCmps cmps;
  cmps.cmps.push_back(InputCmp{InputCmp::Equal{PoValue::f32_bits(CANONICAL_NAN_BITS)}});
  pass.gen_branch = GenBranch{std::move(cmps)};
  pass.is_valid_count_simulated_by_branch = true;
  return pass;
}

Result<VePass> VePass::with_permuted_input_shape(VePass pass, MultiShape input_shape) {
  pass.input_shape = std::move(input_shape);
  if (pass.gen_branch.is_with_log()) return err("TODO: when using branch log, permute can't always be used");
  pass.output_shape.reset();
  pass.output_shape = KV_TRY(pass.compute_output_shape());
  return pass;
}

std::string to_string(const VePass& pass) {
  std::string out;
  out += fmt::format("gen_branch: {}\n", to_string(pass.gen_branch));
  out += fmt::format("aug_branch: {}\n", to_string(pass.aug_branch));
  out += fmt::format("is_valid_count_simulated_by_branch: {}\n", pass.is_valid_count_simulated_by_branch);
  if (pass.branch_log_shape) out += fmt::format("branch_log: {}\n", *pass.branch_log_shape);
  for (const auto& [id, shape] : pass.rhs_shapes) out += fmt::format("{}: {}\n", to_string(id), shape);
  if (pass.cache_shape) out += fmt::format("cache_shape: {}\n", *pass.cache_shape);
  out += fmt::format("{}\n", pass.input_shape);
  MultiShape current = pass.input_shape;
  const bool has_original = pass.original_shape.has_value();
  for (const VePassNode& node : pass.nodes) {
    out += to_string(node) + "\n";
    Result<MultiShape> next = tu::output_shape(node.pass_op, current, has_original);
    if (!next) panic("called `Result::unwrap()` on an `Err` value");
    if (*next != current) {
      out += fmt::format("{}\n", *next);
      current = *std::move(next);
    }
  }
  return out;
}

Result<uint8_t> ve_write_class(const VePass& pass) {
  if (pass.nodes.empty()) return uint8_t{0};
  const VePassOp& op = pass.nodes.back().pass_op;
  if (std::holds_alternative<VePassOp::WriteVrf>(op.value)) return VRF_PASS_END;
  if (const auto* reduce = std::get_if<VePassOp::LocalReduce>(&op.value);
      reduce != nullptr && reduce->store && reduce->store_mode == StoreMode::Blocking)
    return uint8_t{2};
  if (std::holds_alternative<VePassOp::Filter>(op.value))
    return err("the end of a pass whose last node is a filter cannot be told");
  return uint8_t{0};
}

}  // namespace korvane::tu
