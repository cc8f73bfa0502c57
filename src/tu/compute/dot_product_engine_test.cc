#include "tu/compute/dot_product_engine.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serde/json.h"
#include "serde/testing.h"
#include "tu/compute/compute_test_util.h"

namespace korvane::tu {
namespace {

using testing::edited_config;

AxisTagSize axis(std::string_view label, uint64_t size) {
  return AxisTagSize{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size};
}

std::vector<AxisTagSize> axes(std::vector<uint64_t> sizes, char first = 'a') {
  std::vector<AxisTagSize> out;
  for (uint64_t s : sizes) out.push_back(axis(std::string(1, first++), s));
  return out;
}

BufferShape shape(std::vector<uint64_t> in_slice, std::vector<uint64_t> tail, uint64_t alignment) {
  BufferShape s;
  s.partitioning_shape = {axis("p", 64)};
  s.in_slice_shape = axes(std::move(in_slice));
  s.tail_shape = axes(std::move(tail), 't');
  s.tail_shape_alignment = alignment;
  return s;
}

Config dpe_config(uint32_t mac_width) {
  return edited_config([&](ConfigFields& f) {
    f.mac_width = mac_width;
    f.mac_height = 8;
    f.accumulator_size = 8;
    f.int_acc_width = 64;
    f.fp_acc_width = 32;
    f.gat_data_width = 32;
    f.num_slices = 64;
    f.num_chips = 1;
    f.num_clusters = 1;
  });
}

HeadContractionMode head_add(std::vector<uint64_t> a) { return {HeadContractionMode::ContractionByAdd{std::move(a)}}; }
HeadContractionMode head_max(std::vector<uint64_t> a) { return {HeadContractionMode::ContractionByMax{std::move(a)}}; }
TailContractionMode tail_add(uint64_t n) { return {TailContractionMode::ContractionByAdd{n}}; }
TailContractionMode tail_max(uint64_t n) { return {TailContractionMode::ContractionByMax{n}}; }
const HeadContractionMode kNoHead{HeadContractionMode::None{}};
const TailContractionMode kNoTail{TailContractionMode::None{}};

ElementType int4() { return *ElementType::int4_from_scale(0, 1.0); }
ElementType int8() { return *ElementType::int8_from_scale(0, 1.0); }
ElementType dint4() { return *ElementType::double_int4_from_scale(0, 1.0); }

TEST(DpeVerify, Checks) {
  struct Case {
    std::string name;
    uint32_t mac_width;
    BufferShape input;
    ElementType in, filter;
    HeadContractionMode head;
    TailContractionMode tail;
    uint64_t mac_rows;
    std::string error;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"int8/int4", 32, shape({2}, {32}, 32), int8(), int4(), kNoHead, kNoTail, 1, "input/filter type mismatch"},
      {"raw5/dint4", 32, shape({2}, {64}, 64), ElementType::RawInt5{}, dint4(), kNoHead, kNoTail, 1, ""},
      {"bf16 16", 32, shape({2}, {16}, 16), ElementType::Bfloat16{}, ElementType::Bfloat16{}, kNoHead, kNoTail, 1, ""},
      {"bf16 8", 32, shape({2}, {8}, 8), ElementType::Bfloat16{}, ElementType::Bfloat16{}, kNoHead, kNoTail, 1,
       "invalid aligned_tail_shape_volume: self.input_shape.aligned_tail_shape_volume() (8) != mac_width (16)"},
      {"int4 64", 32, shape({2}, {64}, 64), int4(), int4(), kNoHead, kNoTail, 1, ""},
      {"int4 32", 32, shape({2}, {32}, 32), int4(), int4(), kNoHead, kNoTail, 1,
       "invalid aligned_tail_shape_volume: self.input_shape.aligned_tail_shape_volume() (32) != mac_width (64)"},
      {"head [2]", 32, shape({3, 5, 7, 11}, {32}, 32), int8(), int8(), head_add({2}), kNoTail, 1, ""},
      {"head [4]", 32, shape({3, 5, 7, 11}, {32}, 32), int8(), int8(), head_add({4}), kNoTail, 1,
       "invalid in_slice_head_contraction([4])"},
      {"too many tail axes", 32, shape({2}, {32}, 32), int8(), int8(), kNoHead, tail_add(2), 1,
       "invalid num_tail_contractions(2)"},
      {"add and max", 32, shape({2}, {2, 16}, 32), int8(), int8(), head_add({0}), tail_max(1), 1,
       "mac and max modes cannot coexist"},
      {"max and add", 32, shape({2}, {2, 16}, 32), int8(), int8(), head_max({0}), tail_add(1), 1,
       "mac and max modes cannot coexist"},
      {"tail 3,4,8", 96, shape({2}, {3, 4, 8}, 96), int8(), int8(), kNoHead, tail_add(2), 1, ""},
      {"tail 4,6,8", 192, shape({2}, {4, 6, 8}, 192), int8(), int8(), kNoHead, tail_add(2), 1,
       "invalid tail contraction axis sizes"},
      {"truncating", 128, shape({2}, {128}, 128), int8(), int8(), kNoHead, kNoTail, 1, "truncating valid output"},
      {"max rows 2", 32, shape({2}, {32}, 32), int8(), int8(), head_max({0}), kNoTail, 2,
       "max mode only supports single mac_rows"},
      {"rows 3", 32, shape({2}, {32}, 32), int8(), int8(), kNoHead, kNoTail, 3, "invalid mac rows(3)"},
      {"rows 16", 32, shape({2}, {32}, 32), int8(), int8(), kNoHead, kNoTail, 16, "invalid mac rows(16)"},
      {"rows 0", 32, shape({2}, {32}, 32), int8(), int8(), kNoHead, kNoTail, 0, ""},
      {"accumulator", 32, shape({2, 64}, {32}, 32), int8(), int8(), head_add({0}), kNoTail, 1, ""},
      {"accumulator", 32, shape({2, 65}, {32}, 32), int8(), int8(), head_add({0}), kNoTail, 1,
       "insufficient accumulator: required 65"},
  };
  for (const auto& c : cases) {
    config::ScopedGlobalConfig scoped(dpe_config(c.mac_width));
    auto r = DotProductEngine::create(c.input, c.in, c.filter, c.head, c.tail, c.mac_rows, AccMajorMode::RowMajor);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.name << ": " << r.error().chain();
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().message(), c.error) << c.name;
    }
  }
}

