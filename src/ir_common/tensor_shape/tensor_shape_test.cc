#include "ir_common/tensor_shape/tensor_shape.h"

#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "config/global.h"
#include "ir_common/tensor_shape/shape_parser.h"
#include "serde/cbor.h"
#include "serde/compact.h"
#include "serde/json.h"

namespace korvane {
namespace {

AxisTagSize ax(std::string_view label, uint64_t size, uint64_t stride = 1) {
  return AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), stride), size};
}
AxisTagSizeStride sax(std::string_view label, uint64_t size, int64_t stride) {
  return AxisTagSizeStride{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size, stride};
}
TaggedShape tagged(std::vector<AxisTagSize> axes) { return TaggedShape(std::move(axes)); }
StridedShape strided(std::vector<AxisTagSizeStride> axes, uint64_t offset = 0) {
  StridedShape s;
  s.axes = std::move(axes);
  s.offset = offset;
  return s;
}
BufferShape buffer(std::vector<AxisTagSize> chip, std::vector<AxisTagSize> cluster, std::vector<AxisTagSize> part,
                   std::vector<AxisTagSize> in_slice, std::vector<AxisTagSize> tail, uint64_t alignment) {
  return BufferShape{std::move(chip), std::move(cluster), std::move(part), std::move(in_slice), std::move(tail),
                     alignment};
}
Projection proj(std::vector<AxisTagSizeStride> axes, int64_t base = 0) { return Projection{std::move(axes), base}; }
DramShape dram(std::vector<AxisTagSize> inter, StridedShape intra) { return DramShape{tagged(std::move(inter)), std::move(intra)}; }
SymExpr var(std::string name) { return SymExpr::var(std::move(name)); }
SymExpr cst(int64_t v) { return SymExpr::const_int(v); }

// The Panic text of a call, or "no stop".
std::string stop_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const Panic& p) {
    return p.what();
  }
  return "no stop";
}

// One shape of every kind, in kind order.
std::vector<TensorShape> one_of_each_kind() {
  MultiShape multi;
  multi.shape.insert_or_assign(AxisClass::InSlice, {AxisProj::from_axis(ax("m", 3))});
  DynamicStridedShape dyn_strided;
  dyn_strided.axes = {DynamicAxisTagSizeStride{AxisTag::label_stride("d", 1), var("n"), cst(1)}};
  return {
      TensorShape(UnlabeledShape{{2, 3}}),
      TensorShape(DynamicUnlabeledShape{{var("n"), cst(4)}}),
      TensorShape(buffer({}, {}, {}, {ax("h", 3)}, {ax("w", 5)}, 8)),
      TensorShape(tagged({ax("a", 4)})),
      TensorShape(DynamicTaggedShape{{DynamicAxisTagSize{AxisTag::label_stride("a", 1), var("n")}}}),
      TensorShape(strided({sax("a", 2, 4), sax("b", 3, 1)}, 5)),
      TensorShape(dyn_strided),
      TensorShape(),
      TensorShape(BufferStridedShape{proj({}), proj({}), proj({}), proj({sax("h", 2, 8)}), proj({sax("w", 8, 1)}), 8}),
      TensorShape(multi),
      TensorShape(SplitShape{tagged({ax("s", 2)}), buffer({}, {}, {}, {ax("h", 3)}, {ax("w", 4)}, 4)}),
      TensorShape(dram({}, strided({sax("i", 4, 1)}))),
      TensorShape(SpmShape{tagged({ax("a", 2)}), tagged({ax("b", 4)}), tagged({ax("c", 8)}), tagged({ax("d", 16)})}),
      TensorShape(SplitDramShape{strided({sax("c", 2, 64)}), dram({}, strided({sax("h", 4, 16), sax("w", 16, 1)})),
                                 {{AxisTagLabel("h"), 3}}}),
      TensorShape(SplitUnlabeledShape{{{0, 2}}, UnlabeledShape{{6, 7}}}),
      TensorShape(DynamicSplitUnlabeledShape{{{0, cst(2)}}, DynamicUnlabeledShape{{cst(6), var("n")}}}),
  };
}

TEST(TensorShapeKinds, KindOrderNamesAndQueries) {
  const std::vector<TensorShape> shapes = one_of_each_kind();
  // name, is_sram_layout (or its stop), tail_shape_alignment (or its stop).
  const std::vector<std::tuple<std::string, std::string, std::string>> expected = {
      {"UnlabeledShape", "false", "none"},
      {"DynamicUnlabeledShape", "not implemented: Unimplemented for DynamicShape kind, DynamicUnlabeledShape", "none"},
      {"BufferShape", "true", "8"},
      {"TaggedShape", "false", "none"},
      {"DynamicTaggedShape", "false", "none"},
      {"StridedShape", "false", "none"},
      {"DynamicStridedShape", "not implemented: Unimplemented for DynamicShape kind, DynamicStridedShape", "none"},
      {"WrappedScalarShape", "false", "none"},
      {"BufferStridedShape", "true", "8"},
      {"MultiShape", "true", "8"},
      {"SplitShape", "true", "4"},
      {"DramShape", "false", "not yet implemented"},
      {"SpmShape", "not yet implemented", "not yet implemented"},
      {"SplitDramShape", "false", "none"},
      {"SplitUnlabeledShape", "false", "none"},
      {"DynamicSplitUnlabeledShape", "false", "none"},
  };
  ASSERT_EQ(shapes.size(), expected.size());
  for (size_t i = 0; i < shapes.size(); ++i) {
    const TensorShape& s = shapes[i];
    const auto& [name, sram, alignment] = expected[i];
    EXPECT_EQ(static_cast<size_t>(s.kind()), i);
    EXPECT_EQ(s.kind_name(), name);
    std::string got_sram;
    const std::string sram_stop = stop_text([&] { got_sram = s.is_sram_layout() ? "true" : "false"; });
    EXPECT_EQ(sram_stop == "no stop" ? got_sram : sram_stop, sram) << name;
    std::string got_alignment;
    const std::string alignment_stop = stop_text([&] {
      const auto a = s.tail_shape_alignment();
      got_alignment = a ? fmt::format("{}", *a) : "none";
    });
    EXPECT_EQ(alignment_stop == "no stop" ? got_alignment : alignment_stop, alignment) << name;
  }
}

