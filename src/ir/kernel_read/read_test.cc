#include "ir/kernel_read/read.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/panic_text.h"
#include "ir/kernel_read/read_testing.h"
#include "ir_common/tensor_shape/tensor_shape.h"

namespace korvane::ir {
namespace {

using testkit::ax;
using testkit::make_read;
using testkit::tag;

ElementType int8_quantized() { return ElementType::int8_from_scale(3, 0.5).value(); }

TEST(ReadRecord, OutputElementType) {
  struct Case {
    std::string name;
    ElementType input;
    TableLookUp lookup;
    bool transmute;
    ElementType lookup_out;
    ElementType out;
  };
  const std::vector<Case> cases = {
      {"f16", ElementType::Float16{}, TableLookUp::none(), false, ElementType::Float16{},
       ElementType::Float32{}},
      {"f16 transmuted", ElementType::Float16{}, TableLookUp::none(), true, ElementType::Float16{},
       ElementType::RawInt32{}},
      {"quantized i8", int8_quantized(), TableLookUp::none(), false, int8_quantized(),
       ElementType::RawInt32{}},
      {"i32 transmuted", ElementType::RawInt32{}, TableLookUp::none(), true,
       ElementType::RawInt32{}, ElementType::Float32{}},
      {"bf16 lookup", ElementType::RawInt32{}, TableLookUp::table(ElementType::Bfloat16{}), false,
       ElementType::Bfloat16{}, ElementType::Float32{}},
      {"index", ElementType::Index{}, TableLookUp::none(), false, ElementType::Index{},
       ElementType::RawInt32{}},
      {"f64", ElementType::Float64{}, TableLookUp::none(), false, ElementType::Float64{},
       ElementType::Float32{}},
  };
  for (const auto& c : cases) {
    Read r = make_read({ax("a", 4)}, c.input);
    r.table_lookup = c.lookup;
    r.has_transmutation = c.transmute;
    EXPECT_EQ(r.table_lookup_output_element_type(), c.lookup_out) << c.name;
    EXPECT_EQ(r.output_element_type(), c.out) << c.name;
  }
}

TEST(ReadRecord, FrameAndWindowTags) {
  EXPECT_EQ(frame_tag(tag("k", 3)), tag("k/f", 3));
  EXPECT_EQ(window_tag(tag("k", 3)), tag("k/w", 3));
  const AxisTag sym = AxisTag::label_symbolic_stride(AxisTagLabel("n"), SymExpr::var("s"));
  EXPECT_EQ(frame_tag(sym), AxisTag::label_symbolic_stride(AxisTagLabel("n/f"), SymExpr::var("s")));
  for (const AxisTag& t : {AxisTag::none(), AxisTag::broadcast(), AxisTag::dummy()}) {
    EXPECT_FALSE(frame_tag(t).has_value());
    EXPECT_FALSE(window_tag(t).has_value());
  }
}

TEST(ReadVerify, Rules) {
  struct Case {
    std::string name;
    std::function<void(Read&)> edit;
    std::string error;  // empty: passes
  };
  const PadValue zero{PadValue::Zero{}};
  const std::vector<Case> cases = {
      {"plain", [](Read&) {}, ""},
      {"duplicate tags", [](Read& r) { r.input.shape.inner.push_back(ax("a", 2)); },
       "all axis tags should be unique"},
      {"mod skewed tag",
       [](Read& r) { r.input.shape.inner[1].tag = AxisTag::mod_skewed(AxisTagLabel("m"), 1, ax("z", 2)); },
       "axis_tag should be label_stride"},
      {"dummy tag", [](Read& r) { r.input.shape.inner[0].tag = AxisTag::dummy(); },
       "axis_tag should be label_stride"},
      {"padding unknown axis", [&](Read& r) { r.paddings.push_back({tag("x"), 1, 1, zero}); },
       "axis should be contained in the given shape"},
      {"padding empty shape",
       [&](Read& r) {
         r.input.shape.inner.clear();
         r.paddings.push_back({tag("a"), 1, 1, zero});
       },
       "axis should be contained in the given shape"},
      {"slide of window axis",
       [](Read& r) {
         r.slides.push_back({tag("a"), 3});
         r.slides.push_back({tag("a/w"), 2});
       },
       ""},
      {"second slide of same axis",
       [](Read& r) {
         r.slides.push_back({tag("a"), 3});
         r.slides.push_back({tag("a"), 2});
       },
       "axis(a_1) should be contained in the given shape"},
      {"stride of slid axis",
       [](Read& r) {
         r.slides.push_back({tag("a"), 3});
         r.strides.push_back({tag("a"), 2});
       },
       "axis should be contained in the given shape"},
      {"stride of frame axis",
       [](Read& r) {
         r.slides.push_back({tag("a"), 3});
         r.strides.push_back({tag("a/f"), 2});
       },
       ""},
      {"broadcast existing tag", [](Read& r) { r.broadcasts.push_back({tag("b"), 4}); },
       "all axis tags should be unique"},
      {"broadcast not label stride", [](Read& r) { r.broadcasts.push_back({AxisTag::broadcast(), 4}); },
       "all axis tags should be unique"},
      {"two equal broadcasts",
       [](Read& r) {
         r.broadcasts.push_back({tag("n"), 4});
         r.broadcasts.push_back({tag("n"), 4});
       },
       ""},
      {"single -8 on i4",
       [](Read& r) {
         r.input.element_type = ElementType::RawInt4{};
         r.subtraction = Subtraction::single(-8);
       },
       ""},
      {"single 8 on i4",
       [](Read& r) {
         r.input.element_type = ElementType::RawInt4{};
         r.subtraction = Subtraction::single(8);
       },
       "subtraction value should be i4"},
      {"double in i8 range",
       [](Read& r) {
         r.input.element_type = ElementType::RawInt8{};
         r.subtraction = Subtraction::double_values(-128, 127, 0);
       },
       ""},
      {"double 128 on i8",
       [](Read& r) {
         r.input.element_type = ElementType::RawInt8{};
         r.subtraction = Subtraction::double_values(0, 128, 0);
       },
       "subtraction value should be i8"},
      {"double with padding",
       [&](Read& r) {
         r.input.element_type = ElementType::RawInt8{};
         r.subtraction = Subtraction::double_values(1000, 0, 0);
         r.paddings.push_back({tag("a"), 1, 1, zero});
       },
       "subtraction with double values is not supported with padding, sliding, and tiling"},
      {"single on f16",
       [](Read& r) {
         r.input.element_type = ElementType::Float16{};
         r.subtraction = Subtraction::single(0);
       },
       "subtraction is only supported with RawInt4 and RawInt8"},
      {"single on lookup type",
       [](Read& r) {
         r.input.element_type = ElementType::RawInt32{};
         r.table_lookup = TableLookUp::table(ElementType::RawInt8{});
         r.subtraction = Subtraction::single(5);
       },
       ""},
      {"tensor subtraction not examined", [](Read& r) { r.subtraction = Subtraction::tensor(); }, ""},
      {"transmute f16",
       [](Read& r) {
         r.input.element_type = ElementType::Float16{};
         r.has_transmutation = true;
       },
       "transmutation is only supported with 32bit element type"},
      {"transmute index",
       [](Read& r) {
         r.input.element_type = ElementType::Index{};
         r.has_transmutation = true;
       },
       "transmutation is only supported with 32bit element type"},
      {"transmute f32", [](Read& r) { r.has_transmutation = true; }, ""},
      {"transmute with lookup to same type",
       [](Read& r) {
         r.input.element_type = ElementType::RawInt32{};
         r.table_lookup = TableLookUp::table(ElementType::Float32{});
         r.has_transmutation = true;
       },
       "transmutation input/output type should be different"},
  };
  for (const auto& c : cases) {
    Read r = make_read({ax("a", 8), ax("b", 4)});
    c.edit(r);
    const Read before = r;
    auto result = r.verify();
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
    EXPECT_EQ(r, before) << c.name;
  }
}

TEST(ReadOutputShape, Static) {
  struct Case {
    std::string name;
    std::function<void(Read&)> edit;
    std::vector<AxisTagSize> expected;
  };
  const PadValue zero{PadValue::Zero{}};
  const std::vector<Case> cases = {
      {"copy", [](Read&) {}, {ax("c", 2), ax("h", 8), ax("w", 5)}},
      {"padding", [&](Read& r) { r.paddings.push_back({tag("w"), 2, 3, zero}); },
       {ax("c", 2), ax("h", 8), ax("w", 10)}},
      {"slide", [](Read& r) { r.slides.push_back({tag("h"), 3}); },
       {ax("c", 2), ax("h/f", 6), ax("h/w", 3), ax("w", 5)}},
      {"padded slide",
       [&](Read& r) {
         r.slides.push_back({tag("h"), 3});
         r.paddings.push_back({tag("h"), 1, 1, zero});
       },
       {ax("c", 2), ax("h/f", 8), ax("h/w", 3), ax("w", 5)}},
      {"full window", [](Read& r) { r.slides.push_back({tag("h"), 8}); },
       {ax("c", 2), ax("h/f", 1), ax("h/w", 8), ax("w", 5)}},
      {"window one", [](Read& r) { r.slides.push_back({tag("h"), 1}); },
       {ax("c", 2), ax("h/f", 8), ax("h/w", 1), ax("w", 5)}},
      {"slide of frame",
       [](Read& r) {
         r.slides.push_back({tag("h"), 3});
         r.slides.push_back({tag("h/f"), 2});
       },
       {ax("c", 2), ax("h/f/f", 5), ax("h/f/w", 2), ax("h/w", 3), ax("w", 5)}},
      {"step 2", [](Read& r) { r.strides.push_back({tag("w"), 2}); }, {ax("c", 2), ax("h", 8), ax("w", 3)}},
      {"step 1", [](Read& r) { r.strides.push_back({tag("w"), 1}); }, {ax("c", 2), ax("h", 8), ax("w", 5)}},
      {"step above size", [](Read& r) { r.strides.push_back({tag("w"), 9}); },
       {ax("c", 2), ax("h", 8), ax("w", 1)}},
      {"step on frame",
       [](Read& r) {
         r.strides.push_back({tag("h/f"), 4});
         r.slides.push_back({tag("h"), 3});
       },
       {ax("c", 2), ax("h/f", 2), ax("h/w", 3), ax("w", 5)}},
      {"broadcasts last",
       [](Read& r) {
         r.broadcasts.push_back({tag("a"), 7});
         r.broadcasts.push_back({tag("b"), 9});
         r.slides.push_back({tag("c"), 1});
       },
       {ax("c/f", 2), ax("c/w", 1), ax("h", 8), ax("w", 5), ax("a", 7), ax("b", 9)}},
      {"equal tags: first changes",
       [&](Read& r) {
         r.input.shape.inner.push_back(ax("w", 5));
         r.paddings.push_back({tag("w"), 1, 0, zero});
       },
       {ax("c", 2), ax("h", 8), ax("w", 6), ax("w", 5)}},
  };
  for (const auto& c : cases) {
    Read r = make_read({ax("c", 2), ax("h", 8), ax("w", 5)});
    c.edit(r);
    EXPECT_EQ(r.output_shape().inner, c.expected) << c.name;
  }
  Read zero_size = make_read({ax("z", 0)});
  zero_size.strides.push_back({tag("z"), 3});
  EXPECT_EQ(zero_size.output_shape().inner, std::vector<AxisTagSize>{ax("z", 0)});
}

TEST(ReadOutputShape, Stops) {
  Read strided = make_read({ax("h", 8, 2)});
  strided.slides.push_back({tag("h", 2), 3});
  EXPECT_PANIC((void)strided.output_shape(), "slide axis should have stride 1 (axis: h_2)");
  Read missing = make_read({ax("h", 8)});
  missing.strides.push_back({tag("x"), 2});
  EXPECT_THROW((void)missing.output_shape(), Panic);
  Read too_wide = make_read({ax("h", 2)});
  too_wide.slides.push_back({tag("h"), 4});
  EXPECT_THROW((void)too_wide.output_shape(), Panic);
}

TEST(ReadOutputShape, Symbolic) {
  const SymExpr n = SymExpr::var("n");
  SymRead r;
  r.input = {DynamicTaggedShape{}, ElementType::Float32{}};
  r.input.shape.inner = {{tag("h"), n}, {tag("c"), SymExpr(4)}};
  r.paddings.push_back({tag("h"), SymExpr(1), SymExpr(1), PadValue{PadValue::Zero{}}});
  r.paddings.push_back({tag("c"), SymExpr(2), SymExpr(0), PadValue{PadValue::Min{}}});
  r.slides.push_back({tag("h"), SymExpr(3)});
  r.strides.push_back({tag("c"), SymExpr(3)});
  auto out = r.output_shape().inner;
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].tag, tag("h/f"));
  EXPECT_EQ(out[0].size, n);
  EXPECT_EQ(out[1].size, SymExpr(3));
  EXPECT_EQ(out[2].size, SymExpr(2));

