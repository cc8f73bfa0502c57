#include "tu/contraction.h"

#include <gtest/gtest.h>

#include "base/panic_text.h"
#include "serde/json.h"
#include "serde/testing.h"
#include "tu/contraction_table.h"

namespace korvane::tu {
namespace {

AxisTag tag(std::string_view label, uint64_t stride) { return AxisTag::label_stride(AxisTagLabel::owned(label), stride); }

TuContractionAxis axis(std::string_view label, uint64_t stride, uint64_t size, bool input_tile, bool filter_tile,
                       bool contraction) {
  return TuContractionAxis{tag(label, stride), size, input_tile, filter_tile, contraction};
}

TuContraction sample() {
  TuContraction c;
  c.dpe_element_type = ElementType::Float32{};
  c.trf_element_type = ElementType::Bfloat16{};
  c.chip = {axis("n", 1, 2, false, true, false)};
  c.acc = {axis("c", 1, 4, false, false, true), axis("c", 4, 16, false, false, true)};
  c.lat = {axis("k", 1, 8, true, false, false)};
  c.ve_reduce_labels = {AxisTagLabel("c")};
  return c;
}

using korvane::testkit::panic_text;

TEST(ContractionRecord, Levels) {
  const auto slots = all_axis_slots();
  ASSERT_EQ(slots.size(), 19u);
  const std::vector<std::string_view> printed = {
      "split",  "chip",       "cluster", "slice_dummy",    "pe",       "slice",        "ve_gat↓",
      "gat↓",   "segment",    "outer_acc", "ve_acc↓",      "acc↓",     "shift_reuse_acc↓",
      "feed_reuse", "feed_reuse_acc↓", "mac_rows", "dpe_reg_tile", "dpe_elementwise", "lat↓"};
  TuContraction c;
  for (size_t i = 0; i < slots.size(); ++i) {
    EXPECT_EQ(level_name(slots[i]), printed[i]);
    // Each slot names its own list.
    c.level(slots[i]).push_back(axis("x", 1, i + 1, false, false, false));
  }
  EXPECT_EQ(c.split.front().size, 1u);
  EXPECT_EQ(c.feed_reuse_acc.front().size, 15u);
  EXPECT_EQ(c.lat.front().size, 19u);
  EXPECT_EQ(level_field_name(AxisSlot::ShiftReuseAcc), "shift_reuse_acc");
  EXPECT_EQ(fmt::format("{}", AxisSlot::DpeRegTile), "DpeRegTile");
  ASSERT_EQ(loop_axis_slots().size(), 11u);
  EXPECT_EQ(loop_axis_slots().front(), AxisSlot::Segment);
}

TEST(ContractionRecord, CopyKeepsQuantization) {
  TuContraction c = sample();
  ElementType q = ElementType::Int8{};
  q.quantization_info()->quantization_parameters.resize(1);
  c.dpe_element_type = q;
  const TuContraction copy = c;
  EXPECT_EQ(copy, c);
  EXPECT_EQ(copy.dpe_element_type.quantization_info()->quantization_parameters.size(), 1u);
}

TEST(ContractionRecord, SerialisedForm) {
  serde_testing::expect_round_trips(sample(), "sample");
  serde_testing::expect_round_trips(TuContraction{}, "empty");
  serde_testing::expect_round_trips(AxisSlot::FeedReuseAcc, "slot");

  const TuContractionAxis a{AxisTag::dummy(), 3, true, false, true};
  EXPECT_EQ(to_json(a), R"({"tag":"Dummy","size":3,"is_input_tile":true,"is_filter_tile":false,"is_contraction":true})");
  const Result<TuContractionAxis> back = from_json<TuContractionAxis>(
      R"({"tag":"Dummy","size":3,"is_input_tile":true,"is_filter_tile":false,"is_contraction":true})");
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, a);
  EXPECT_EQ(to_json(AxisSlot::VeAcc), R"("VeAcc")");