TEST(TensorShapeKinds, SetsTailShapeAlignment) {
  TensorShape t(tagged({ax("a", 4)}));
  const auto r = t.try_set_tail_shape_alignment(4);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(),
            "Given shape(TaggedShape { inner: GenericTaggedShape { inner: [GenericAxisTagSize { tag: LabelStride { "
            "label: AxisTagLabel { inner: \"a\" }, stride: 1 }, size: 4 }] } }) does not have tail shape "
            "alignment.");
  EXPECT_EQ(t, TensorShape(tagged({ax("a", 4)})));

  for (size_t i : {2, 8, 9, 10}) {
    TensorShape s = one_of_each_kind()[i];
    ASSERT_TRUE(s.try_set_tail_shape_alignment(0).has_value()) << s.kind_name();
    EXPECT_EQ(s.tail_shape_alignment(), std::optional<uint64_t>(0)) << s.kind_name();
  }
  TensorShape d = one_of_each_kind()[11];
  EXPECT_EQ(stop_text([&] { (void)d.try_set_tail_shape_alignment(1); }), "not yet implemented");
}

TEST(TensorShapeSerialisation, RoundTripsEveryKind) {
  for (const TensorShape& s : one_of_each_kind()) {
    const std::string json = to_json(s);
    auto back = from_json<TensorShape>(json);
    ASSERT_TRUE(back.has_value()) << json << ": " << back.error().message();
    EXPECT_EQ(*back, s) << json;
    const std::vector<uint8_t> bytes = to_compact(s);
    auto back2 = from_compact<TensorShape>(bytes);
    ASSERT_TRUE(back2.has_value()) << s.kind_name();
    EXPECT_EQ(*back2, s);
    // The compact form starts with the kind index.
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(bytes[0], static_cast<uint8_t>(s.kind())) << s.kind_name();
    EXPECT_EQ(FxHash{}(s), FxHash{}(*back)) << s.kind_name();
  }
  // Equal labels hash alike whether borrowed or owned.
  EXPECT_EQ(FxHash{}(TensorShape(tagged({AxisTagSize{AxisTag::label_stride("a", 1), 4}}))),
            FxHash{}(TensorShape(tagged({ax("a", 4)}))));
}

TEST(TensorShapeSerialisation, MatchesHandWrittenJson) {
  EXPECT_EQ(to_json(TensorShape()), "\"WrappedScalarShape\"");
  EXPECT_EQ(to_json(TensorShape(UnlabeledShape{{2, 3}})), R"({"UnlabeledShape":{"inner":{"sizes":[2,3]}}})");
  auto back = from_json<TensorShape>(
      R"({"TaggedShape":{"inner":{"inner":[{"tag":{"LabelStride":{"label":{"inner":"a"},"stride":1}},"size":4}]}}})");
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, TensorShape(tagged({ax("a", 4)})));
  auto spm = from_json<TensorShape>(
      R"({"SpmShape":{"inner":{"chip":{"inner":[]},"cluster":{"inner":[]},"pe":{"inner":[]},"in_pe":{"inner":[]}}}})");
  ASSERT_TRUE(spm.has_value()) << spm.error().message();
  EXPECT_EQ(spm->kind(), TensorShapeKind::SpmShape);
  EXPECT_EQ(static_cast<size_t>(spm->kind()), 12u);
  auto wrong_type = from_cbor<TensorShape>(std::vector<uint8_t>{0x01});
  ASSERT_FALSE(wrong_type.has_value());
  EXPECT_EQ(wrong_type.error().message(), "invalid type: integer `1`, expected enum TensorShape");
}

TEST(TensorShapeSerialisation, MatchesHandWrittenCbor) {
  auto text = [](std::string_view t) {
    std::vector<uint8_t> b{static_cast<uint8_t>(0x60 + t.size())};
    b.insert(b.end(), t.begin(), t.end());
    return b;
  };
  // The scalar kind is the bare text "WrappedScalarShape".
  EXPECT_EQ(to_cbor(TensorShape()), text("WrappedScalarShape"));
  auto scalar = from_cbor<TensorShape>(text("WrappedScalarShape"));
  ASSERT_TRUE(scalar.has_value());
  EXPECT_EQ(*scalar, TensorShape());
  // Other kinds: {kind: {"inner": payload}}.
  std::vector<uint8_t> unlabeled = {0xA1};
  for (uint8_t x : text("UnlabeledShape")) unlabeled.push_back(x);
  unlabeled.push_back(0xA1);
  for (uint8_t x : text("inner")) unlabeled.push_back(x);
  unlabeled.push_back(0xA1);
  for (uint8_t x : text("sizes")) unlabeled.push_back(x);
  for (uint8_t x : {0x82, 0x02, 0x03}) unlabeled.push_back(x);
  EXPECT_EQ(to_cbor(TensorShape(UnlabeledShape{{2, 3}})), unlabeled);
  auto unknown = from_cbor<TensorShape>(text("NoShape"));
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().message(),
            "unknown variant `NoShape`, expected one of `UnlabeledShape`, `DynamicUnlabeledShape`, `BufferShape`, "
            "`TaggedShape`, `DynamicTaggedShape`, `StridedShape`, `DynamicStridedShape`, `WrappedScalarShape`, "
            "`BufferStridedShape`, `MultiShape`, `SplitShape`, `DramShape`, `SpmShape`, `SplitDramShape`, "
            "`SplitUnlabeledShape`, `DynamicSplitUnlabeledShape`");
}