  // A symbolic stride is exempt from the stride rule and kept by both tags.
  SymRead sym;
  const AxisTag s = AxisTag::label_symbolic_stride(AxisTagLabel("q"), SymExpr::var("k"));
  sym.input.shape.inner = {{s, SymExpr(6)}};
  sym.slides.push_back({s, SymExpr(2)});
  auto slid = sym.output_shape().inner;
  ASSERT_EQ(slid.size(), 2u);
  EXPECT_EQ(slid[0].tag, *frame_tag(s));
  EXPECT_EQ(slid[0].size, SymExpr(5));
  EXPECT_EQ(slid[1].tag, *window_tag(s));
}

TEST(ReadCompanion, SubtractionTensor) {
  struct Case {
    std::string name;
    std::function<void(Read&, Read&)> edit;
    bool with_companion;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"matching", [](Read&, Read&) {}, true, ""},
      {"missing companion", [](Read&, Read&) {}, false,
       "Condition failed: `!self.has_subtraction_tensor()`"},
      {"unwanted companion", [](Read& r, Read&) { r.subtraction = Subtraction::single(3); }, true,
       "Condition failed: `self.has_subtraction_tensor()`"},
      {"own verify first",
       [](Read& r, Read&) { r.input.shape.inner.push_back(ax("a", 4)); }, true,
       "all axis tags should be unique"},
      {"quantized companion", [](Read&, Read& s) { s.input.element_type = int8_quantized(); }, true,
       "Condition failed: `matches!(subtraction_tensor.input.element_type, ElementType::RawInt4 "
       "|\nElementType::RawInt8)`"},
      {"i4 companion", [](Read&, Read& s) { s.input.element_type = ElementType::RawInt4{}; }, true,
       "self.table_lookup_output_element_type() (RawInt8) != "
       "&subtraction_tensor.input().element_type (RawInt4)"},
      {"companion padded",
       [](Read&, Read& s) { s.paddings.push_back({tag("a"), 0, 0, PadValue{PadValue::Zero{}}}); }, true,
       "Condition failed: `subtraction_tensor.paddings.is_empty()`"},
      {"companion slid", [](Read&, Read& s) { s.slides.push_back({tag("a"), 1}); }, true,
       "Condition failed: `subtraction_tensor.slides.is_empty()`"},
      {"companion strided", [](Read&, Read& s) { s.strides.push_back({tag("a"), 1}); }, true,
       "Condition failed: `subtraction_tensor.strides.is_empty()`"},
      {"companion subtracts", [](Read&, Read& s) { s.subtraction = Subtraction::single(1); }, true,
       "Condition failed: `subtraction_tensor.subtraction == Subtraction::None`"},
      {"companion broadcast", [](Read&, Read& s) {
         s.input.shape.inner.pop_back();
         s.broadcasts.push_back({tag("b"), 2});
       },
       true, ""},
      {"companion other order",
       [](Read&, Read& s) { std::swap(s.input.shape.inner[0], s.input.shape.inner[1]); }, true,
       "&subtraction_tensor.output_shape() ([b_1=2, a_1=4]) != self.input_shape() ([a_1=4, b_1=2])"},
  };
  for (const auto& c : cases) {
    Read r = make_read({ax("a", 4), ax("b", 2)}, ElementType::RawInt8{});
    r.subtraction = Subtraction::tensor();
    Read s = make_read({ax("a", 4), ax("b", 2)}, ElementType::RawInt8{});
    c.edit(r, s);
    auto result = r.verify_with_subtraction_tensor(c.with_companion ? &s : nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
  }
}

