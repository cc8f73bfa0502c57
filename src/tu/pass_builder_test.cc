#include "tu/pass_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <fmt/ranges.h>

#include "config/global.h"
#include "tu/lane_shape.h"

namespace korvane::tu {
namespace {

MultiShape input_shape() {
  return MultiShape::new_shape({
      {AxisClass::Partitioning, {AxisProj::from_axis(AxisTagSize::from_label_stride(AxisTagLabel("p"), 1, 8))}},
      {AxisClass::InSlice, {AxisProj::from_axis(AxisTagSize::from_label_stride(AxisTagLabel("h"), 1, 64))}},
  });
}

PassBuilder builder(ElementType t = ElementType::Float32{}, bool noop = false, uint64_t num_branch_ids = 1,
                    std::optional<uint64_t> cache_size = std::nullopt) {
  return PassBuilder::make(GenBranch{GenBranch::WithNone{}}, AugBranch{AugBranch::WithNone{}}, input_shape(),
                           std::move(t), std::nullopt, cache_size, std::nullopt, noop, num_branch_ids, false,
                           CacheWriteBackOption::WriteBack, false);
}

ValidBranchIds always() { return ValidBranchIds{ValidBranchIds::ValidAlways{}}; }

VePassBranch plain() { return VePassBranch{std::nullopt, std::nullopt, always()}; }
VePassBranch constant(PoValue v, ValidBranchIds ids = always()) {
  return VePassBranch{VeRhs{VeRhs::Const{v}}, std::nullopt, std::move(ids)};
}
VePassBranch load(uint64_t vrf = 0) {
  return VePassBranch{VeRhs{VeRhs::Load{RhsId{RhsId::Vrf{VrfId{vrf}}}, std::nullopt}}, std::nullopt, always()};
}
VePassBranch cached() { return VePassBranch{VeRhs{VeRhs::Cached{std::nullopt}}, std::nullopt, always()}; }
VePassBranch group(GroupId g) {
  return VePassBranch{std::nullopt, std::nullopt, ValidBranchIds{ValidBranchIds::ValidGroup{g}}};
}

VePassOp bin(BinOp op, std::vector<uint64_t> pos = {0, 1}) { return VePassOp{VePassOp::Binary{op, std::move(pos)}}; }
VePassOp un(UnOp op) { return VePassOp{VePassOp::Unary{op}}; }
VePassOp global(GlobalReduceOp op, uint64_t ratio) {
  return VePassOp{VePassOp::GlobalReduce{op, ratio, std::nullopt}};
}

uint8_t last_alu(const PassBuilder& b) { return b.nodes.back().alu_id->value; }

std::string error_of(const Result<void>& r) { return r ? std::string("ok") : r.error().message(); }

// The ALUs by name, in number order.
const std::vector<std::string> ALU_NAMES = {
    "Branch",      "LogicAnd",    "LogicOr",     "LogicXor",      "LogicLshift", "LogicRshift", "FxpAdd",
    "FxpLshift",   "FxpMul",      "FxpRshift",   "FpFma",         "FpFpu",       "FpExp",       "FpMul0",
    "FpMul1",      "ReduceFpDiv", "ClipAdd",     "ClipMax",       "ClipMin",     "SplitLayer",  "GReduceMul",
    "GReduceAdd",  "GReduceMax",  "GReduceMin",  "ReduceAccTree", "WriteCache",  "FxpToFp",     "FpToFxp",
    "Filter",      "WriteVrf",    "ConcatLayer",
};

uint64_t alu(std::string_view name) {
  const auto it = std::find(ALU_NAMES.begin(), ALU_NAMES.end(), name);
  if (it == ALU_NAMES.end()) ADD_FAILURE() << "unknown ALU " << name;
  return static_cast<uint64_t>(it - ALU_NAMES.begin());
}

std::vector<uint64_t> alus(std::vector<std::string_view> names) {
  std::vector<uint64_t> out;
  for (std::string_view n : names) out.push_back(alu(n));
  return out;
}

std::vector<uint64_t> range(uint64_t first, uint64_t last) {
  std::vector<uint64_t> out;
  for (uint64_t n = first; n <= last; ++n) out.push_back(n);
  return out;
}

// Every operation, in table order.
std::vector<AluOp> all_alu_ops() {
  std::vector<AluOp> ops;
  for (size_t i = 0; i < enum_count<TernOp>(); ++i) ops.push_back(AluOp::ternary(static_cast<TernOp>(i)));
  for (size_t i = 0; i < enum_count<BinOp>(); ++i) ops.push_back(AluOp::binary(static_cast<BinOp>(i)));
  for (size_t i = 0; i < enum_count<UnOp>(); ++i) ops.push_back(AluOp::unary(static_cast<UnOp>(i)));
  for (size_t i = 0; i < enum_count<LocalReduceOp>(); ++i)
    ops.push_back(AluOp::local_reduce(static_cast<LocalReduceOp>(i)));
  for (size_t i = 0; i < enum_count<GlobalReduceOp>(); ++i)
    ops.push_back(AluOp::global_reduce(static_cast<GlobalReduceOp>(i)));
  for (size_t i = 0; i < enum_count<NonAluOp>(); ++i) ops.push_back(AluOp::non_alu(static_cast<NonAluOp>(i)));
  return ops;
}

template <class F>
void expect_panic(F&& f, const std::string& text) {
  try {
    f();
    ADD_FAILURE() << "no panic, expected: " << text;
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.what()), text);
  }
}