TEST(TensorShapeText, PrintsEveryKind) {
  const std::vector<TensorShape> shapes = one_of_each_kind();
  const std::vector<std::pair<size_t, std::string>> expected = {
      {0, "[2, 3]"},
      {1, "Dynamic[n, 4]"},
      {2, "[] | [] | [] | [h_1=3] | [w_1=5](8)"},
      {3, "[a_1=4]"},
      {4, "Dynamic[a_1=n]"},
      {5, "5:[a_1=2:4, b_1=3:1]"},
      {6, "offset: 0, Dynamic[d_1=(size: n, stride: 1)]"},
      {7, "WrappedScalarShape"},
      {9, "[ H: [m_1=3] ] (8)"},
      {10, "[s_1=2] | [] | [] | [] | [h_1=3] | [w_1=4](4)"},
      {11, "[]|[i_1=4:1]"},
      {12, "[a_1=2]|[b_1=4]|[c_1=8]|[d_1=16]"},
      {13, "[c_1=2:64]|[]|[h_1=4:16, w_1=16:1] @ [h=3]"},
      {14, "[0=2] | [6, 7]"},
      {15, "[0=2] | Dynamic[6, n]"},
  };
  for (const auto& [i, text] : expected) EXPECT_EQ(shapes[i].to_string(), text) << shapes[i].kind_name();
  EXPECT_EQ(fmt::format("{}", shapes[3]), "[a_1=4]");
  EXPECT_EQ(TensorShape().debug_string(), "WrappedScalarShape");
  EXPECT_EQ(TensorShape().debug_string(true), "WrappedScalarShape");
  EXPECT_EQ(TensorShape(UnlabeledShape{{2}}).debug_string(), "UnlabeledShape { inner: UnlabeledShape { sizes: [2] } }");
  EXPECT_EQ(TensorShape(UnlabeledShape{{2}}).debug_string(true),
            "UnlabeledShape {\n    inner: UnlabeledShape {\n        sizes: [\n            2,\n        ],\n    },\n}");
}

TEST(TensorShapeText, SplitDramShapeForms) {
  SplitDramShape s{strided({}), dram({}, strided({sax("i", 4, 1)})), {}};
  EXPECT_EQ(split_dram_shape_to_string(s), "[]|[]|[i_1=4:1]");
  s.valid_sizes = {{AxisTagLabel("x"), 2}, {AxisTagLabel("y"), 3}};
  EXPECT_EQ(split_dram_shape_to_string(s), "[]|[]|[i_1=4:1] @ [x=2, y=3]");
}

TEST(TensorShapeText, BufferStridedShapeTable) {
  const BufferStridedShape s{proj({}), proj({}), proj({}), proj({}), proj({sax("w", 8, 1), sax("c", 2, 8)}), 0};
  EXPECT_EQ(buffer_strided_shape_to_string(s),
            "BufferStridedShape\n"
            "                             \n"
            "              +-----+-----+  \n"
            "              | w_1 | c_1 |  \n"
            "              +-----+-----+  \n"
            "              | 8   | 2   |  \n"
            "              +-----+-----+  \n"
            "              | 1   | 8   |  \n"
            "              +-----+-----+  \n"
            "                             ");
  // The record, its formatter and the tensor shape all print the table.
  EXPECT_EQ(s.to_string(), buffer_strided_shape_to_string(s));
  EXPECT_EQ(fmt::format("{}", s), s.to_string());
  EXPECT_EQ(TensorShape(s).to_string(), s.to_string());
}

TEST(TensorShapeText, ProjectionTable) {
  EXPECT_EQ(projection_table_text(proj({sax("a", 2, 4), sax("bb", 16, 1)}, 3)),
            "base: 3\n"
            "+------+----+---+\n"
            "| a_1  | 2  | 4 |\n"
            "+------+----+---+\n"
            "| bb_1 | 16 | 1 |\n"
            "+------+----+---+");
  EXPECT_EQ(projection_table_text(proj({}, -1)), "base: -1\n");
}

TEST(TensorShapeText, SplitDramShapeReadsBack) {
  const std::string text = "[c_1=2:64]|[ch=2]|[h_1=4:16, w_1=16:1] @ [h=3, w=16]";
  {
    Config c = config::global_config();
    c.mutable_fields().num_chips = 2;
    config::ScopedGlobalConfig scope(c);
    auto s = parse_complete(text, parse_split_dram_shape);
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->split, strided({sax("c", 2, 64)}));
    EXPECT_EQ(s->inner.inter_chip_axes, tagged({ax("ch", 2)}));
    EXPECT_EQ(s->inner.intra_chip_axes, strided({sax("h", 4, 16), sax("w", 16, 1)}));
    EXPECT_EQ(s->valid_sizes.size(), 2u);
    EXPECT_EQ(split_dram_shape_to_string(*s), "[c_1=2:64]|[ch_1=2]|[h_1=4:16, w_1=16:1] @ [h=3, w=16]");
    auto again = parse_complete(split_dram_shape_to_string(*s), parse_split_dram_shape);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(*again, *s);

    const std::vector<std::pair<std::string, std::string>> cases = {
        {"[c_1=2:64]|[ch=2]|[h_1=4:16]", "ok"},
        {"1:[c_1=2:64]|[ch=2]|[h_1=4:16]", "Fail: ``"},
        {"[c_1=2:-64]|[ch=2]|[h_1=4:16]", "Fail: ``"},
        {"[c_1=2:64]|[ch=3]|[h_1=4:16] @ [h=3]", "Fail: ``"},
        {"[c_1=2:64]|[ch=2]|[h_1=4:16] @ [ h=3]",
         "failed to parse input(input: [c_1=2:64]|[ch=2]|[h_1=4:16] @ [ h=3], remaining: @ [ h=3])"},
        {"[c_1=2:64]|[ch=2]|[h_1=4:16] @ [h = 18446744073709551615]", "ok"},
        {"[c_1=2:64]|[ch=2]|[h_1=4:16] @ [h=18446744073709551616]",
         "failed to parse input(input: [c_1=2:64]|[ch=2]|[h_1=4:16] @ [h=18446744073709551616], remaining: @ "
         "[h=18446744073709551616])"},
        {"[c_1=2:64]|[ch=2]", "Tag: ``"},
        {"[c_1=2:64] [ch=2]|[h_1=4:16]", "Tag: `[ch=2]|[h_1=4:16]`"},
    };
    for (const auto& [in, want] : cases) {
      auto r = parse_complete(in, parse_split_dram_shape);
      EXPECT_EQ(r ? "ok" : r.error().message(), want) << in;
    }
  }
}

TEST(TensorShapeText, SpmShapeReadsBack) {
  const SpmShape s{tagged({ax("a", 2)}), tagged({ax("b", 4)}), tagged({ax("c", 8)}), tagged({ax("d", 16)})};
  for (const std::string& text : {s.to_string(), std::string("[a=2] | [b=4] |[c=8]|[d=16]")}) {
    auto r = parse_complete(text, parse_spm_shape);
    ASSERT_TRUE(r.has_value()) << text << ": " << r.error().message();
    EXPECT_EQ(*r, s);
  }
  auto short_one = parse_complete("[a=2]|[b=4]|[c=8]", parse_spm_shape);
  ASSERT_FALSE(short_one.has_value());
  EXPECT_EQ(short_one.error().message(), "Tag: ``");
}