TEST(DpeVerify, RoundingModeNeedsTessarinS) {
  Config c = dpe_config(32);
  auto r = [&] {
    config::ScopedGlobalConfig scoped(c);
    auto dpe = DotProductEngine::create(shape({2}, {32}, 32), int8(), int8(), kNoHead, kNoTail, 1,
                                        AccMajorMode::RowMajor);
    EXPECT_TRUE(dpe);
    dpe->fxp_shift_rounding_mode = FxpShiftRoundingMode::ToNearestEven;
    EXPECT_TRUE(dpe->verify());
    return *dpe;
  }();
  c.mutable_fields().architecture_id = 1;
  config::ScopedGlobalConfig scoped(c);
  auto v = r.verify();
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message(), "fxp rounding mode other than away from zero is only supported in tessarin-s");
}

TEST(DpeShapes, AccumulatorAndHeadContraction) {
  config::ScopedGlobalConfig scoped(dpe_config(32));
  struct Case {
    std::vector<uint64_t> heads;
    uint64_t required;
    uint64_t head_volume;
    std::vector<int64_t> strides;
  };
  const std::vector<Case> cases = {
      {{2}, 11, 7, {0, 0, 0, 1}},
      {{0, 2}, 55, 21, {0, 1, 0, 5}},
      {{}, 1, 1, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    auto dpe = DotProductEngine::create(shape({3, 5, 7, 11}, {32}, 32), int8(), int8(), head_add(c.heads), kNoTail,
                                        1, AccMajorMode::RowMajor);
    ASSERT_TRUE(dpe) << dpe.error().chain();
    EXPECT_EQ(dpe->required_accumulator(), c.required);
    EXPECT_EQ(dpe->head_contraction_volume(), c.head_volume);
    auto view = dpe->acc_indexer_view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->sizes, (std::vector<uint64_t>{3, 5, 7, 11}));
    EXPECT_EQ(view->strides, c.strides);
    EXPECT_EQ(view->offset, 0u);
  }
}