TEST(AluAllocation, Operations) {
  struct Case {
    AluOp op;
    size_t kind;
    size_t number;
    std::string text;
  };
  const std::vector<Case> cases = {
      {AluOp::ternary(TernOp::MaskFmaF), 0, 1, "Ternary(MaskFmaF)"},
      {AluOp::binary(BinOp::AddFxp), 1, 9, "Binary(AddFxp)"},
      {AluOp::binary(BinOp::AbsMaxI), 1, 29, "Binary(AbsMaxI)"},
      {AluOp::unary(UnOp::NegF), 2, 10, "Unary(NegF)"},
      {AluOp::local_reduce(LocalReduceOp::LocalReduceAddF), 3, 1, "LocalReduce(LocalReduceAddF)"},
      {AluOp::global_reduce(GlobalReduceOp::GlobalReduceMinF), 4, 8, "GlobalReduce(GlobalReduceMinF)"},
      {AluOp::non_alu(NonAluOp::WriteCache), 5, 0, "NonAlu(WriteCache)"},
      {AluOp::non_alu(NonAluOp::Concat), 5, 6, "NonAlu(Concat)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.op.kind_number(), c.kind) << c.text;
    EXPECT_EQ(c.op.op_number(), c.number) << c.text;
    EXPECT_EQ(debug_string(c.op), c.text);
  }
  // Same kind and number: equal, same hash; same number of another kind:
  // different.
  EXPECT_EQ(FxHash{}(AluOp::binary(BinOp::MulF)), FxHash{}(AluOp::binary(BinOp::MulF)));
  EXPECT_NE(AluOp::ternary(TernOp::FmaF), AluOp::binary(BinOp::BitAndI));
  EXPECT_NE(AluOp::non_alu(NonAluOp::WriteCache), AluOp::unary(UnOp::Exp));

  EXPECT_EQ(alu_ops(VePassOp{VePassOp::CumulativeSum{4}}), std::vector<AluOp>{AluOp::binary(BinOp::AddFxpSat)});
  EXPECT_TRUE(alu_ops(VePassOp{VePassOp::AsFp{}}).empty());
  EXPECT_EQ(alu_ops(VePassOp{VePassOp::Concat{SplitConcatMode::Bypass}}),
            std::vector<AluOp>{AluOp::non_alu(NonAluOp::Concat)});
  EXPECT_EQ(alu_ops(VePassOp{VePassOp::LocalReduce{
                {LocalReduceOp::LocalReduceMaxF, LocalReduceOp::LocalReduceMinF}, {}, true, StoreMode::Blocking}}),
            (std::vector<AluOp>{AluOp::local_reduce(LocalReduceOp::LocalReduceMaxF),
                                AluOp::local_reduce(LocalReduceOp::LocalReduceMinF)}));
}

// The chip's table, written out row by row as the hardware documents it.
TEST(AluAllocation, DefaultCandidateTable) {
  using Names = std::vector<std::string_view>;
  std::vector<std::pair<AluOp, std::vector<uint64_t>>> expected;
  auto row = [&](std::vector<AluOp> ops, Names names) {
    for (const AluOp& op : ops) expected.emplace_back(op, alus(names));
  };
  using B = BinOp;
  auto bins = [](std::vector<BinOp> ops) {
    std::vector<AluOp> out;
    for (BinOp op : ops) out.push_back(AluOp::binary(op));
    return out;
  };
  row({AluOp::ternary(TernOp::FmaF), AluOp::ternary(TernOp::MaskFmaF)}, {"FpFma"});
  const std::vector<std::pair<std::vector<BinOp>, Names>> binary_rows = {
      {{B::BitAndI, B::BitAndF}, {"LogicAnd"}},
      {{B::BitOrI, B::BitOrF}, {"LogicOr"}},
      {{B::BitXorI, B::BitXorF}, {"LogicXor"}},
      {{B::LeftShift}, {"LogicLshift", "FxpLshift"}},
      {{B::LogicRightShift, B::ArithRightShift}, {"LogicRshift", "FxpRshift"}},
      {{B::AddFxp, B::AddFxpSat}, {"FxpAdd", "ClipAdd", "GReduceAdd"}},
      {{B::SubFxp, B::SubFxpSat}, {"FxpAdd"}},
      {{B::LeftShiftSat}, {"FxpLshift"}},
      {{B::MulFxp, B::MulInt}, {"FxpMul"}},
      {{B::ArithRightShiftRound}, {"FxpRshift"}},
      {{B::AddF}, {"FpFma", "ClipAdd", "GReduceAdd"}},
      {{B::SubF}, {"FpFma"}},
      {{B::MulF, B::MaskMulF}, {"FpMul0", "FpMul1", "FpFma", "GReduceMul"}},
      {{B::DivF}, {"FpFpu", "ReduceFpDiv"}},
      {{B::MinF, B::MinI}, {"ClipMin", "GReduceMin"}},
      {{B::MaxF, B::MaxI}, {"ClipMax", "GReduceMax"}},
      {{B::AbsMinF, B::AbsMinI}, {"ClipMin"}},
      {{B::AbsMaxF, B::AbsMaxI}, {"ClipMax"}},
  };
  // The binary operations in declaration order, each with its row.
  for (size_t i = 0; i < enum_count<BinOp>(); ++i) {
    const BinOp op = static_cast<BinOp>(i);
    for (const auto& [ops, names] : binary_rows)
      if (std::find(ops.begin(), ops.end(), op) != ops.end()) row(bins({op}), names);
  }
  row({AluOp::unary(UnOp::Exp)}, {"FpExp", "FpFpu"});
  row({AluOp::unary(UnOp::NegExp)}, {"FpExp"});
  for (UnOp op : {UnOp::Sqrt, UnOp::Tanh, UnOp::Sigmoid, UnOp::Erf, UnOp::Log, UnOp::Sin, UnOp::Cos})
    row({AluOp::unary(op)}, {"FpFpu"});
  row({AluOp::unary(UnOp::AbsF)}, {"LogicAnd"});
  row({AluOp::unary(UnOp::NegF)}, {"LogicXor"});
  for (size_t i = 0; i < enum_count<LocalReduceOp>(); ++i)
    row({AluOp::local_reduce(static_cast<LocalReduceOp>(i))}, {"ReduceAccTree"});
  using G = GlobalReduceOp;
  row({AluOp::global_reduce(G::GlobalReduceMulF), AluOp::global_reduce(G::GlobalReduceMaskMulF)}, {"GReduceMul"});
  row({AluOp::global_reduce(G::GlobalReduceAddFxp), AluOp::global_reduce(G::GlobalReduceAddFxpSat),
       AluOp::global_reduce(G::GlobalReduceAddF)},
      {"GReduceAdd"});
  row({AluOp::global_reduce(G::GlobalReduceMaxI), AluOp::global_reduce(G::GlobalReduceMaxF)}, {"GReduceMax"});
  row({AluOp::global_reduce(G::GlobalReduceMinI), AluOp::global_reduce(G::GlobalReduceMinF)}, {"GReduceMin"});
  row({AluOp::non_alu(NonAluOp::WriteCache)}, {"WriteCache"});
  row({AluOp::non_alu(NonAluOp::FxpToFp)}, {"FxpToFp"});
  row({AluOp::non_alu(NonAluOp::FpToFxp)}, {"FpToFxp"});
  row({AluOp::non_alu(NonAluOp::Filter)}, {"Filter"});
  row({AluOp::non_alu(NonAluOp::WriteVrf)}, {"WriteVrf"});
  row({AluOp::non_alu(NonAluOp::Split)}, {"SplitLayer"});
  row({AluOp::non_alu(NonAluOp::Concat)}, {"ConcatLayer"});

  ASSERT_EQ(expected.size(), 65u);
  const auto& table = default_alu_candidates();
  ASSERT_EQ(table.size(), expected.size());
  const std::vector<AluOp> ops = all_alu_ops();
  for (size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(table[i].first, ops[i]) << i;
    EXPECT_EQ(table[i].first, expected[i].first) << i;
    EXPECT_EQ(table[i].second, expected[i].second) << debug_string(expected[i].first);
  }
  // A fresh allocator starts from a copy of the table.
  const AluAllocator a = AluAllocator::make(true);
  for (const auto& [op, list] : table) EXPECT_EQ(a.candidates(op), list) << debug_string(op);
  EXPECT_EQ(a.main_stream_count(), 0u);
  EXPECT_EQ(a.global_reduce_count(), 0u);
}

// The candidates of one operation after a series of allocations.
TEST(AluAllocation, Blocking) {
  using Names = std::vector<std::string_view>;
  struct Case {
    bool allow_fp;
    Names allocations;
    AluOp op;
    Names expected;
  };
  const std::vector<Case> cases = {
      // Without the floating-point units.
      {false, {}, AluOp::unary(UnOp::Exp), {}},
      {false, {}, AluOp::unary(UnOp::Sqrt), {}},
      {false, {}, AluOp::binary(BinOp::DivF), {}},
      {false, {}, AluOp::local_reduce(LocalReduceOp::LocalReduceAddFxpSat), {}},
      {false, {}, AluOp::local_reduce(LocalReduceOp::LocalReduceMinF), {}},
      {false, {}, AluOp::binary(BinOp::MulF), {"GReduceMul"}},
      {false, {}, AluOp::binary(BinOp::AddF), {"ClipAdd", "GReduceAdd"}},
      // Upstream blocking.
      {true, {"LogicAnd"}, AluOp::binary(BinOp::LeftShift), {"LogicLshift", "FxpLshift"}},
      {true, {"LogicAnd"}, AluOp::unary(UnOp::AbsF), {}},
      {true, {"FxpAdd"}, AluOp::binary(BinOp::LeftShift), {"FxpLshift"}},
      {true, {"FpMul0"}, AluOp::binary(BinOp::AddFxp), {"ClipAdd", "GReduceAdd"}},
      {true, {"FpMul0"}, AluOp::binary(BinOp::BitAndI), {}},
      {true, {"FpMul0"}, AluOp::binary(BinOp::MulF), {"FpMul1", "FpFma", "GReduceMul"}},
      {true, {"FpMul0"}, AluOp::non_alu(NonAluOp::Split), {}},
      {true, {"FpMul0"}, AluOp::non_alu(NonAluOp::Concat), {"ConcatLayer"}},
      {true, {"ReduceFpDiv"}, AluOp::local_reduce(LocalReduceOp::LocalReduceAddF), {}},
      {true, {"ReduceFpDiv"}, AluOp::binary(BinOp::MaxF), {"ClipMax", "GReduceMax"}},
      {true, {"ReduceAccTree"}, AluOp::binary(BinOp::DivF), {"ReduceFpDiv"}},
      {true, {"ClipMax"}, AluOp::non_alu(NonAluOp::FpToFxp), {}},
      {true, {"ClipMax"}, AluOp::binary(BinOp::DivF), {}},
      {true, {"ClipMax"}, AluOp::non_alu(NonAluOp::WriteCache), {"WriteCache"}},
      {true, {"SplitLayer"}, AluOp::non_alu(NonAluOp::FxpToFp), {}},
      {true, {"SplitLayer"}, AluOp::binary(BinOp::AddF), {"FpFma", "ClipAdd", "GReduceAdd"}},
      {true, {"WriteCache"}, AluOp::binary(BinOp::BitAndI), {"LogicAnd"}},
      {true, {"FxpToFp"}, AluOp::non_alu(NonAluOp::Split), {"SplitLayer"}},
      {true, {"FxpToFp"}, AluOp::binary(BinOp::SubFxp), {}},
      {true, {"FpToFxp"}, AluOp::non_alu(NonAluOp::WriteCache), {"WriteCache"}},
      {true, {"FpToFxp"}, AluOp::binary(BinOp::AddFxp), {"ClipAdd", "GReduceAdd"}},
      {true, {"FpToFxp"}, AluOp::non_alu(NonAluOp::Concat), {}},
      {true, {"Filter"}, AluOp::non_alu(NonAluOp::WriteCache), {}},
      {true, {"Filter"}, AluOp::binary(BinOp::MinI), {}},
      {true, {"Filter"}, AluOp::non_alu(NonAluOp::WriteVrf), {"WriteVrf"}},
      {true, {"WriteVrf"}, AluOp::non_alu(NonAluOp::Filter), {}},
      {true, {"ConcatLayer"}, AluOp::binary(BinOp::DivF), {}},
      {true, {"ConcatLayer"}, AluOp::non_alu(NonAluOp::FpToFxp), {"FpToFxp"}},
      {true, {"GReduceAdd"}, AluOp::binary(BinOp::AddFxp), {"FxpAdd", "ClipAdd"}},
      {true, {"GReduceAdd"}, AluOp::binary(BinOp::BitAndI), {"LogicAnd"}},
      // Main stream and global reduce follow each other once.
      {true, {"ClipAdd", "GReduceMul"}, AluOp::binary(BinOp::MinF), {"GReduceMin"}},
      {true, {"ClipAdd", "GReduceMul"}, AluOp::non_alu(NonAluOp::WriteCache), {}},
      {true, {"GReduceAdd", "ClipMax"}, AluOp::binary(BinOp::MinF), {"ClipMin"}},
      {true, {"GReduceAdd", "ClipMax"}, AluOp::binary(BinOp::MulF), {}},
      {true, {"GReduceAdd", "GReduceMax"}, AluOp::binary(BinOp::MinF), {"ClipMin", "GReduceMin"}},
      {true, {"ClipAdd", "ClipMax"}, AluOp::binary(BinOp::MinF), {"ClipMin", "GReduceMin"}},
  };
  for (const Case& c : cases) {
    AluAllocator a = AluAllocator::make(c.allow_fp);
    for (std::string_view name : c.allocations) ASSERT_TRUE(a.allocate(alu(name)).has_value()) << name;
    EXPECT_EQ(a.candidates(c.op), alus(c.expected))
        << debug_string(c.op) << " after " << fmt::format("{}", fmt::join(c.allocations, ", "));
  }
}

TEST(AluAllocation, StreamsAndCounts) {
  auto remaining = [](const AluAllocator& a) {
    std::set<uint64_t> out;
    for (const AluOp& op : all_alu_ops())
      for (uint64_t n : a.candidates(op)) out.insert(n);
    return out;
  };
  const std::vector<uint64_t> main_stream = [] {
    std::vector<uint64_t> out = range(1, 19);
    for (uint64_t n : range(24, 27)) out.push_back(n);
    out.push_back(30);
    return out;
  }();

  // Main stream first, then a global reduce: the main stream is closed.
  AluAllocator a = AluAllocator::make(true);
  ASSERT_TRUE(a.allocate(alu("ClipAdd")).has_value());
  ASSERT_TRUE(a.allocate(alu("GReduceMax")).has_value());
  for (uint64_t n : remaining(a)) EXPECT_FALSE(std::ranges::count(main_stream, n)) << ALU_NAMES[n];
  EXPECT_EQ(remaining(a), (std::set<uint64_t>{20, 21, 23, 28, 29}));
  EXPECT_EQ(a.main_stream_count(), 1u);
  EXPECT_EQ(a.global_reduce_count(), 1u);

  // A global reduce first, then the main stream: the global reduces close.
  AluAllocator b = AluAllocator::make(true);
  ASSERT_TRUE(b.allocate(alu("GReduceAdd")).has_value());
  ASSERT_TRUE(b.allocate(alu("ClipMax")).has_value());
  for (uint64_t n : range(20, 23)) EXPECT_FALSE(remaining(b).contains(n)) << ALU_NAMES[n];
  EXPECT_EQ(remaining(b), (std::set<uint64_t>{16, 18, 25, 28, 29}));

  // Filter and WriteVrf count nowhere; after Filter only WriteVrf is left.
  AluAllocator c = AluAllocator::make(true);
  ASSERT_TRUE(c.allocate(alu("Filter")).has_value());
  EXPECT_EQ(c.main_stream_count() + c.global_reduce_count(), 0u);
  EXPECT_EQ(remaining(c), (std::set<uint64_t>{29}));
  ASSERT_TRUE(c.allocate(alu("WriteVrf")).has_value());
  EXPECT_EQ(c.main_stream_count() + c.global_reduce_count(), 0u);
  EXPECT_TRUE(remaining(c).empty());

  // The same ALU twice: the second allocation finds nothing to remove and
  // only counts again.
  AluAllocator d = AluAllocator::make(true);
  ASSERT_TRUE(d.allocate(alu("FxpMul")).has_value());
  const AluAllocator once = d;
  ASSERT_TRUE(d.allocate(alu("FxpMul")).has_value());
  EXPECT_EQ(d.main_stream_count(), 2u);
  for (const AluOp& op : all_alu_ops()) EXPECT_EQ(d.candidates(op), once.candidates(op));

  // A number that is no ALU: refused after it left the lists (it was in
  // none); nothing else changes.
  AluAllocator e = AluAllocator::make(true);
  EXPECT_EQ(e.allocate(31).error().message(), "AluId(31) is not alu id");
  EXPECT_EQ(e.allocate(256).error().message(), "AluId(256) is not alu id");
  EXPECT_EQ(e, AluAllocator::make(true));

  expect_panic([&] { (void)e.allocate(0); }, "internal error: entered unreachable code: cluster not defined");
}

// The builder's queries and allocations over its allocator.
TEST(AluAllocation, BuilderOperations) {
  {
    PassBuilder b = builder(ElementType::RawInt32{});
    const AluAllocator fresh = b.alu_allocator;
    EXPECT_EQ(b.available_alus(AluOp::binary(BinOp::AddFxp), true), alus({"FxpAdd", "ClipAdd"}));
    EXPECT_EQ(b.available_alus(AluOp::binary(BinOp::AddFxp), false), alus({"FxpAdd", "ClipAdd", "GReduceAdd"}));
    EXPECT_EQ(b.peek_alu(AluOp::binary(BinOp::AddFxp), true).value(), AluId{16});
    EXPECT_EQ(b.peek_alu(AluOp::binary(BinOp::AddFxp), false).value(), AluId{21});
    EXPECT_EQ(b.alu_allocator, fresh);
    EXPECT_FALSE(b.uses_main_stream());
    EXPECT_FALSE(b.uses_global_reduce());

    // Allocation order: each takes the last entry still open.
    struct Step {
      AluOp op;
      bool exclude_global_reduce;
      std::string expected;  // an ALU name or the error
    };
    const std::vector<Step> steps = {
        {AluOp::binary(BinOp::MulF), false, "GReduceMul"},
        {AluOp::binary(BinOp::AddF), false, "GReduceAdd"},
        {AluOp::binary(BinOp::MulF), false, "FpFma"},
        {AluOp::binary(BinOp::MaxI), true, "ClipMax"},
        {AluOp::binary(BinOp::MinI), false, "ClipMin"},
        {AluOp::binary(BinOp::MulF), false, "no available alu for op Binary(MulF)"},
        {AluOp::non_alu(NonAluOp::Filter), false, "Filter"},
        {AluOp::non_alu(NonAluOp::Filter), false, "no available alu for op NonAlu(Filter)"},
    };
    for (const Step& s : steps) {
      const AluAllocator before = b.alu_allocator;
      const Result<uint64_t> r = b.allocate_alu(s.op, s.exclude_global_reduce);
      if (r) {
        EXPECT_EQ(ALU_NAMES.at(*r), s.expected) << debug_string(s.op);
      } else {
        EXPECT_EQ(r.error().message(), s.expected);
        EXPECT_EQ(b.alu_allocator, before) << s.expected;
      }
    }
    EXPECT_TRUE(b.uses_main_stream());
    EXPECT_TRUE(b.uses_global_reduce());
    EXPECT_EQ(b.peek_alu(AluOp::binary(BinOp::AddFxp), false).error().message(),
              "no available alu for op Binary(AddFxp)");
  }
  {
    // Right after an FpToFxp node the cache write is out of reach.
    PassBuilder b = builder(ElementType::Float32{});
    ASSERT_EQ(error_of(b.allocate_and_push(VePassOp{VePassOp::FpToFxp{8}}, {})), "ok");
    EXPECT_EQ(last_alu(b), alu("FpToFxp"));
    EXPECT_EQ(b.alu_allocator.candidates(AluOp::non_alu(NonAluOp::WriteCache)), alus({"WriteCache"}));
    EXPECT_TRUE(b.available_alus(AluOp::non_alu(NonAluOp::WriteCache), false).empty());
    EXPECT_EQ(b.peek_alu(AluOp::non_alu(NonAluOp::WriteCache), false).error().message(),
              "no available alu for op NonAlu(WriteCache)");
    EXPECT_EQ(b.allocate_non_alu(NonAluOp::WriteCache).error().message(),
              "no available alu for op NonAlu(WriteCache)");
    EXPECT_EQ(b.allocate_non_alu(NonAluOp::WriteVrf).value(), alu("WriteVrf"));
  }
  {
    PassBuilder b = builder(ElementType::RawInt32{});
    const AluAllocator fresh = b.alu_allocator;
    const std::vector<std::tuple<AluOp, uint64_t, std::string>> cases = {
        {AluOp::binary(BinOp::AddFxp), 7, "7 is not available for op Binary(AddFxp)"},
        {AluOp::binary(BinOp::AddFxp), 31, "31 is not available for op Binary(AddFxp)"},
        {AluOp::non_alu(NonAluOp::Split), 30, "30 is not available for op NonAlu(Split)"},
    };
    for (const auto& [op, n, text] : cases) EXPECT_EQ(error_of(b.allocate_specific(op, n)), text);
    EXPECT_EQ(b.alu_allocator, fresh);
    ASSERT_EQ(error_of(b.allocate_specific(AluOp::binary(BinOp::AddFxp), alu("FxpAdd"))), "ok");
    EXPECT_EQ(b.alu_allocator.main_stream_count(), 1u);
    EXPECT_EQ(error_of(b.allocate_specific(AluOp::binary(BinOp::SubFxp), alu("FxpAdd"))),
              "6 is not available for op Binary(SubFxp)");
  }
}

TEST(PassBuilderAlu, Positions) {
  const std::vector<std::pair<uint8_t, int>> cases = {{0, 1},  {9, 1},  {26, 1}, {10, 2}, {15, 2}, {19, 2},
                                                      {24, 2}, {16, 3}, {27, 3}, {28, 3}, {30, 3}, {20, 4},
                                                      {23, 4}, {25, 0}, {29, 0}, {31, 0}};
  for (const auto& [alu, position] : cases) {
    const Result<VePosition> p = alu_position(alu);
    if (position == 0) {
      ASSERT_FALSE(p.has_value()) << int(alu);
      EXPECT_EQ(p.error().message(), "current VePosition should be given to know the VePosition");
    } else {
      ASSERT_TRUE(p.has_value()) << int(alu);
      EXPECT_EQ(p->value, position) << int(alu);
    }
  }
}

TEST(PassBuilderBuild, Construction) {
  PassBuilder b = builder(ElementType::Float32{}, false, 3);
  EXPECT_EQ(b.branch_ids, (std::vector<BranchId>{BranchId{0}, BranchId{1}, BranchId{2}}));
  EXPECT_EQ(b.input_shape, b.lhs_shape);
  MultiShape probe = b.input_shape;
  EXPECT_EQ(lane::find_axis(probe, AxisClass::InSlice, "ve_way").value(), global_config().ve_max_access_width());

  PassBuilder counted = PassBuilder::make(GenBranch{GenBranch::WithNone{}}, AugBranch{AugBranch::WithCount{8}},
                                          input_shape(), ElementType::Float32{}, std::nullopt, std::nullopt,
                                          std::nullopt, false, 1, false, CacheWriteBackOption::WriteBack, false);
  probe = counted.input_shape;
  EXPECT_EQ(lane::find_axis(probe, AxisClass::InSlice, "group").value(), 2u);
}

// Placement of single nodes on a fresh builder: the ALU taken, or the error.
TEST(PassBuilderBuild, Placement) {
  struct Case {
    std::string name;
    ElementType input;
    bool noop;
    std::vector<std::pair<VePassOp, std::vector<VePassBranch>>> before;
    VePassOp op;
    std::vector<VePassBranch> branches;
    std::variant<uint8_t, std::string> expected;
  };
  const ElementType f32 = ElementType::Float32{};
  const ElementType i32 = ElementType::RawInt32{};
  const std::vector<Case> cases = {
      {"add fxp with load", i32, false, {}, bin(BinOp::AddFxp), {load()}, uint8_t{16}},
      {"add fxp with const", i32, false, {}, bin(BinOp::AddFxp), {constant(PoValue::i32(1))}, uint8_t{21}},
      {"add fxp reading cache drops global reduce", i32, false, {}, bin(BinOp::AddFxp), {cached()},
       std::string("tried to read unavailable cache")},
      {"write cache after fp to fxp",
       f32,
       false,
       {{VePassOp{VePassOp::FpToFxp{8}}, {}}},
       VePassOp{VePassOp::WriteCache{RhsAllocType{RhsAllocType::Auto{}}}},
       {},
       std::string("no available alu for op NonAlu(WriteCache)")},
      {"neg f after bit xor",
       i32,
       false,
       {{bin(BinOp::BitXorI), {constant(PoValue::i32(1))}}},
       un(UnOp::NegF),
       {plain()},
       std::string("no available alu for op Unary(NegF)")},
      {"noop add f with const", f32, true, {}, bin(BinOp::AddF), {constant(PoValue::f32(1))}, uint8_t{21}},
      {"noop add f with load", f32, true, {}, bin(BinOp::AddF), {load()}, uint8_t{16}},
      {"noop sub f", f32, true, {}, bin(BinOp::SubF), {load()}, std::string("no available alu for op Binary(SubF)")},
      {"exp takes the last entry", f32, false, {}, un(UnOp::Exp), {plain()}, uint8_t{11}},
  };
  for (const Case& c : cases) {
    PassBuilder b = builder(c.input, c.noop);
    for (const auto& [op, branches] : c.before) ASSERT_EQ(error_of(b.allocate_and_push(op, branches)), "ok") << c.name;
    const Result<void> r = b.allocate_and_push(c.op, c.branches);
    if (const auto* alu = std::get_if<uint8_t>(&c.expected)) {
      ASSERT_EQ(error_of(r), "ok") << c.name;
      EXPECT_EQ(last_alu(b), *alu) << c.name;
    } else {
      EXPECT_EQ(error_of(r), std::get<std::string>(c.expected)) << c.name;
      EXPECT_EQ(b.nodes.size(), c.before.size()) << c.name;
    }
  }
}

TEST(PassBuilderBuild, GivenAluAndUnsupportedOperations) {
  PassBuilder b = builder(ElementType::RawInt32{});
  EXPECT_EQ(error_of(b.push_with_alu(bin(BinOp::AddFxp), {load()}, 7)), "7 is not available for op Binary(AddFxp)");
  EXPECT_EQ(error_of(b.push_with_alu(bin(BinOp::AddFxp), {load()}, 21)), "ok");
  EXPECT_EQ(last_alu(b), 21);
  EXPECT_THROW(
      {
        try {
          (void)b.allocate_and_push(VePassOp{VePassOp::AsFxp{}}, {});
        } catch (const Panic& p) {
          EXPECT_STREQ(p.what(), "not yet implemented");
          throw;
        }
      },
      Panic);
}

TEST(PassBuilderBuild, ElementTypeAfterNode) {
  const std::vector<std::tuple<ElementType, VePassOp, ElementType>> cases = {
      {ElementType::RawInt32{}, bin(BinOp::BitAndF), ElementType::Float32{}},
      {ElementType::Float32{}, bin(BinOp::BitAndI), ElementType::RawInt32{}},
      {ElementType::Int32{}, VePassOp{VePassOp::WriteVrf{}}, ElementType::RawInt32{}},
      {ElementType::Float32{}, VePassOp{VePassOp::Filter{false, false, {}, std::nullopt, std::nullopt}},
       ElementType::Float32{}},
      {ElementType::RawInt32{}, VePassOp{VePassOp::AsFp{}}, ElementType::Float32{}},
      {ElementType::Float32{}, VePassOp{VePassOp::FpToFxp{4}}, ElementType::RawInt32{}},
      {ElementType::RawInt32{}, un(UnOp::Exp), ElementType::Float32{}},
  };
  for (const auto& [before, op, after] : cases) EXPECT_EQ(next_lhs_element_type(op, before), after) << debug_string(op);

  PassBuilder b = builder(ElementType::RawInt32{});
  ASSERT_EQ(error_of(b.allocate_and_push(bin(BinOp::BitAndF), {constant(PoValue::i32(3))})), "ok");
  EXPECT_EQ(b.lhs_element_type, ElementType(ElementType::Float32{}));
}

TEST(PassBuilderBuild, BranchOutputType) {
  PassBuilder b = builder(ElementType::RawInt32{});
  struct Case {
    std::vector<VePassBranch> branches;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{}, "at least one branch is required"},
      {{load(0), load(1)}, "at most one tensor operand is allowed"},
      {{load(0), cached()}, "at most one tensor operand is allowed"},
      {{constant(PoValue::i32(1)), constant(PoValue::i32(2)), constant(PoValue::i32(3)), constant(PoValue::i32(4))},
       "at most three constant operands are allowed"},
      {{cached()}, "tried to read unavailable cache"},
      {{plain(), constant(PoValue::f32(1.5f))}, "different branch output types: raw_i32, f32"},
      {{constant(PoValue::i32(1)), plain()}, "raw_i32"},
      {{load()}, "raw_i32"},
      {{VePassBranch{VeRhs{VeRhs::Cached{GroupId::One}}, std::nullopt, always()}}, "raw_i32"},
  };
  for (const Case& c : cases) {
    const Result<ElementType> t = b.branch_output_type(c.branches);
    EXPECT_EQ(t ? fmt::format("{}", *t) : t.error().message(), c.expected);
  }
  b.cache = std::pair(input_shape(), ElementType(ElementType::Float32{}));
  EXPECT_EQ(b.branch_output_type({cached()}).value(), ElementType(ElementType::Float32{}));
}