// --- Counts ---

struct CountCase {
  TensorShape shape;
  std::string volume;
  std::string logical;
  std::string intra;
};

std::string count_text(const std::function<uint64_t()>& f) {
  uint64_t v = 0;
  const std::string stop = stop_text([&] { v = f(); });
  return stop == "no stop" ? fmt::format("{}", v) : stop;
}

TEST(TensorShapeCounts, VolumesPerKind) {
  DynamicStridedShape dyn;
  dyn.axes = {DynamicAxisTagSizeStride{AxisTag::label_stride("a", 1), cst(2), cst(4)}};
  dyn.offset = 1;
  const std::vector<CountCase> cases = {
      {TensorShape(UnlabeledShape{{2, 3}}), "6", "6", "6"},
      {TensorShape(UnlabeledShape{{}}), "1", "1", "1"},
      {TensorShape(buffer({ax("c", 3)}, {}, {}, {}, {}, 0)), "4", "3", "1"},
      {TensorShape(buffer({ax("c", 0)}, {}, {}, {}, {}, 0)), "1", "0", "1"},
      {TensorShape(buffer({}, {}, {}, {}, {ax("a", 3), ax("b", 5)}, 8)), "16", "15", "16"},
      {TensorShape(buffer({}, {}, {}, {}, {ax("a", 3), ax("b", 5)}, 0)), "15", "15", "15"},
      {TensorShape(buffer({ax("c", 2)}, {ax("k", 3)}, {ax("p", 5)}, {ax("h", 3)}, {ax("w", 3)}, 4)), "768", "270",
       "384"},
      {TensorShape(strided({sax("a", 2, 4), sax("b", 3, 1)}, 5)), "12", "6", "12"},
      {TensorShape(strided({sax("a", 0, 4), sax("b", 3, 1)}, 5)), "0", "0", "0"},
      {TensorShape(strided({}, 7)), "8", "1", "8"},
      {TensorShape(), "1", "1", "not yet implemented: WrappedScalarShape"},
      {TensorShape(dram({ax("x", 2)}, strided({sax("i", 0, 1)}))), "0", "0", "0"},
      {TensorShape(dram({ax("x", 2)}, strided({sax("i", 4, 2)}, 1))), "16", "8", "8"},
      {TensorShape(SpmShape{tagged({ax("a", 2)}), tagged({ax("b", 4)}), tagged({}), tagged({ax("d", 3)})}), "24", "24",
       "12"},
      {TensorShape(SpmShape{tagged({}), tagged({ax("b", 4)}), tagged({}), tagged({})}), "4", "4", "4"},
      {TensorShape(SplitShape{tagged({ax("s", 3)}), buffer({}, {}, {ax("p", 3)}, {ax("h", 2)}, {ax("w", 3)}, 4)}), "96",
       "54", "not yet implemented: SplitShape { inner: SplitShape { split: GenericTaggedShape { inner: [GenericAxisTagSize { tag: LabelStride { label: AxisTagLabel { inner: \"s\" }, stride: 1 }, size: 3 }] }, inner: BufferShape { chip_shape: [], cluster_shape: [], partitioning_shape: [GenericAxisTagSize { tag: LabelStride { label: AxisTagLabel { inner: \"p\" }, stride: 1 }, size: 3 }], in_slice_shape: [GenericAxisTagSize { tag: LabelStride { label: AxisTagLabel { inner: \"h\" }, stride: 1 }, size: 2 }], tail_shape: [GenericAxisTagSize { tag: LabelStride { label: AxisTagLabel { inner: \"w\" }, stride: 1 }, size: 3 }], tail_shape_alignment: 4 } } }"},
      {TensorShape(SplitDramShape{strided({sax("c", 2, 64)}), dram({ax("x", 1)}, strided({sax("h", 4, 16)})), {}}),
       "113", "8", "113"},
      {TensorShape(SplitUnlabeledShape{{{0, 2}}, UnlabeledShape{{6, 7}}}), "84", "84",
       "not yet implemented: SplitUnlabeledShape { inner: SplitUnlabeledShape { split: [(0, 2)], inner: UnlabeledShape { sizes: [6, 7] } } }"},
      {TensorShape(DynamicUnlabeledShape{{cst(2), cst(5)}}), "10", "10",
       "not yet implemented: DynamicUnlabeledShape { inner: DynamicUnlabeledShape { sizes: [ConstInt(2), ConstInt(5)] } }"},
      {TensorShape(DynamicUnlabeledShape{{var("n")}}), "called `Result::unwrap()` on an `Err` value: SymExpr is not a constant integer",
       "called `Result::unwrap()` on an `Err` value: SymExpr is not a constant integer",
       "not yet implemented: DynamicUnlabeledShape { inner: DynamicUnlabeledShape { sizes: [Var(\"n\")] } }"},
      {TensorShape(dyn), "6", "not implemented: Unimplemented for DynamicShape kind, DynamicStridedShape",
       "not yet implemented: DynamicStridedShape { inner: DynamicStridedShape { axes: [DynamicAxisTagSizeStride { tag: LabelStride { label: AxisTagLabel { inner: \"a\" }, stride: 1 }, size: ConstInt(2), stride: ConstInt(4) }], offset: 1 } }"},
      {TensorShape(DynamicSplitUnlabeledShape{{{0, cst(2)}}, DynamicUnlabeledShape{{cst(6), cst(7)}}}), "84", "84",
       "not yet implemented: DynamicSplitUnlabeledShape { inner: DynamicSplitUnlabeledShape { split: [(0, ConstInt(2))], inner: DynamicUnlabeledShape { sizes: [ConstInt(6), ConstInt(7)] } } }"},
  };
  for (const CountCase& c : cases) {
    EXPECT_EQ(count_text([&] { return c.shape.volume(); }), c.volume) << c.shape.debug_string();
    EXPECT_EQ(count_text([&] { return c.shape.logical_volume(); }), c.logical) << c.shape.debug_string();
    EXPECT_EQ(count_text([&] { return c.shape.intra_chip_volume(); }), c.intra) << c.shape.debug_string();
  }
  EXPECT_EQ(stop_text([] {
              (void)TensorShape(SplitDramShape{strided({sax("c", 2, -1)}), dram({}, strided({})), {}}).volume();
            }),
            "Negative strides are not supported.");
  DynamicStridedShape open;
  open.axes = {DynamicAxisTagSizeStride{AxisTag::label_stride("a", 1), var("n"), cst(1)}};
  EXPECT_EQ(stop_text([&] { (void)TensorShape(open).volume(); }),
            "DynamicStridedShape::volume() is called with non-static axes");
}