TEST(DpeShapes, OutputShapes) {
  config::ScopedGlobalConfig scoped(dpe_config(32));
  auto row = DotProductEngine::create(shape({3, 5}, {32}, 32), int8(), int8(), head_add({0}), kNoTail, 2,
                                      AccMajorMode::RowMajor);
  ASSERT_TRUE(row) << row.error().chain();
  const AxisTagSize rows = axis("mac_rows", 2);
  EXPECT_EQ(row->mac_rows_axes, std::vector<AxisTagSize>{rows});
  EXPECT_EQ(row->filter_shape().in_slice_shape, (std::vector<AxisTagSize>{axis("a", 3), axis("b", 5), rows}));
  EXPECT_EQ(row->output_element_type(), ElementType(ElementType::RawInt32{}));
  auto out = row->output_shape();
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(out->in_slice_shape, (std::vector<AxisTagSize>{axis("b", 5), rows}));
  EXPECT_EQ(out->tail_shape, std::vector<AxisTagSize>{axis("t", 32)});
  EXPECT_EQ(out->tail_shape_alignment, 32u);
  EXPECT_EQ(out->partitioning_shape, std::vector<AxisTagSize>{axis("p", 64)});

  DotProductEngine col = *row;
  col.acc_major_mode = AccMajorMode::ColMajor;
  auto cout = col.output_shape();
  ASSERT_TRUE(cout) << cout.error().chain();
  EXPECT_EQ(cout->in_slice_shape, (std::vector<AxisTagSize>{axis("b", 5), axis("t", 32)}));
  EXPECT_EQ(cout->tail_shape, std::vector<AxisTagSize>{rows});
  EXPECT_EQ(cout->tail_shape_alignment, 32u);

  auto gat = row->gat_aligned_output_shape();
  ASSERT_TRUE(gat);
  EXPECT_EQ(gat->tail_shape_alignment, 32u);

  // A partitioning that does not fill the slices.
  auto bad = DotProductEngine::create(shape({3, 5}, {32}, 32), int8(), int8(), kNoHead, kNoTail, 1,
                                      AccMajorMode::RowMajor);
  ASSERT_TRUE(bad);
  bad->input_shape.partitioning_shape = {axis("p", 16)};
  EXPECT_FALSE(bad->output_shape());
}

TEST(DpeShapes, DoubleInt4AndRawInt5) {
  config::ScopedGlobalConfig scoped(dpe_config(32));
  // DoubleInt4: the output tail gains the pair axis; 20 × 2 = 40 rounds up
  // to 64 with a 32-element adder-tree width.
  auto d = DotProductEngine::create(shape({2}, {20}, 32), dint4(), dint4(), kNoHead, kNoTail, 1,
                                    AccMajorMode::RowMajor);
  ASSERT_TRUE(d) << d.error().chain();
  EXPECT_EQ(d->output_tail_shape(), (std::vector<AxisTagSize>{axis("t", 20), AxisTagSize{AxisTag::none(), 2}}));
  auto out = d->output_shape();
  ASSERT_TRUE(out);
  EXPECT_EQ(out->tail_shape_alignment, 64u);

  // RawInt5 with a DoubleInt4 filter: the filter holds pairs of values.
  auto r5 = DotProductEngine::create(shape({2}, {63}, 64), ElementType::RawInt5{}, dint4(), kNoHead, kNoTail, 1,
                                     AccMajorMode::RowMajor);
  ASSERT_TRUE(r5) << r5.error().chain();
  const BufferShape f = r5->filter_shape();
  EXPECT_EQ(f.tail_shape, std::vector<AxisTagSize>{axis("t", 32)});
  EXPECT_EQ(f.tail_shape_alignment, 32u);
}

TEST(DpeSerde, RoundTripsAndNames) {
  config::ScopedGlobalConfig scoped(dpe_config(32));
  auto dpe = DotProductEngine::create(shape({3, 5}, {2, 16}, 32), int8(), int8(), head_add({1}), tail_add(1), 2,
                                      AccMajorMode::ColMajor);
  ASSERT_TRUE(dpe) << dpe.error().chain();
  serde_testing::expect_round_trips(*dpe);
  EXPECT_EQ(to_json(tail_add(1)), "{\"ContractionByAdd\":{\"num_axes\":1}}");
  EXPECT_EQ(to_json(kNoHead), "\"None\"");
  EXPECT_EQ(to_json(FxpShiftRoundingMode::KeepSticky), "\"KeepSticky\"");
}

}  // namespace
}  // namespace korvane::tu