TEST(PassBuilderBuild, Validation) {
  struct Case {
    std::string name;
    ElementType lhs;
    uint64_t num_branch_ids;
    VePassNode node;
    std::string expected;
  };
  const ElementType f32 = ElementType::Float32{};
  const ElementType i32 = ElementType::RawInt32{};
  auto node = [](std::optional<uint8_t> alu, VePassOp op, std::vector<VePassBranch> branches) {
    return VePassNode{alu ? std::optional<AluId>(AluId{*alu}) : std::nullopt, std::move(op), std::move(branches)};
  };
  auto tern = [](std::vector<uint64_t> p) { return VePassOp{VePassOp::Ternary{TernOp::FmaF, std::move(p)}}; };
  auto lreduce = [](LocalReduceOp op) {
    return VePassOp{VePassOp::LocalReduce{{op}, {"ve_way"}, true, StoreMode::Blocking}};
  };
  const std::vector<Case> cases = {
      {"binary (1, 1)", i32, 1, node(6, bin(BinOp::AddFxp, {1, 1}), {plain()}), "ok"},
      {"binary (0, 2)", i32, 1, node(6, bin(BinOp::AddFxp, {0, 2}), {plain()}),
       "unsupported position([0, 2]) for binary op"},
      {"binary one position", i32, 1, node(6, bin(BinOp::AddFxp, {0}), {plain()}),
       "could not convert slice to array"},
      {"ternary (0, 2, 0)", f32, 1, node(10, tern({0, 2, 0}), {plain()}), "ok"},
      {"ternary (2, 0, 1)", f32, 1, node(10, tern({2, 0, 1}), {plain()}),
       "unsupported position([2, 0, 1]) for ternery op"},
      {"ternary two positions", f32, 1, node(10, tern({0, 1}), {plain()}), "could not convert slice to array"},
      {"neg f without operand", f32, 1, node(3, un(UnOp::NegF), {plain()}), "ok"},
      {"neg f with operand", f32, 1, node(3, un(UnOp::NegF), {constant(PoValue::f32(1))}),
       "UnOp::NegF (and AbsF) implicity uses BitwiseXor (and BitwiseAnd) with fixed rhs, so no branch allowed"},
      {"exp filtered", f32, 2,
       node(12, un(UnOp::Exp), {constant(PoValue::f32(1), ValidBranchIds{ValidBranchIds::ValidBranch{{BranchId{0}}}})}),
       "not_use_rhs(false) || no_branch_filtered(false)"},
      {"exp covering every branch", f32, 2,
       node(12, un(UnOp::Exp),
            {constant(PoValue::f32(1), ValidBranchIds{ValidBranchIds::ValidBranch{{BranchId{0}, BranchId{1}}}})}),
       "ok"},
      {"exp over i32", i32, 1, node(12, un(UnOp::Exp), {plain()}), "lhs must be f32"},
      {"fxp to fp over int32", ElementType::Int32{}, 1, node(26, VePassOp{VePassOp::FxpToFp{8}}, {}), "ok"},
      {"fxp to fp over f32", f32, 1, node(26, VePassOp{VePassOp::FxpToFp{8}}, {}), "LHS is not i32"},
      {"fp to fxp over i32", i32, 1, node(27, VePassOp{VePassOp::FpToFxp{8}}, {}), "LHS is not f32"},
      {"local reduce on clip add", f32, 1, node(16, lreduce(LocalReduceOp::LocalReduceAddF), {}),
       "invalid ALU allocation"},
      {"local reduce without alu", f32, 1, node(std::nullopt, lreduce(LocalReduceOp::LocalReduceAddF), {}),
       "invalid ALU allocation"},
      {"local reduce f over i32", i32, 1, node(24, lreduce(LocalReduceOp::LocalReduceAddF), {}), "lhs must be f32"},
      {"local reduce i over f32", f32, 1, node(24, lreduce(LocalReduceOp::LocalReduceMaxI), {}), "lhs must be i32"},
      {"local reduce unknown axis", f32, 1,
       node(24, VePassOp{VePassOp::LocalReduce{{LocalReduceOp::LocalReduceAddF}, {"w"}, true, StoreMode::Blocking}},
            {}),
       "cannot find w"},
      {"local reduce", f32, 1, node(24, lreduce(LocalReduceOp::LocalReduceAddF), {}), "ok"},
      {"global reduce on clip", f32, 1, node(17, global(GlobalReduceOp::GlobalReduceAddF, 1), {plain()}),
       "invalid ALU allocation"},
      {"global reduce ratio 3", f32, 1, node(21, global(GlobalReduceOp::GlobalReduceAddF, 3), {plain()}),
       "reduction_ratio(3) should be a divisor of num_slices"},
      {"global reduce ratio 0", f32, 1, node(21, global(GlobalReduceOp::GlobalReduceAddF, 0), {plain()}),
       "reduction_ratio(0) should be a divisor of num_slices"},
      {"global reduce ratio 4", f32, 1, node(21, global(GlobalReduceOp::GlobalReduceAddF, 4), {plain()}), "ok"},
      {"write vrf", i32, 1, node(29, VePassOp{VePassOp::WriteVrf{}}, {}), "ok"},
  };
  for (const Case& c : cases) {
    PassBuilder b = builder(c.lhs, false, c.num_branch_ids);
    EXPECT_EQ(error_of(b.validate_node(c.node)), c.expected) << c.name;
  }
  PassBuilder b = builder(ElementType::Float32{});
  const uint64_t too_many = uint64_t{global_config().num_slices()} * 2;
  EXPECT_EQ(error_of(b.validate_node(node(21, global(GlobalReduceOp::GlobalReduceAddF, too_many), {plain()}))),
            fmt::format("reduction_ratio({}) should be a divisor of num_slices", too_many));
}