TEST(TensorShapeCounts, MultiShapeCounts) {
  MultiShape m;
  m.shape.insert_or_assign(AxisClass::Chip, {AxisProj::from_axis(ax("c", 2))});
  m.shape.insert_or_assign(AxisClass::InSlice, {AxisProj::from_axis(ax("h", 3)), AxisProj::from_axis(ax("w", 4))});
  const TensorShape s(m);
  EXPECT_EQ(s.volume(), 24u);
  EXPECT_EQ(s.logical_volume(), 24u);
  EXPECT_EQ(s.intra_chip_volume(), 12u);
  EXPECT_EQ(TensorShape(MultiShape{}).volume(), 1u);
}

TEST(TensorShapeCounts, SymbolicCounts) {
  DynamicStridedShape zero;
  zero.axes = {DynamicAxisTagSizeStride{AxisTag::label_stride("a", 1), cst(0), var("s")},
               DynamicAxisTagSizeStride{AxisTag::label_stride("b", 1), var("n"), cst(1)}};
  EXPECT_EQ(TensorShape(zero).symbolic_volume(), cst(0));
  DynamicStridedShape one;
  one.axes = {DynamicAxisTagSizeStride{AxisTag::label_stride("a", 1), cst(3), cst(2)}};
  one.offset = 4;
  EXPECT_EQ(TensorShape(one).symbolic_volume(), cst(9));
  EXPECT_EQ(TensorShape(one).symbolic_logical_volume(), cst(9));
  EXPECT_EQ(TensorShape(one).symbolic_element_count(), cst(3));
  const TensorShape dyn(DynamicUnlabeledShape{{var("a"), cst(1)}});
  EXPECT_EQ(dyn.symbolic_volume(), var("a"));
  EXPECT_EQ(TensorShape(strided({sax("a", 2, 4)}, 3)).symbolic_volume(), cst(8));
  EXPECT_EQ(TensorShape(strided({sax("a", 2, 4)}, 3)).symbolic_element_count(), cst(2));
  EXPECT_EQ(stop_text([] { (void)TensorShape(UnlabeledShape{{uint64_t{1} << 63}}).symbolic_volume(); }),
            "called `Result::unwrap()` on an `Err` value: out of range integral type conversion attempted");
}

// --- Conversions ---

TEST(TensorShapeConvert, TaggedAndBufferForms) {
  auto t = TensorShape(UnlabeledShape{{4, 5}}).to_tagged_shape();
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(*t, (std::vector<AxisTagSize>{ax("0", 4), ax("1", 5)}));
  auto su = TensorShape(SplitUnlabeledShape{{{0, 2}}, UnlabeledShape{{6, 7}}}).to_tagged_shape();
  ASSERT_TRUE(su.has_value());
  EXPECT_EQ(*su, (std::vector<AxisTagSize>{ax("0", 12), ax("1", 7)}));
  const TensorShape tagged_shape(tagged({ax("a", 4)}));
  auto b = tagged_shape.to_buffer_shape();
  ASSERT_FALSE(b.has_value());
  EXPECT_EQ(b.error().message(), tagged_shape.debug_string() + " is not convertible to BufferShape");
  auto split = TensorShape(SplitShape{tagged({ax("s", 2)}), buffer({}, {}, {}, {}, {}, 0)}).to_buffer_shape();
  ASSERT_FALSE(split.has_value());
  EXPECT_EQ(split.error().message(), "split should be empty ([s_1=2])");
  auto dram_tagged = TensorShape(dram({}, strided({}))).to_tagged_shape();
  ASSERT_FALSE(dram_tagged.has_value());
  EXPECT_EQ(dram_tagged.error().message(), "tensor shape([]|[]) can not be converted into tagged shape.");
  auto dyn = TensorShape(DynamicUnlabeledShape{{var("n")}}).to_dynamic_tagged_shape();
  ASSERT_TRUE(dyn.has_value());
  EXPECT_EQ(*dyn, (std::vector<DynamicAxisTagSize>{DynamicAxisTagSize{AxisTag::label_stride("0", 1), var("n")}}));
}

TEST(TensorShapeConvert, MultiShapeForms) {
  EXPECT_EQ(TensorShape(dram({}, strided({}))).to_multi_shape(), std::nullopt);
  auto from_tagged = TensorShape(tagged({ax("a", 2), ax("b", 3)})).to_multi_shape();
  ASSERT_TRUE(from_tagged.has_value());
  EXPECT_EQ(from_tagged->classes(), std::vector<AxisClass>{AxisClass::InSlice});
  EXPECT_EQ(TensorShape(*from_tagged).volume(), 6u);
  EXPECT_EQ(from_tagged->tail_alignment, 1u);
  auto from_unlabeled = TensorShape(UnlabeledShape{{4, 5}}).to_multi_shape();
  ASSERT_TRUE(from_unlabeled.has_value());
  EXPECT_EQ(TensorShape(*from_unlabeled).to_padded_sizes(), (std::vector<uint64_t>{4, 5}));
  auto from_strided = TensorShape(strided({sax("a", 2, 4), sax("b", 3, 1)}, 5)).to_multi_shape();
  ASSERT_TRUE(from_strided.has_value());
  EXPECT_EQ(from_strided->calculation_buffer_config, CalcBufferConfig::TileAsStrideZero);
  EXPECT_EQ(from_strided->classes(), std::vector<AxisClass>{AxisClass::InSlice});
  auto from_buffer = TensorShape(buffer({ax("c", 2)}, {}, {ax("p", 4)}, {ax("h", 2)}, {ax("a", 3), ax("b", 5)}, 8))
                         .to_multi_shape();
  ASSERT_TRUE(from_buffer.has_value());
  EXPECT_EQ(from_buffer->classes(), (std::vector<AxisClass>{AxisClass::Partitioning, AxisClass::InSlice}));
  EXPECT_EQ(from_buffer->class_volume(AxisClass::InSlice), 32u);
  EXPECT_EQ(from_buffer->tail_alignment, 8u);
  const TensorShape m(*from_buffer);
  EXPECT_EQ(m.to_multi_shape(), std::optional<MultiShape>(*from_buffer));
}

