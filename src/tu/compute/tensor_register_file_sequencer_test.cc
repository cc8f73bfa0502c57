#include "tu/compute/tensor_register_file_sequencer.h"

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
AxisTagSizeStride strided(std::string_view label, uint64_t size, int64_t stride) {
  return AxisTagSizeStride{AxisTag::label_stride(AxisTagLabel::owned(label), 1), size, stride};
}

// Register file [a=3] with tail [t=4, u=8] aligned to 32: read axes of sizes
// 3, 4, 8 with strides 32, 8, 1.
BufferShape rf_shape() {
  BufferShape s;
  s.partitioning_shape = {axis("p", 64)};
  s.in_slice_shape = {axis("a", 3)};
  s.tail_shape = {axis("t", 4), axis("u", 8)};
  s.tail_shape_alignment = 32;
  return s;
}

Config trf_config(uint32_t mac_width) {
  return edited_config([&](ConfigFields& f) {
    f.mac_width = mac_width;
    f.mac_height = 8;
    f.num_slices = 64;
    f.num_chips = 1;
    f.num_clusters = 1;
  });
}

ElementType int4(int32_t zp) { return *ElementType::int4_from_scale(zp, 1.0); }
ElementType dint4() { return *ElementType::double_int4_from_scale(0, 1.0); }

TEST(ComputeTrfSequencer, Construction) {
  config::ScopedGlobalConfig scoped(trf_config(32));
  auto s = TensorRegisterFileSequencer::create(rf_shape(), ElementType::RawInt8{}, 5);
  ASSERT_TRUE(s) << s.error().chain();
  EXPECT_EQ(s->sequencer.target_tail_shape_alignment, 32u);
  EXPECT_EQ(s->sequencer.projection.axes,
            (std::vector<AxisTagSizeStride>{strided("a", 3, 32), strided("t", 4, 8), strided("u", 8, 1)}));
  EXPECT_EQ(s->sequencer.projection.base, 5);
  EXPECT_TRUE(s->mac_rows_axes.empty());
  EXPECT_EQ(s->reg_read_cache_mode, RegReadCacheMode::RegReadCacheRandomMode);
  EXPECT_FALSE(s->int4_to_int8);

  auto far = TensorRegisterFileSequencer::create(rf_shape(), ElementType::RawInt8{}, UINT64_MAX);
  ASSERT_FALSE(far);
  EXPECT_EQ(far.error().message(), "out of range integral type conversion attempted");
}

TEST(ComputeTrfSequencer, MacRows) {
  config::ScopedGlobalConfig scoped(trf_config(32));
  for (uint64_t rows : {1, 2, 4, 8, 3, 16}) {
    auto s = TensorRegisterFileSequencer::create(rf_shape(), ElementType::RawInt8{}, 0);
    ASSERT_TRUE(s);
    auto r = std::move(*s).with_mac_rows_axes({axis("r", rows)});
    if (rows == 3 || rows == 16) {
      ASSERT_FALSE(r) << rows;
      EXPECT_EQ(r.error().message(),
                fmt::format("invalid mac_rows: {}. Permitted values are [1, 2, 4, 8]", rows));
    } else {
      ASSERT_TRUE(r) << rows;
      EXPECT_EQ(r->mac_rows(), rows);
    }
  }
}

TEST(ComputeTrfSequencer, TailSplitAndOutputShape) {
  {
    config::ScopedGlobalConfig scoped(trf_config(32));
    auto s = TensorRegisterFileSequencer::create(rf_shape(), ElementType::RawInt8{}, 0);
    ASSERT_TRUE(s);
    auto rows = std::move(*s).with_mac_rows_axes({axis("r", 2)});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->tail_split_index(), 1u);
    auto out = rows->output_shape();
    ASSERT_TRUE(out) << out.error().chain();
    EXPECT_EQ(out->in_slice_shape, (std::vector<AxisTagSize>{axis("a", 3), axis("r", 2)}));
    EXPECT_EQ(out->tail_shape, (std::vector<AxisTagSize>{axis("t", 4), axis("u", 8)}));
    EXPECT_EQ(out->tail_shape_alignment, 32u);
    EXPECT_TRUE(out->chip_shape.empty());
    auto view = rows->reg_read_view();
    ASSERT_TRUE(view);
    EXPECT_EQ(view->sizes, std::vector<uint64_t>{3});
    EXPECT_EQ(view->strides, std::vector<int64_t>{32});
  }
  {
    config::ScopedGlobalConfig scoped(trf_config(64));
    auto s = TensorRegisterFileSequencer::create(rf_shape(), ElementType::RawInt8{}, 0);
    ASSERT_TRUE(s);
    auto r = s->tail_split_index();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid output tail shape");
    EXPECT_FALSE(s->output_shape());
  }
}