TEST(PassBuilderBuild, GroupIdsOfGlobalReduces) {
  PassBuilder b = builder();
  ASSERT_EQ(error_of(b.allocate_and_push(global(GlobalReduceOp::GlobalReduceAddF, 2), {group(GroupId::One)})), "ok");
  EXPECT_EQ(b.used_group_ids, std::set<GroupId>{GroupId::One});
  EXPECT_EQ(error_of(b.allocate_and_push(global(GlobalReduceOp::GlobalReduceMaxF, 2), {group(GroupId::One)})),
            "group id is already used by other reduce function unit");
  EXPECT_EQ(b.nodes.size(), 1u);
}

TEST(PassBuilderBuild, LoadLimit) {
  PassBuilder b = builder(ElementType::RawInt32{});
  const std::vector<BinOp> ops = {BinOp::BitAndI, BinOp::BitOrI, BinOp::BitXorI, BinOp::LeftShift, BinOp::MulInt};
  for (BinOp op : ops) ASSERT_EQ(error_of(b.allocate_and_push(bin(op), {load()})), "ok") << fmt::format("{}", op);
  EXPECT_EQ(b.load_count, 5u);
  EXPECT_EQ(error_of(b.allocate_and_push(bin(BinOp::AddFxp), {load()})), "cannot load more than 5");
  EXPECT_EQ(b.nodes.size(), 5u);
  EXPECT_EQ(b.load_count, 5u);
  const Result<VePass> pass = std::move(b).build();
  ASSERT_TRUE(pass.has_value()) << pass.error().message();
  EXPECT_EQ(pass->nodes.size(), 5u);
}