TEST(TensorShapeConvert, SplitDramForm) {
  const TensorShape t(tagged({ax("a", 2), ax("b", 3)}));
  auto one = t.to_split_dram_shape();
  ASSERT_TRUE(one.has_value()) << one.error().message();
  EXPECT_EQ(one->inner.intra_chip_axes.to_string(), "[a_1=2:3, b_1=3:1]");
  EXPECT_TRUE(one->split.axes.empty());
  Config c = config::global_config();
  c.mutable_fields().num_chips = 2;
  config::ScopedGlobalConfig scope(c);
  auto two = t.to_split_dram_shape();
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(), "tensor shape([a_1=2, b_1=3]) can not be converted into split dram shape.");
  EXPECT_TRUE(TensorShape(dram({ax("c", 2)}, strided({}))).to_split_dram_shape().has_value());
}

TEST(TensorShapeConvert, StaticSplitAndUnify) {
  auto s = TensorShape(UnlabeledShape{{2}}).to_static_shape();
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().message(), "already static shape");
  auto d = TensorShape(DynamicUnlabeledShape{{cst(3), var("n")}}).to_static_shape();
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().message(), "SymExpr is not a constant integer: n");
  auto ok = TensorShape(DynamicTaggedShape{{DynamicAxisTagSize{AxisTag::label_stride("a", 1), cst(3)}}}).to_static_shape();
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(*ok, TensorShape(tagged({ax("a", 3)})));

  const TensorShape t(tagged({ax("a", 4)}));
  EXPECT_EQ(t.split_inner_shape(), t);
  EXPECT_TRUE(t.split_axes().empty());
  const TensorShape su(SplitUnlabeledShape{{{1, 2}}, UnlabeledShape{{6, 7}}});
  EXPECT_EQ(su.split_inner_shape(), TensorShape(UnlabeledShape{{6, 7}}));
  EXPECT_EQ(su.split_axes(), (std::vector<AxisTagSize>{ax("1", 2, 7)}));
  const TensorShape sd(SplitDramShape{strided({sax("c", 2, 64)}), dram({}, strided({})), {}});
  EXPECT_EQ(sd.split_axes(), (std::vector<AxisTagSize>{ax("c", 2)}));
  EXPECT_EQ(sd.split_inner_shape(), TensorShape(dram({}, strided({}))));

  TensorShape b(buffer({}, {}, {}, {ax("h", 2)}, {ax("a", 3), ax("b", 5)}, 16));
  ASSERT_TRUE(b.unify().has_value());
  EXPECT_EQ(b, TensorShape(buffer({}, {}, {}, {ax("h", 2)}, {ax("UNIFIED", 16)}, 16)));
  TensorShape u(UnlabeledShape{{2}});
  auto bad = u.unify();
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Shape: UnlabeledShape { inner: UnlabeledShape { sizes: [2] } }");
}

// --- Sizes and positions ---

struct SizesCase {
  TensorShape shape;
  std::vector<uint64_t> sizes;
  std::vector<uint64_t> padded;
  std::vector<uint64_t> strides;
  uint64_t ndim;
};

TEST(TensorShapeSizes, SizeListsPerKind) {
  const std::vector<SizesCase> cases = {
      {TensorShape(UnlabeledShape{{2, 3, 4}}), {2, 3, 4}, {2, 3, 4}, {12, 4, 1}, 3},
      {TensorShape(buffer({}, {}, {}, {}, {ax("t", 3)}, 4)), {3}, {4}, {1}, 1},
      {TensorShape(buffer({ax("c", 2)}, {}, {ax("p", 4)}, {ax("h", 3)}, {ax("a", 5), ax("b", 6)}, 8)),
       {2, 4, 3, 5, 6},
       {2, 4, 3, 5, 8},
       {},
       5},
      {TensorShape(buffer({ax("c", 2)}, {}, {ax("p", 4)}, {ax("h", 3)}, {}, 8)), {2, 4, 3}, {2, 4, 8}, {}, 3},
      {TensorShape(tagged({ax("a", 5), ax("b", 1), ax("c", 7)})), {5, 1, 7}, {5, 1, 7}, {7, 7, 1}, 3},
      {TensorShape(), {}, {}, {}, 0},
      {TensorShape(dram({ax("x", 2)}, strided({sax("i", 4, 1)}))), {2, 4}, {2, 4}, {4, 1}, 2},
      {TensorShape(SplitDramShape{strided({sax("c", 2, 64)}), dram({ax("x", 1)}, strided({sax("h", 4, 16)})), {}}),
       {1, 2, 4},
       {1, 2, 4},
       {8, 4, 1},
       3},
      {TensorShape(SplitUnlabeledShape{{{0, 2}}, UnlabeledShape{{6, 7}}}), {2, 6, 7}, {2, 6, 7}, {42, 7, 1}, 3},
      {TensorShape(SplitShape{tagged({ax("s", 3)}), buffer({}, {}, {}, {ax("h", 2)}, {ax("w", 3)}, 4)}),
       {3, 2, 4},
       {3, 2, 4},
       {8, 4, 1},
       3},
      {TensorShape(DynamicUnlabeledShape{{cst(2), cst(5)}}), {2, 5}, {2, 5}, {5, 1}, 2},
  };
  for (const SizesCase& c : cases) {
    EXPECT_EQ(c.shape.to_sizes(), c.sizes) << c.shape.debug_string();
    EXPECT_EQ(c.shape.to_padded_sizes(), c.padded) << c.shape.debug_string();
    if (c.shape.kind() != TensorShapeKind::BufferShape) {
      EXPECT_EQ(c.shape.to_strides(), c.strides) << c.shape.debug_string();
    }
    EXPECT_EQ(c.shape.ndim(), c.ndim) << c.shape.debug_string();
  }
}

