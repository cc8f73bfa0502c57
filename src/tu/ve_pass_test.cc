#include "tu/ve_pass.h"

#include <gtest/gtest.h>

#include "serde/compact.h"
#include "serde/json.h"

namespace korvane::tu {
namespace {

MultiShape lane_shape() {
  return MultiShape::new_shape(
      {{AxisClass::InSlice, {AxisProj::from_axis(AxisTagSize::from_label_stride(AxisTagLabel("h"), 1, 8))}}});
}

VePass float_pass() {
  VePass p;
  p.input_shape = lane_shape();
  p.input_element_type = ElementType::Float32{};
  p.gen_branch = GenBranch{GenBranch::WithNone{}};
  p.aug_branch = AugBranch{AugBranch::WithNone{}};
  return p;
}

VePassBranch branch(ValidBranchIds ids, std::optional<VeRhs> operand = std::nullopt,
                    std::optional<PoValue> operand2 = std::nullopt) {
  VePassBranch b;
  b.valid_branch_ids = std::move(ids);
  b.operand = std::move(operand);
  b.operand2 = std::move(operand2);
  return b;
}

ValidBranchIds always() { return ValidBranchIds{ValidBranchIds::ValidAlways{}}; }

TEST(VePassRecord, WithGenBranch) {
  const GenBranch three{GenBranch::WithBranchDecls{BranchDecls{{
      BranchDecl{BranchId{0}, InputCmp{InputCmp::True{}}},
      BranchDecl{BranchId{1}, InputCmp{InputCmp::False{}}},
      BranchDecl{BranchId{2}, InputCmp{InputCmp::True{}}},
  }}}};
  EXPECT_EQ(VePass::with_gen_branch(float_pass(), three, 2).error().message(),
            "Number of branch_ids not matched: gen_branch.num_branch_ids() (3) != num_branch_ids (2)");
  const Result<VePass> ok = VePass::with_gen_branch(float_pass(), three, 3);
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->num_branch_ids, 3u);
  EXPECT_EQ(ok->gen_branch, three);
}

TEST(VePassRecord, AugBranchOnLog) {
  VePass log = float_pass();
  log.gen_branch = GenBranch{GenBranch::WithLog{}};
  EXPECT_EQ(VePass::with_aug_branch(log, AugBranch{AugBranch::WithNone{}}).error().message(),
            "no AugBranch allowed on GenBranch::WithLog");
  EXPECT_EQ(log.set_aug_branch(AugBranch{AugBranch::WithValid{}}).error().message(),
            "no AugBranch allowed on GenBranch::WithLog");
  const Result<VePass> ok = VePass::with_aug_branch(float_pass(), AugBranch{AugBranch::WithCount{4}});
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->aug_branch, AugBranch{AugBranch::WithCount{4}});
}

TEST(VePassRecord, ValidCountSimulatedByBranch) {
  const Result<VePass> on = VePass::with_valid_count_simulated_by_branch(float_pass(), true);
  ASSERT_TRUE(on.has_value());
  EXPECT_TRUE(on->is_valid_count_simulated_by_branch);
  EXPECT_EQ(on->num_branch_ids, 1u);
  const auto* cmps = std::get_if<BranchCmps>(&on->gen_branch.value);
  ASSERT_NE(cmps, nullptr);
  ASSERT_EQ(cmps->cmps.size(), 1u);
  EXPECT_EQ(f32_to_bits(cmps->cmps[0].boundary()->as_f32()), CANONICAL_NAN_BITS);

  struct Case {
    VePass pass;
    std::string message;
  };
  VePass decls = float_pass();
  decls.gen_branch = GenBranch{BranchCmps{}};
  VePass counted = float_pass();
  counted.aug_branch = AugBranch{AugBranch::WithValid{}};
  VePass integer = float_pass();
  integer.input_element_type = ElementType::Int32{};
  const Case cases[] = {
      {decls, "valid_count_simulated_by_branch can be set to the PassBuilder with GenBranch::WithNone"},
      {counted, "valid_count_simulated_by_branch can be set to the PassBuilder with AugBranch::WithNone"},
      {integer,
       "valid_count_simulated_by_branch: integer input case can't be covered: proper value to fetch does not exist"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VePass::with_valid_count_simulated_by_branch(c.pass, true).error().message(), c.message);
    VePass flagged = c.pass;
    flagged.is_valid_count_simulated_by_branch = true;
    const Result<VePass> off = VePass::with_valid_count_simulated_by_branch(flagged, false);
    ASSERT_TRUE(off.has_value());
    EXPECT_FALSE(off->is_valid_count_simulated_by_branch);
    EXPECT_EQ(off->gen_branch, c.pass.gen_branch);
  }
}