TEST(PassBuilderBuild, Build) {
  {
    PassBuilder b = builder(ElementType::Float32{}, false, 1, 7);
    ASSERT_EQ(error_of(b.allocate_and_push(VePassOp{VePassOp::WriteVrf{}}, {})), "ok");
    const Result<VePass> pass = std::move(b).build();
    ASSERT_TRUE(pass.has_value()) << pass.error().message();
    EXPECT_TRUE(pass->nodes.empty());
    EXPECT_FALSE(pass->cache_size_in_8way.has_value());
    EXPECT_FALSE(pass->cache_shape.has_value());
    EXPECT_EQ(pass->output_element_type, std::optional<ElementType>(ElementType::Float32{}));
    EXPECT_EQ(pass->output_shape, pass->input_shape);
  }
  {
    PassBuilder b = builder(ElementType::Float32{});
    ASSERT_EQ(error_of(b.allocate_and_push(bin(BinOp::MulF), {load()})), "ok");
    ASSERT_EQ(error_of(b.allocate_and_push(bin(BinOp::AddF), {constant(PoValue::f32(2))})), "ok");
    const MultiShape lhs = b.lhs_shape;
    const Result<VePass> pass = std::move(b).build();
    ASSERT_TRUE(pass.has_value()) << pass.error().message();
    ASSERT_EQ(pass->nodes.size(), 2u);
    EXPECT_EQ(pass->nodes[0].alu_id, std::optional<AluId>(AluId{10}));
    EXPECT_EQ(pass->nodes[1].alu_id, std::optional<AluId>(AluId{21}));
    EXPECT_EQ(pass->num_branch_ids, 1u);
    EXPECT_EQ(pass->output_shape, std::optional<MultiShape>(lhs));
  }
}