TEST(TensorShapeSizes, EmptinessSymbolicListsAndStops) {
  EXPECT_TRUE(TensorShape(UnlabeledShape{{4, 0, 3}}).is_empty());
  EXPECT_FALSE(TensorShape(UnlabeledShape{{4, 1, 3}}).is_empty());
  EXPECT_FALSE(TensorShape(UnlabeledShape{{}}).is_empty());
  EXPECT_FALSE(TensorShape(DynamicUnlabeledShape{{var("a"), var("b")}}).is_empty());
  EXPECT_TRUE(TensorShape().to_symbolic_sizes().empty());
  EXPECT_TRUE(TensorShape().to_symbolic_padded_sizes().empty());
  const TensorShape tail(buffer({}, {}, {}, {}, {ax("t", 3)}, 4));
  EXPECT_EQ(tail.to_symbolic_sizes(), std::vector<SymExpr>{cst(3)});
  EXPECT_EQ(tail.to_symbolic_padded_sizes(), std::vector<SymExpr>{cst(4)});
  EXPECT_EQ(TensorShape(DynamicTaggedShape{{DynamicAxisTagSize{AxisTag::label_stride("a", 1), var("n")}}})
                .to_symbolic_padded_sizes(),
            std::vector<SymExpr>{var("n")});

  const TensorShape abc(DynamicUnlabeledShape{{var("a"), var("b"), var("c")}});
  const std::vector<SymExpr> strides = abc.to_symbolic_strides();
  ASSERT_EQ(strides.size(), 3u);
  EXPECT_EQ(strides[0], SymExpr::mul(var("b"), var("c")));
  EXPECT_EQ(strides[1], var("c"));
  EXPECT_EQ(strides[2], cst(1));

  EXPECT_EQ(stop_text([] { (void)TensorShape(strided({sax("a", 2, -1)})).to_strides(); }),
            "Only supports stride >= 0, but got -1");
  EXPECT_EQ(stop_text([] {
              (void)TensorShape(BufferStridedShape{proj({}), proj({}), proj({}), proj({}), proj({}), 0}).to_padded_sizes();
            }),
            "not implemented");
  DynamicStridedShape dyn;
  EXPECT_EQ(stop_text([&] { (void)TensorShape(dyn).to_sizes(); }),
            "not implemented: Unimplemented for DynamicShape kind, DynamicStridedShape");

  const TensorShape b(buffer({ax("c", 2), ax("d", 2)}, {ax("k", 1)}, {}, {}, {}, 0));
  EXPECT_EQ(b.cluster_outermost_index(), 2u);
  EXPECT_EQ(b.partitioning_outermost_index(), 3u);
  EXPECT_EQ(b.partitioning_ndim(), 0u);
  EXPECT_EQ(stop_text([] { (void)TensorShape(UnlabeledShape{{2}}).cluster_outermost_index(); }),
            "not implemented: [2] does not support cluster_outermost_index");
  EXPECT_EQ(stop_text([] { (void)TensorShape(tagged({})).partitioning_outermost_index(); }),
            "not implemented: [] does not support partitioning_outermost_index");
  EXPECT_EQ(stop_text([] { (void)TensorShape(UnlabeledShape{{2}}).partitioning_ndim(); }), "not implemented");
}

TEST(TensorShapeSizes, ByteSizes) {
  const TensorShape five(UnlabeledShape{{5}});
  const std::vector<std::tuple<ElementType, uint64_t, uint64_t>> cases = {
      {ElementType::Int4{}, 3, 3},       {ElementType::RawInt4{}, 3, 3}, {ElementType::Float4e2m1{}, 3, 3},
      {ElementType::Float32{}, 20, 20},  {ElementType::Bfloat16{}, 10, 10},
  };
  for (const auto& [et, bytes, calc] : cases) {
    EXPECT_EQ(five.size_in_bytes(et), bytes) << to_string(et);
    EXPECT_EQ(five.calculation_size_in_bytes(et), calc) << to_string(et);
  }
  EXPECT_EQ(five.calculation_size_in_bytes(ElementType::RawInt9{}), 10u);
  EXPECT_EQ(five.calculation_size_in_bytes(ElementType::RawInt5{}), 5u);
}

TEST(TensorShapeIndex, SizesByPosition) {
  MultiShape packed;
  packed.shape.insert_or_assign(AxisClass::InSlice,
                                {AxisProj::pack({AxisProj::from_axis(ax("a", 2)), AxisProj::from_axis(ax("b", 3))})});
  const std::vector<std::tuple<TensorShape, uint8_t, std::string>> cases = {
      {TensorShape(buffer({ax("c", 2)}, {}, {ax("p", 4)}, {ax("h", 8)}, {}, 0)), 2, "8"},
      {TensorShape(buffer({ax("c", 2)}, {}, {ax("p", 4)}, {ax("h", 8)}, {}, 0)), 3,
       "called `Option::unwrap()` on a `None` value"},
      {TensorShape(SplitShape{tagged({ax("s", 3)}), buffer({}, {}, {}, {ax("h", 5)}, {}, 0)}), 1, "5"},
      {TensorShape(SplitShape{tagged({ax("s", 3)}), buffer({}, {}, {}, {ax("h", 5)}, {}, 0)}), 0, "3"},
      {TensorShape(), 0, "WrappedScalarShape does not support index"},
      {TensorShape(tagged({ax("a", 1), ax("b", 2), ax("c", 3)})), 3,
       "index out of bounds: the len is 3 but the index is 3"},
      {TensorShape(UnlabeledShape{{4, 5}}), 1, "5"},
      {TensorShape(UnlabeledShape{{4, 5}}), 2, "called `Option::unwrap()` on a `None` value"},
      {TensorShape(DynamicUnlabeledShape{{cst(1)}}), 0,
       "not implemented: Unimplemented for Shape kind, DynamicUnlabeledShape"},
      {TensorShape(dram({ax("x", 2)}, strided({sax("i", 4, 1)}))), 1, "4"},
      {TensorShape(SpmShape{tagged({}), tagged({ax("b", 4)}), tagged({}), tagged({ax("d", 3)})}), 1, "3"},
      {TensorShape(BufferStridedShape{proj({}), proj({}), proj({}), proj({sax("h", 2, 8)}), proj({sax("w", 8, 1)}), 8}),
       1, "8"},
      {TensorShape(packed), 1, "3"},
      {TensorShape(packed), 2, "index out of bounds: the len is 2 but the index is 2"},
  };
  for (const auto& [shape, i, want] : cases) {
    std::string got;
    const std::string stop = stop_text([&] { got = fmt::format("{}", shape[i]); });
    EXPECT_EQ(stop == "no stop" ? got : stop, want) << shape.debug_string() << " [" << int(i) << "]";
  }
  EXPECT_EQ(TensorShape(packed).ndim(), 1u);

  TensorShape t(tagged({ax("a", 1), ax("b", 2)}));
  t.index_mut(1) = 9;
  EXPECT_EQ(t, TensorShape(tagged({ax("a", 1), ax("b", 9)})));
  TensorShape m(packed);
  EXPECT_EQ(stop_text([&] { m.index_mut(0); }), "MultiShape does not support index_mut");
  TensorShape w;
  EXPECT_EQ(stop_text([&] { w.index_mut(0); }), "WrappedScalarShape does not support index_mut");
  TensorShape d(DynamicTaggedShape{});
  EXPECT_EQ(stop_text([&] { d.index_mut(0); }), "not implemented: Unimplemented for shape kind DynamicTaggedShape");
}