TEST(VePassRecord, BranchConstruction) {
  const VeRhs unfiltered{VeRhs::Cached{}};
  EXPECT_EQ(VePassBranch::make(ValidBranchIds{ValidBranchIds::ValidGroup{GroupId::One}}, unfiltered, std::nullopt)
                .error()
                .message(),
            "cache rhs with group id branch should be given an explicit write_cache_filter");
  const Result<VePassBranch> b =
      VePassBranch::make(ValidBranchIds{ValidBranchIds::ValidGroup{GroupId::One}},
                         VeRhs{VeRhs::Cached{GroupId::One}}, 2.5f);
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(b->operand2, PoValue::f32(2.5f));
  EXPECT_TRUE(VePassBranch::make(always(), unfiltered, std::nullopt).has_value());
}

TEST(VePassRecord, NodeAluQueries) {
  struct Case {
    std::optional<AluId> alu;
    VePassOp op;
    uint8_t number;
    bool alu_15;
    bool special;
  };
  const VePassOp unary{VePassOp::Unary{UnOp::Exp}};
  const Case cases[] = {
      {std::nullopt, unary, 31, false, false},
      {AluId{15}, unary, 15, true, true},
      {AluId{24}, unary, 24, false, true},
      {AluId{30}, unary, 30, false, true},
      {AluId{16}, unary, 16, false, false},
      {AluId{9}, unary, 9, false, false},
      {std::nullopt, VePassOp{VePassOp::Concat{SplitConcatMode::Bypass}}, 31, false, true},
  };
  for (const Case& c : cases) {
    const VePassNode n{c.alu, c.op, {}};
    EXPECT_EQ(n.alu_number(), c.number);
    EXPECT_EQ(n.uses_alu_15(), c.alu_15);
    EXPECT_EQ(n.is_concat_or_special_alu(), c.special);
  }
  const VePassNode bad{AluId{31}, unary, {}};
  EXPECT_THROW((void)bad.alu_number(), Panic);
}

TEST(VePassOpTest, Positions) {
  const VePassOp bin{VePassOp::Binary{BinOp::AddFxp, {0, 1}}};
  EXPECT_EQ(*bin.position(), (std::vector<uint64_t>{0, 1}));
  const VePassOp moved = *bin.with_position({1, 0});
  EXPECT_EQ(*moved.position(), (std::vector<uint64_t>{1, 0}));
  EXPECT_EQ(VePassOp{VePassOp::Unary{UnOp::Exp}}.position().error().message(),
            "failed to get position from pass_op(Unary { op: Exp })");
  EXPECT_EQ(VePassOp{VePassOp::AsFp{}}.with_position({0}).error().message(), "AsFp does not have position");
}

TEST(VePassOpTest, DisplayForms) {
  const std::pair<VePassOp, std::string> cases[] = {
      {VePassOp{VePassOp::Ternary{TernOp::FmaF, {0, 1, 2}}}, "fma, pos:[0, 1, 2]"},
      {VePassOp{VePassOp::Binary{BinOp::AddFxp, {0, 1}}}, "0 +_fxp 1"},
      {VePassOp{VePassOp::Unary{UnOp::Sqrt}}, "sqrt"},
      {VePassOp{VePassOp::WriteCache{}}, "WriteCache"},
      {VePassOp{VePassOp::FxpToFp{8}}, "ToFp(fxp_int:8)"},
      {VePassOp{VePassOp::FpToFxp{-3}}, "ToFxp(fxp_int:-3)"},
      {VePassOp{VePassOp::AsFxp{}}, "AsFxp"},
      {VePassOp{VePassOp::AsFp{}}, "AsFp"},
      {VePassOp{VePassOp::Filter{}}, "Filter"},
      {VePassOp{VePassOp::Filter{false, false, {}, 16, AxisTagLabel("c")}}, "Filter(max_size:16)"},
      {VePassOp{VePassOp::WriteVrf{}}, "WriteVrf"},
      {VePassOp{VePassOp::Split{SplitConcatMode::Bypass}}, "SplitBypass"},
      {VePassOp{VePassOp::Concat{SplitConcatMode::Buffering}}, "ConcatBuffering"},
      {VePassOp{VePassOp::CumulativeSum{64}}, "CumulativeSum (volume: 64)"},
      {VePassOp{VePassOp::LocalReduce{{LocalReduceOp::LocalReduceAddF, LocalReduceOp::LocalReduceMaxF},
                                      {"h", "w"}, true, StoreMode::Blocking}},
       "LReduce(+,max_f) [axes=h w]"},
      {VePassOp{VePassOp::GlobalReduce{GlobalReduceOp::GlobalReduceAddF, 4, std::nullopt}},
       "GReduceAddF [ratio=4] [promotion: false]"},
  };
  for (const auto& [op, text] : cases) EXPECT_EQ(to_string(op), text);
}