TEST(PassBuilderBuild, CacheSize) {
  const Config& c = global_config();
  const uint64_t width = c.ve_max_access_width();
  const uint64_t cap = c.ve_register_file_cache_size() / (4 * width);
  struct Case {
    std::optional<uint64_t> given;
    uint64_t expected;
  };
  const MultiShape cache_shape = input_shape();  // 64 in-slice elements
  const std::vector<Case> cases = {{std::nullopt, std::min<uint64_t>(cap, (64 + width - 1) / width)}, {3, 3}};
  for (const Case& k : cases) {
    PassBuilder b = builder(ElementType::Float32{}, false, 1, k.given);
    b.cache = std::pair(cache_shape, ElementType(ElementType::RawInt32{}));
    const Result<VePass> pass = std::move(b).build();
    ASSERT_TRUE(pass.has_value()) << pass.error().message();
    EXPECT_EQ(pass->cache_size_in_8way, std::optional<uint64_t>(k.expected));
    EXPECT_EQ(pass->cache_shape, std::optional<MultiShape>(cache_shape));
    EXPECT_EQ(pass->cache_element_type, std::optional<ElementType>(ElementType::RawInt32{}));
  }
}

TEST(PassBuilderBuild, SplitConcatNoop) {
  struct Case {
    VePassNode node;
    bool ok;
  };
  auto node = [](uint8_t alu, VePassOp op) { return VePassNode{AluId{alu}, std::move(op), {}}; };
  const std::vector<Case> cases = {
      {node(19, VePassOp{VePassOp::Split{SplitConcatMode::Bypass}}), true},
      {node(19, VePassOp{VePassOp::Split{SplitConcatMode::Buffering}}), false},
      {node(30, VePassOp{VePassOp::Concat{SplitConcatMode::Buffering}}), false},
      {node(24, VePassOp{VePassOp::LocalReduce{{LocalReduceOp::LocalReduceAddF}, {}, true, StoreMode::Snoop}}),
       false},
      {node(13, bin(BinOp::MulF)), false},
      {node(16, bin(BinOp::AddF)), true},
  };
  for (const Case& c : cases) {
    PassBuilder b = builder(ElementType::Float32{}, true);
    // Placed directly: the check looks at the finished node list, whatever
    // the appenders would have allowed.
    b.nodes.push_back(c.node);
    const Result<VePass> pass = std::move(b).build();
    if (c.ok) {
      // Other checks may still refuse the hand-placed node; the no-op rule
      // must not.
      if (!pass) {
        EXPECT_NE(pass.error().message(), "can't treat split & concat layer as noop");
      }
      continue;
    }
    ASSERT_FALSE(pass.has_value()) << debug_string(c.node.pass_op);
    EXPECT_EQ(pass.error().message(), "can't treat split & concat layer as noop") << debug_string(c.node.pass_op);
  }
}