TEST(ReadCompanion, Table) {
  struct Case {
    std::string name;
    std::function<void(Read&, Read&)> edit;
    bool with_table;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"bf16 table for f16 lookup", [](Read&, Read&) {}, true, ""},
      {"no lookup, no table", [](Read& r, Read&) { r.table_lookup = TableLookUp::none(); }, false, ""},
      {"no lookup, table", [](Read& r, Read&) { r.table_lookup = TableLookUp::none(); }, true,
       "Condition failed: `self.has_table_lookup()`"},
      {"lookup, no table", [](Read&, Read&) {}, false, "Condition failed: `!self.has_table_lookup()`"},
      {"transmutation before tags",
       [](Read& r, Read& t) {
         r.has_transmutation = true;
         t.input.shape.inner.push_back(ax("i", 3));
       },
       true, "TODO: table lookup with transmutation is not supported"},
      {"shared tag", [](Read&, Read& t) { t.input.shape.inner.push_back(ax("i", 3)); }, true,
       "table and index should have disjoint tags"},
      {"i8 table", [](Read&, Read& t) { t.input.element_type = ElementType::RawInt8{}; }, true,
       "Condition failed: `self.output_element_type() == table.output_element_type()`"},
      {"table broadcast", [](Read&, Read& t) { t.broadcasts.push_back({tag("z"), 2}); }, true,
       "Condition failed: `table.broadcasts.is_empty()`"},
      {"table padded",
       [](Read&, Read& t) { t.paddings.push_back({tag("v"), 0, 0, PadValue{PadValue::Zero{}}}); }, true,
       "Condition failed: `table.paddings.is_empty()`"},
      {"table slid", [](Read&, Read& t) { t.slides.push_back({tag("v"), 1}); }, true,
       "Condition failed: `table.slides.is_empty()`"},
      {"table strided", [](Read&, Read& t) { t.strides.push_back({tag("v"), 1}); }, true,
       "Condition failed: `table.strides.is_empty()`"},
      {"table subtracts", [](Read&, Read& t) { t.subtraction = Subtraction::single(0); }, true,
       "Condition failed: `table.subtraction == Subtraction::None`"},
  };
  for (const auto& c : cases) {
    Read r = make_read({ax("i", 3)}, ElementType::RawInt32{});
    r.table_lookup = TableLookUp::table(ElementType::Float16{});
    Read t = make_read({ax("v", 16)}, ElementType::Bfloat16{});
    c.edit(r, t);
    auto result = r.verify_table_lookup(c.with_table ? &t : nullptr);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.name << ": " << result.error().message();
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().message(), c.error) << c.name;
    }
  }
}