TEST(VePassDisplay, BranchesAndIds) {
  EXPECT_EQ(to_string(branch(always())), "[true] ");
  EXPECT_EQ(to_string(branch(ValidBranchIds{ValidBranchIds::ValidBitmap{5}})), "[0b101] ");
  EXPECT_EQ(to_string(branch(ValidBranchIds{ValidBranchIds::ValidBranch{{BranchId{0}, BranchId{2}}}},
                             VeRhs{VeRhs::Const{PoValue::i32(3)}}, PoValue::f32(0.5f))),
            "[0,2] %r=3i,0.5f");
  const CmpMatches m{{CmpMatch::True, CmpMatch::Ignore, CmpMatch::False}};
  EXPECT_EQ(to_string(ValidBranchIds{ValidBranchIds::ValidCmpMatch{true, m}}), "0: T, 1: _, 2: F");
  EXPECT_EQ(to_string(ValidBranchIds{ValidBranchIds::ValidCmpMatch{false, m}}), "not (0: T, 1: _, 2: F)");
  EXPECT_EQ(to_string(ValidBranchIds{ValidBranchIds::ValidGroup{GroupId::One}}), "G1");
  EXPECT_EQ(to_string(VeRhs{VeRhs::Cached{}}), "Cached");
  EXPECT_EQ(to_string(VeRhs{VeRhs::Cached{GroupId::Zero}}), "Cached(G0)");
  EXPECT_EQ(to_string(VeRhs{VeRhs::Load{RhsId{RhsId::Vrf{VrfId{2}}}, std::nullopt}}), "LoadVrf { id: VrfId(2) }");
  EXPECT_EQ(to_string(RhsId{RhsId::Vrf{VrfId{2}}}), "VrfId(2)");
  EXPECT_EQ(to_string(RhsId{RhsId::Vacc{VaccId{1}, RowId{4}}}), "VaccId(1, 4)");
  EXPECT_EQ(to_string(RhsId{RhsId::BrLog{BrLogId{3}}}), "BrLogId3");
  EXPECT_EQ(to_string(RhsId{RhsId::ScalarRegSram{ScalarRegSramId{0}}}), "ScalarSramId(0)");
  EXPECT_EQ(debug_string(RhsId{RhsId::Vacc{VaccId{1}, RowId{4}}}), "Vacc { id: VaccId(1), row_id: RowId(4) }");
}

TEST(VePassDisplay, WholePass) {
  VePass p = float_pass();
  p.rhs_shapes.push_back({RhsId{RhsId::Vrf{VrfId{1}}}, lane_shape()});
  p.nodes.push_back(VePassNode{AluId{6}, VePassOp{VePassOp::Binary{BinOp::AddFxp, {0, 1}}},
                               {branch(always(), VeRhs{VeRhs::Const{PoValue::i32(3)}})}});
  p.nodes.push_back(VePassNode{std::nullopt, VePassOp{VePassOp::Unary{UnOp::Exp}}, {}});
  const std::string shape = fmt::format("{}", lane_shape());
  EXPECT_EQ(to_string(p), "gen_branch: None\n"
                          "aug_branch: WithNone\n"
                          "is_valid_count_simulated_by_branch: false\n"
                          "VrfId(1): " + shape + "\n" +
                          shape + "\n"
                          "FxpAdd: 0 +_fxp 1 [true] %r=3i, \n"
                          "_: exp \n");
  VePass empty = float_pass();
  empty.cache_shape = lane_shape();
  empty.branch_log_shape = lane_shape();
  EXPECT_EQ(to_string(empty), "gen_branch: None\naug_branch: WithNone\nis_valid_count_simulated_by_branch: false\n"
                              "branch_log: " + shape + "\ncache_shape: " + shape + "\n" + shape + "\n");
}