TEST(PassBuilderBuild, FinalChecks) {
  PassBuilder b = builder(ElementType::Float32{});
  ASSERT_EQ(error_of(b.allocate_and_push(bin(BinOp::AddF), {constant(PoValue::f32(1))})), "ok");
  b.lhs_element_type = ElementType::RawInt32{};
  EXPECT_EQ(std::move(b).build().error().message(),
            "&ve_pass.output_element_type.clone().unwrap() (f32) != &self.lhs_element_type (raw_i32)");

  PassBuilder s = builder(ElementType::Float32{});
  s.lhs_shape = MultiShape::new_shape(
      {{AxisClass::InSlice, {AxisProj::from_axis(AxisTagSize::from_label_stride(AxisTagLabel("h"), 1, 64))}}});
  const std::string expected = fmt::format("&ve_pass.output_shape.clone().unwrap() ({}) != &self.lhs_shape ({})",
                                           s.input_shape, s.lhs_shape);
  EXPECT_EQ(std::move(s).build().error().message(), expected);

  PassBuilder l = builder(ElementType::RawInt32{});
  for (int i = 0; i < 6; ++i) l.nodes.push_back(VePassNode{std::nullopt, VePassOp{VePassOp::AsFxp{}}, {load()}});
  EXPECT_EQ(std::move(l).build().error().message(), "cannot load more than 5");
}

}  // namespace
}  // namespace korvane::tu