TEST(ComputeTrfSequencer, DoubleInt4ReadAsInt8) {
  config::ScopedGlobalConfig scoped(trf_config(32));
  auto s = TensorRegisterFileSequencer::create(rf_shape(), dint4(), 3);
  ASSERT_TRUE(s);
  s->int4_to_int8 = true;
  const auto [axes, base] = s->reg_read_axes();
  EXPECT_EQ(axes, (std::vector<AxisTagSizeStride>{strided("a", 3, 64), strided("t", 4, 16), strided("u", 8, 2),
                                                   strided("type", 2, 1)}));
  EXPECT_EQ(base, 6);
  EXPECT_EQ(s->read_element_type(), ElementType(ElementType::RawInt8{}));
  EXPECT_EQ(s->reg_types(), 1);
  // The pair axis counts for the bound but names no stored axis.
  auto bad = TensorRegisterFileSequencer(*s).permute(std::vector<uint64_t>{3});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid permutation");
}

TEST(ComputeTrfSequencer, Permute) {
  config::ScopedGlobalConfig scoped(trf_config(32));
  BufferShape four = rf_shape();
  four.in_slice_shape = {axis("a", 3), axis("b", 5)};
  auto s = TensorRegisterFileSequencer::create(four, ElementType::RawInt8{}, 0);
  ASSERT_TRUE(s);
  auto p = TensorRegisterFileSequencer(*s).permute(std::vector<uint64_t>{1, 0});
  ASSERT_TRUE(p);
  std::vector<std::string> labels;
  for (const auto& a : p->sequencer.projection.axes) labels.emplace_back(a.tag.label().text());
  EXPECT_EQ(labels, (std::vector<std::string>{"b", "a", "t", "u"}));
  for (const auto& bad : {std::vector<uint64_t>{4}, std::vector<uint64_t>{1, 1}}) {
    auto r = TensorRegisterFileSequencer(*s).permute(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "invalid permutation");
  }
}

TEST(ComputeTrfSequencer, RegReadLogSize) {
  config::ScopedGlobalConfig scoped(trf_config(32));
  struct Case {
    ElementType type;
    std::vector<AxisTagSizeStride> axes;
    uint32_t log_size;
  };
  const std::vector<Case> cases = {
      {ElementType::RawInt8{}, {strided("a", 8, 4), strided("b", 4, 0)}, 0},
      {dint4(), {strided("a", 8, 4), strided("b", 4, 0)}, 1},
      {ElementType::RawInt8{}, {strided("b", 4, 0), strided("a", 8, 1)}, 3},
      {ElementType::RawInt8{}, {strided("a", 64, 1)}, 5},
      {ElementType::RawInt8{}, {strided("a", 2, 4), strided("b", 4, 1)}, 5},
  };
  for (const auto& c : cases) {
    auto s = TensorRegisterFileSequencer::create(rf_shape(), c.type, 0);
    ASSERT_TRUE(s);
    s->sequencer.projection.axes = c.axes;
    EXPECT_EQ(s->reg_read_log_size(), c.log_size);
  }
}

TEST(ComputeTrfSequencer, CacheModeAndSerde) {
  config::ScopedGlobalConfig scoped(trf_config(32));
  auto s = TensorRegisterFileSequencer::create(rf_shape(), int4(2), 0);
  ASSERT_TRUE(s);
  s->reg_read_cache_mode = RegReadCacheMode::RegReadCacheNormalMode;
  EXPECT_FALSE(s->reg_read_bypass());
  s->reg_read_cache_mode = RegReadCacheMode::RegReadCacheBypassMode;
  EXPECT_TRUE(s->reg_read_bypass());
  s->reg_read_cache_mode = RegReadCacheMode::RegReadCacheAutoMode;
  bool seen[2] = {false, false};
  for (int i = 0; i < 200; ++i) seen[s->reg_read_bypass() ? 1 : 0] = true;
  EXPECT_TRUE(seen[0] && seen[1]);
  serde_testing::expect_round_trips(*s);
  EXPECT_EQ(to_json(RegReadCacheMode::RegReadCacheAutoMode), "\"RegReadCacheAutoMode\"");
}

}  // namespace
}  // namespace korvane::tu