TEST(ReadHelpers, SameRawType) {
  struct Case {
    ElementType a;
    ElementType b;
    bool same;
  };
  const std::vector<Case> cases = {
      {ElementType::RawInt8{}, int8_quantized(), true},
      {ElementType::Uint8{}, ElementType::RawUint8{}, true},
      {ElementType::RawUint8{}, ElementType::Uint8{}, true},
      {ElementType::RawInt8{}, ElementType::Uint8{}, false},
      {ElementType::RawInt4{}, ElementType::Int4Decoded{}, false},
      {int8_quantized(), ElementType::RawUint8{}, false},
      {int8_quantized(), ElementType::Int8{}, true},
      {ElementType::RawInt32{}, ElementType::Int32{}, true},
      {ElementType::Float32{}, ElementType::Bfloat16{}, false},
      {ElementType::DoubleInt4{}, ElementType::RawInt4{}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_same_raw_type(c.a, c.b), c.same) << debug_string(c.a) << " " << debug_string(c.b);
  }
}

TEST(ReadHelpers, RemoveAxisAndReduceDescriptor) {
  TaggedShape shape({ax("a", 1), ax("b", 2), ax("c", 3)});
  ASSERT_TRUE(remove_axis(shape, tag("b")).has_value());
  EXPECT_EQ(shape.inner, (std::vector<AxisTagSize>{ax("a", 1), ax("c", 3)}));
  auto missing = remove_axis(shape, tag("x"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "invalid index");
  EXPECT_EQ(shape.inner.size(), 2u);

  TaggedShape twice({ax("a", 1), ax("a", 1)});
  ASSERT_TRUE(remove_axis(twice, tag("a")).has_value());
  EXPECT_EQ(twice.inner.size(), 1u);

  const TensorDescriptor input{TaggedShape({ax("a", 1), ax("b", 2)}), int8_quantized()};
  EXPECT_EQ(reduce_output_descriptor(input, {}), input);
  const std::vector<AxisTag> all = {tag("b"), tag("a")};
  const TensorDescriptor reduced = reduce_output_descriptor(input, all);
  EXPECT_TRUE(reduced.shape.inner.empty());
  EXPECT_EQ(reduced.element_type, int8_quantized());
}

TEST(ReadHelpers, DescriptorFromShapeAndType) {
  const TensorShape tagged{TaggedShape({ax("a", 4)})};
  auto stat = descriptor_from_shape_and_type(tagged, ElementType::Float32{});
  ASSERT_TRUE(stat.has_value());
  EXPECT_EQ(stat->shape.inner, std::vector<AxisTagSize>{ax("a", 4)});
  auto sym = sym_descriptor_from_shape_and_type(tagged, ElementType::RawInt32{});
  ASSERT_TRUE(sym.has_value());
  ASSERT_EQ(sym->shape.inner.size(), 1u);
  EXPECT_EQ(sym->shape.inner[0].size, SymExpr(4));
  EXPECT_EQ(sym->element_type, ElementType::RawInt32{});
  auto bad = sym_descriptor_from_shape_and_type(TensorShape{}, ElementType::Float32{});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "cannot convert into OriginalShape from WrappedScalarShape");
}

}  // namespace
}  // namespace korvane::ir