  const std::string text = to_json(sample());
  const std::vector<std::string> keys = {
      "dpe_element_type", "trf_element_type", "split",  "chip",       "cluster",  "slice_dummy",
      "pe",               "slice",            "ve_gat", "gat",        "segment",  "outer_acc",
      "ve_acc",           "acc",              "shift_reuse_acc", "feed_reuse", "feed_reuse_acc", "mac_rows",
      "dpe_reg_tile",     "dpe_elementwise",  "lat",    "ve_reduce_labels"};
  size_t last = 0;
  for (const std::string& k : keys) {
    const size_t at = text.find("\"" + k + "\":");
    ASSERT_NE(at, std::string::npos) << k;
    EXPECT_GE(at, last) << k;
    last = at;
  }
}

TEST(ContractionRecord, AxesFromTagSizes) {
  const std::map<AxisTagLabel, AxisRole> roles = {
      {AxisTagLabel("m"), AxisRole{false, true, false}},
      {AxisTagLabel("k"), AxisRole{false, false, true}},
  };
  const std::vector<AxisTagSize> sizes = {{tag("k", 4), 3}, {tag("m", 1), 5}, {tag("k", 1), 4}};
  const Result<AxisList> axes = axes_from_tag_sizes(sizes, roles);
  ASSERT_TRUE(axes.has_value()) << axes.error().message();
  EXPECT_EQ(*axes, (AxisList{axis("k", 4, 3, false, false, true), axis("m", 1, 5, false, true, false),
                             axis("k", 1, 4, false, false, true)}));

  const std::vector<std::pair<std::vector<AxisTagSize>, std::string>> failures = {
      {{{AxisTag::broadcast(), 2}}, "axis Broadcast has no label"},
      {{{tag("m", 1), 2}, {tag("n", 1), 2}}, "no role given for axis label n"},
  };
  for (const auto& [input, message] : failures) EXPECT_EQ(axes_from_tag_sizes(input, roles).error().message(), message);
}

TEST(ContractionRecord, FilterLabelAxes) {
  TuContraction c;
  c.chip = {axis("k/f", 1, 2, false, false, false)};  // not a loop level
  c.acc = {axis("k/f", 8, 2, false, false, true), axis("k", 1, 2, false, false, true),
           axis("k/f", 2, 4, false, false, true)};
  c.feed_reuse = {axis("k/fx", 1, 2, false, false, false), axis("k/g", 1, 2, false, false, false),
                  TuContractionAxis{AxisTag::dummy(), 2, false, false, false}};
  c.lat = {axis("k/f", 2, 3, false, false, true), axis("k/f", 1, 3, false, false, true)};
  const std::vector<const TuContractionAxis*> got = filter_label_axes(c, tag("k", 1));
  const std::vector<const TuContractionAxis*> expected = {&c.lat[1], &c.acc[2], &c.lat[0], &c.acc[0]};
  EXPECT_EQ(got, expected);

  EXPECT_EQ(panic_text([&] { filter_label_axes(c, AxisTag::none()); }),
            "called `Option::unwrap()` on a `None` value");
  TuContraction symbolic;
  symbolic.lat = {TuContractionAxis{AxisTag::label_symbolic_stride(AxisTagLabel("k/f"), SymExpr::var("s")), 2,
                                    false, false, true}};
  EXPECT_EQ(panic_text([&] { filter_label_axes(symbolic, tag("k", 1)); }),
            "called `Option::unwrap()` on a `None` value");

  EXPECT_EQ(filter_relabel(tag("k", 4)), std::optional<AxisTag>(tag("k/f", 4)));
  EXPECT_EQ(filter_relabel(AxisTag::dummy()), std::nullopt);
}

TEST(ContractionTable, Rendering) {
  const std::string expected =
      "f32\n"
      "bf16\n"
      "┌──────┬──────┬─────┬──────┐\n"
      "│ chip │ acc↓ │     │ lat↓ │\n"
      "├──────┼──────┼─────┼──────┤\n"
      "│  n_1 │  c_1 │ c_4 │  k_1 │\n"
      "├──────┼──────┼─────┼──────┤\n"
      "│   2  │   4  │  16 │   8  │\n"
      "├──────┼──────┼─────┼──────┤\n"
      "│   I  │   I  │  I  │      │\n"
      "├──────┼──────┼─────┼──────┤\n"
      "│      │   F  │  F  │   F  │\n"
      "├──────┼──────┼─────┼──────┤\n"
      "│   O  │      │     │   O  │\n"
      "└──────┴──────┴─────┴──────┘\n";
  EXPECT_EQ(to_string(sample()), expected);
  EXPECT_EQ(fmt::format("{}", sample()), expected);
}

TEST(ContractionTable, Blocks) {
  struct Case {
    std::string name;
    TuContraction contraction;
    std::vector<std::vector<std::string>> rows;
  };
  TuContraction only_lat;
  only_lat.lat = {axis("k", 1, 8, false, false, true)};
  TuContraction three;
  three.gat = {axis("a", 1, 2, true, true, true), axis("b", 1, 3, false, true, false),
               axis("c", 1, 4, true, false, false)};
  const std::vector<Case> cases = {
      {"empty", TuContraction{}, {{}, {}, {}, {}, {}, {}}},
      {"only lat", only_lat, {{"lat↓"}, {"k_1"}, {"8"}, {"I"}, {"F"}, {""}}},
      {"three axes", three,
       {{"gat↓", "", ""}, {"a_1", "b_1", "c_1"}, {"2", "3", "4"}, {"", "I", ""}, {"", "", "F"}, {"", "O", "O"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(contraction_table(c.contraction), c.rows) << c.name;

  EXPECT_EQ(render_contraction_table(contraction_table(TuContraction{})),
            "┌┐\n││\n├┤\n││\n├┤\n││\n├┤\n││\n├┤\n││\n├┤\n││\n└┘\n");
  EXPECT_EQ(level_table(three.gat).size(), 5u);
}

}  // namespace
}  // namespace korvane::tu