// --- Strided layouts ---

TEST(TensorShapeLayout, StridedLayouts) {
  const std::vector<std::pair<TensorShape, StridedLayout>> cases = {
      {TensorShape(UnlabeledShape{{2, 3, 4}}), {{2, 3, 4}, {12, 4, 1}, 0}},
      {TensorShape(tagged({ax("a", 5), ax("b", 1), ax("c", 7)})), {{5, 1, 7}, {7, 7, 1}, 0}},
      {TensorShape(), {{}, {}, 0}},
      {TensorShape(strided({sax("a", 2, 8), sax("b", 4, 1)}, 10)), {{2, 4}, {8, 1}, 10}},
      {TensorShape(dram({ax("x", 2), ax("y", 3)}, strided({sax("i", 4, 1)}))), {{2, 3, 4}, {12, 4, 1}, 0}},
      {TensorShape(dram({ax("x", 2), ax("y", 3)}, strided({sax("i", 4, 1)}, 2))), {{2, 3, 4}, {18, 6, 1}, 2}},
      {TensorShape(dram({ax("x", 2)}, strided({sax("i", 0, 1)}))), {{2, 0}, {0, 1}, 0}},
      {TensorShape(dram({ax("x", 2)}, strided({}, 3))), {{2}, {4}, 3}},
      {TensorShape(BufferStridedShape{proj({}), proj({}), proj({}), proj({sax("h", 2, 8)}, 3), proj({sax("w", 8, 1)}), 8}),
       {{2, 8}, {8, 1}, 3}},
      {TensorShape(SpmShape{tagged({}), tagged({ax("b", 4)}), tagged({}), tagged({ax("d", 3)})}), {{4, 3}, {3, 1}, 0}},
      {TensorShape(SplitShape{tagged({ax("s", 2)}), buffer({}, {}, {}, {ax("h", 3)}, {ax("w", 3)}, 4)}),
       {{2, 3, 3}, {12, 4, 1}, 0}},
      {TensorShape(SplitUnlabeledShape{{{0, 2}}, UnlabeledShape{{6, 7}}}), {{2, 6, 7}, {42, 7, 1}, 0}},
  };
  for (const auto& [shape, layout] : cases)
    EXPECT_EQ(shape.to_strided_shape(), layout) << shape.debug_string();

  auto aligned = TensorShape(buffer({}, {}, {}, {ax("h", 3)}, {ax("w", 5)}, 8)).to_aligned_strided_shape();
  ASSERT_TRUE(aligned.has_value());
  EXPECT_EQ(*aligned, (StridedLayout{{3, 8}, {}, 0}));
  auto refused = TensorShape(strided({})).to_aligned_strided_shape();
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(),
            "StridedShape does not support alinged stride shape for now. Consider to support this.");
  DynamicStridedShape dyn;
  dyn.axes = {DynamicAxisTagSizeStride{AxisTag::label_stride("a", 1), cst(2), cst(1)}};
  EXPECT_EQ(stop_text([&] { (void)TensorShape(dyn).to_strided_shape(); }),
            "not implemented: Unimplemented for DynamicShape kind, DynamicStridedShape");
}

TEST(TensorShapeLayout, DramEditsAndTagLookups) {
  DramShape d = dram({ax("a", 1), ax("b", 4), ax("c", 0)}, strided({sax("i", 2, 1), sax("j", 1, 1)}, 5));
  remove_trivial_dram_axes(d);
  EXPECT_EQ(d, dram({ax("b", 4)}, strided({sax("i", 2, 1)}, 5)));

  const BufferShape b = buffer({}, {}, {ax("p", 2)}, {ax("h", 3), ax("x", 4)}, {ax("h", 3)}, 0);
  EXPECT_EQ(kind_axis_position(b, AxisTag::label_stride("h", 1)), std::optional<uint64_t>(1));
  EXPECT_EQ(kind_axis_position(b, AxisTag::label_stride("h", 2)), std::nullopt);
  const SplitShape s{tagged({ax("s", 2)}), b};
  EXPECT_EQ(kind_axis_position(s, AxisTag::label_stride("x", 1)), std::optional<uint64_t>(3));
  const SplitDramShape sd{strided({sax("c", 2, 64)}), dram({ax("k", 1)}, strided({sax("h", 4, 16)})), {}};
  EXPECT_EQ(kind_axis_position(sd, AxisTag::label_stride("h", 1)), std::optional<uint64_t>(2));

  const BufferStridedShape bs{proj({}), proj({sax("k", 2, 16)}), proj({}), proj({}), proj({sax("w", 8, 1)}), 0};
  EXPECT_EQ(buffer_strided_axis(bs, 1).size, 8u);
  EXPECT_EQ(stop_text([&] { (void)buffer_strided_axis(bs, 2); }),
            "index out of bounds: the len is 2 but the index is 2");
}

}  // namespace
}  // namespace korvane