TEST(VePassShape, KeepingRulesAndLeadingGlobalReduce) {
  const MultiShape s = lane_shape();
  const VePassOp keeping[] = {
      VePassOp{VePassOp::Unary{UnOp::Exp}},       VePassOp{VePassOp::Binary{BinOp::AddF, {0, 1}}},
      VePassOp{VePassOp::WriteCache{}},           VePassOp{VePassOp::AsFp{}},
      VePassOp{VePassOp::Filter{}},               VePassOp{VePassOp::CumulativeSum{4}},
      VePassOp{VePassOp::LocalReduce{{LocalReduceOp::LocalReduceAddF}, {"h"}, true, StoreMode::Snoop}},
  };
  for (const VePassOp& op : keeping) EXPECT_EQ(*output_shape(op, s, false), s) << to_string(op);
  EXPECT_THROW((void)output_shape(VePassOp{VePassOp::LocalReduce{
                                      {LocalReduceOp::LocalReduceAddF, LocalReduceOp::LocalReduceMaxF},
                                      {"h"}, true, StoreMode::Blocking}},
                                  s, false),
               Panic);
  VePass p = float_pass();
  EXPECT_EQ(p.shape_after_leading_global_reduce(), s);
  p.nodes.push_back(VePassNode{AluId{21}, VePassOp{VePassOp::GlobalReduce{GlobalReduceOp::GlobalReduceAddF, 4, {}}},
                               {branch(always())}});
  EXPECT_EQ(p.shape_after_leading_global_reduce(), std::nullopt);
}

TEST(VePassSerde, WriteAliasAndRoundTrip) {
  const std::string written = to_json(VePassOp{VePassOp::WriteCache{}});
  EXPECT_EQ(written, R"({"WriteCache":{"cache_alloc_type":"Auto"}})");
  const Result<VePassOp> alias = from_json<VePassOp>(R"({"Write":{"cache_alloc_type":{"Custom":{"base":7}}}})");
  ASSERT_TRUE(alias.has_value()) << alias.error().message();
  EXPECT_EQ(*alias, (VePassOp{VePassOp::WriteCache{RhsAllocType{RhsAllocType::Custom{7}}}}));
  EXPECT_EQ(to_json(*alias), R"({"WriteCache":{"cache_alloc_type":{"Custom":{"base":7}}}})");

  VePass p = float_pass();
  p.rhs_shapes.push_back({RhsId{RhsId::Vacc{VaccId{1}, RowId{2}}}, lane_shape()});
  p.original_shape = std::vector<AxisTagSize>{AxisTagSize::from_label_stride(AxisTagLabel("h"), 1, 5)};
  p.nodes.push_back(VePassNode{AluId{6}, VePassOp{VePassOp::Binary{BinOp::AddFxp, {0, 1}}},
                               {branch(always(), VeRhs{VeRhs::Const{PoValue::i32(3)}})}});
  p.nodes.push_back(VePassNode{AluId{25}, VePassOp{VePassOp::WriteCache{}}, {branch(always())}});
  p.cache_write_back_option = CacheWriteBackOption::WithoutWriteBackSpecTest;
  const std::string json = to_json(p);
  const Result<VePass> back = from_json<VePass>(json);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, p);
  EXPECT_TRUE(json.starts_with(R"({"input_shape":)"));
  EXPECT_NE(json.find(R"("cache_write_back_option":"WithoutWriteBackSpecTest")"), std::string::npos);
  EXPECT_NE(json.find(R"([{"Vacc":{"id":1,"row_id":2}},)"), std::string::npos);
  const auto compact = to_compact(p);
  const Result<VePass> from_compact_form = from_compact<VePass>(compact);
  ASSERT_TRUE(from_compact_form.has_value()) << from_compact_form.error().message();
  EXPECT_EQ(*from_compact_form, p);
}

}  // namespace
}  // namespace korvane::tu
