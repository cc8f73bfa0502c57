#include "tu/fetch/fetch_register_encoding.h"

#include <gtest/gtest.h>

#include "config/editions.h"
#include "config/global.h"
#include "ir_common/axis/fetch_padding.h"
#include "ir_common/element_type.h"
#include "ir_common/shape/buffer_shape.h"
#include "tu/compute/compute_test_util.h"
#include "tu/fetch/fetch_mode.h"

namespace korvane::tu {
namespace {

using ET = ElementType;
using Mode = hw::MainFetchModeIndirectTableInfo;
using LastDim = hw::MainFetchLastDimInfo;

AxisTag tag(std::string_view label) { return AxisTag::label_stride(AxisTagLabel::owned(label), 1); }

// Loop axes "l0" (outermost) ... "l{n-1}".
LoopAxes loops(size_t n) {
  LoopAxes out;
  for (size_t i = 0; i < n; ++i) out.push_back({tag(fmt::format("l{}", i)), 4, 1});
  return out;
}

struct Source {
  Source(ET e, FetchMode m, LoopAxes a = loops(3)) : element_type(std::move(e)), mode(std::move(m)), axes(std::move(a)) {}
  ET element_type;
  FetchMode mode;
  LoopAxes axes;
  BufferShape target{};
  FetchEncodingSource get() const {
    return FetchEncodingSource{element_type, mode, [this]() -> Result<LoopAxes> { return axes; },
                               [this]() { return target; }, []() -> uint64_t { return 12; }};
  }
};

TEST(FetchRegisterEncoding, ModeWord) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin_s());
  auto indirect = [](uint16_t largest, std::string_view axis) {
    return FetchMode{FetchMode::IndirectLoop{tag(axis), IndirectIndices{{}, {{1, largest}, {0, 0}}}}};
  };
  struct Case {
    std::string name;
    ET element_type;
    FetchMode mode;
    // fetch mode, pointer size, entry size, tables, access dim, table base mode
    std::array<uint64_t, 6> fields;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"tensor loop", ET::RawInt8{}, FetchMode{FetchMode::TensorLoop{}}, {0, 0, 0, 0, 0, 0}, ""},
      {"indirect, small indices", ET::RawInt8{}, indirect(255, "l1"), {1, 0, 0, 0, 1, 0}, ""},
      {"indirect, large indices", ET::RawInt8{}, indirect(256, "l0"), {1, 1, 0, 0, 2, 0}, ""},
      {"zero points", ET::RawInt8{}, FetchMode{FetchMode::TensorLoopWithZeropoints{ET::RawInt32{}, {}, {}}},
       {3, 0, 0, 0, 0, 0}, ""},
      {"lookup, 8-bit keys", ET::RawInt8{}, FetchMode{FetchMode::TableLookUp{std::nullopt, ET::Float16{}, 4, false}},
       {2, 0, 2, 4, 0, 0}, ""},
      {"lookup, paired 8-bit keys", ET::RawInt8{}, FetchMode{FetchMode::TableLookUp{std::nullopt, ET::RawInt8{}, 3, true}},
       {2, 1, 2, 3, 0, 0}, ""},
      {"lookup, 4-bit keys", ET::RawInt4{}, FetchMode{FetchMode::TableLookUp{std::nullopt, ET::RawInt8{}, 1, false}},
       {2, 2, 1, 1, 0, 0}, ""},
      {"lookup, 32-bit keys", ET::Float32{}, FetchMode{FetchMode::TableLookUp{std::nullopt, ET::RawInt8{}, 1, false}},
       {}, "unsupported table lookup key size"},
      {"lookup, 16 tables", ET::RawInt8{}, FetchMode{FetchMode::TableLookUp{std::nullopt, ET::RawInt8{}, 16, false}},
       {}, "value out of bounds for field MainFetchModeIndirectTableInfo.tables"},
      {"multiple tables", ET::RawInt8{}, FetchMode{FetchMode::MultipleTableLookUp{{}, ET::Float32{}, tag("l0"), 2}},
       {2, 0, 4, 2, 2, 1}, ""},
  };
  for (const Case& c : cases) {
    Source s{c.element_type, c.mode};
    Result<Mode> r = encode_mode_indirect_table(s.get());
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    const std::array<uint64_t, 6> got{static_cast<uint64_t>(r->get(Mode::fetch_mode)),
                                      r->get(Mode::indirect_table_pointer_size),
                                      r->get(Mode::indirect_pointers_table_entry_size),
                                      r->get(Mode::tables),
                                      r->get(Mode::indirect_access_dim),
                                      r->get(Mode::table_base_mode)};
    EXPECT_EQ(got, c.fields) << c.name;
  }
  Source deep{ET::RawInt8{}, indirect(3, "l0"), loops(10)};
  EXPECT_EQ(encode_mode_indirect_table(deep.get()).error().message(),
            "value out of bounds for field MainFetchModeIndirectTableInfo.indirect_access_dim");
  Source empty{ET::RawInt8{}, FetchMode{FetchMode::IndirectLoop{tag("l0"), IndirectIndices{}}}};
  EXPECT_THROW((void)encode_mode_indirect_table(empty.get()), Panic);
}

TEST(FetchRegisterEncoding, LastDimInfo) {
  config::ScopedGlobalConfig scoped(config::editions::tessarin_s());
  auto pad = [](std::string_view last, RightPadding right, LeftPadding left = {}) {
    LastAxisPad p;
    p.pad_value = 7;
    p.last_axis = tag(last);
    p.left_padding = std::move(left);
    p.right_padding = std::move(right);
    return p;
  };
  auto per_axis = [&](std::vector<uint64_t> counts, std::optional<std::string_view> axis) {
    LastAxisPad p = pad("l2", RightPadding{RightPadding::ValidCountPerAxis{std::move(counts)}});
    if (axis) p.valid_count_axis = tag(*axis);
    return p;
  };
  using Fixed = RightPadding::FixedValidCount;
  struct Case {
    std::string name;
    ET element_type;
    std::optional<LastAxisPad> padding;
    // last_dim, valid-count dim, left pad size, left pad mode
    std::array<uint64_t, 4> fields;
    std::array<uint8_t, 8> counts;
    std::string error;
  };
  const std::array<uint8_t, 8> ff{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::vector<Case> cases = {
      {"no padding", ET::RawInt8{}, std::nullopt, {0, 8, 0, 0}, ff, ""},
      // Right padding none: q (2 nibbles) x the innermost projection size 12.
      {"innermost last axis", ET::RawInt8{}, pad("l2", RightPadding{}), {0, 8, 0, 0}, {24}, ""},
      {"outer last axis", ET::RawInt8{}, pad("l0", RightPadding{}), {2, 8, 0, 0}, {24}, ""},
      {"missing last axis", ET::RawInt8{}, pad("zz", RightPadding{}), {}, {}, "invalid last axis"},
      {"one fixed count", ET::RawInt8{}, pad("l2", RightPadding{Fixed{{3}}}), {0, 8, 0, 0}, {6}, ""},
      {"two fixed counts", ET::RawInt8{}, pad("l2", RightPadding{Fixed{{3, 4}}}), {0, 9, 0, 0}, {6, 8}, ""},
      {"three fixed counts", ET::RawInt8{}, pad("l2", RightPadding{Fixed{{1, 2, 3}}}), {}, {},
       "invalid number of fixed valid counts 3"},
      {"per axis", ET::RawInt8{}, per_axis({1, 2, 3, 4}, "l1"), {0, 1, 0, 0}, {2, 4, 6, 8}, ""},
      {"nine per-axis counts", ET::RawInt8{}, per_axis(std::vector<uint64_t>(9, 1), std::nullopt), {}, {},
       "invalid number of valid counts per axis 9"},
      {"per axis without an axis", ET::RawInt8{}, per_axis({1}, std::nullopt), {}, {}, "empty valid count axis"},
      {"per axis on a missing axis", ET::RawInt8{}, per_axis({1}, "zz"), {}, {}, "invalid valid count axis"},
      {"left padding", ET::RawInt8{}, pad("l2", RightPadding{Fixed{{1}}}, LeftPadding{LeftPadding::PadFirstValidAxis{5}}),
       {0, 8, 10, 1}, {2}, ""},
      {"left padding too wide", ET::RawInt8{},
       pad("l2", RightPadding{Fixed{{1}}}, LeftPadding{LeftPadding::PadAllValidAxis{64}}), {}, {},
       "value out of bounds for field MainFetchLastDimInfo.last_dim_left_pad_size"},
      // Two 4-bit values per byte: half the nibbles for explicit counts,
      // full ones for the innermost size.
      {"double int4 counts", *ET::double_int4_from_scale(0, 1.0), pad("l2", RightPadding{Fixed{{3}}}), {0, 8, 0, 0},
       {3}, ""},
      {"double int4 innermost", *ET::double_int4_from_scale(0, 1.0), pad("l2", RightPadding{}), {0, 8, 0, 0}, {24},
       ""},
  };
  for (const Case& c : cases) {
    Source s{c.element_type, FetchMode{FetchMode::TensorLoop{}}};
    Result<LastDimInfo> r = encode_last_dim_info(s.get(), c.padding ? &*c.padding : nullptr);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    const LastDim& w = r->first;
    const std::array<uint64_t, 4> got{w.get(LastDim::last_dim), w.get(LastDim::last_dim_rightmost_valid_count_dim),
                                      w.get(LastDim::last_dim_left_pad_size), w.get(LastDim::last_dim_left_pad_mode)};
    EXPECT_EQ(got, c.fields) << c.name;
    EXPECT_EQ(r->second, c.counts) << c.name;
    if (c.padding) {
      EXPECT_EQ(w.get(LastDim::last_dim_pad_value), 7u) << c.name;
    }
  }
}

TEST(FetchRegisterEncoding, PerSliceAndZeroPoints) {
  // Two clusters of two slices.
  config::ScopedGlobalConfig scoped(testing::edited_config([](ConfigFields& f) {
    f.num_slices = 2;
    f.num_clusters = 2;
    f.num_chips = 1;
  }));
  LastAxisPad a;
  a.last_axis = tag("l2");
  a.right_padding = RightPadding{RightPadding::FixedValidCount{{1}}};
  const PaddingOneSlice pa{a};
  const PaddingOneSlice none{PaddingOneSlice::None{}};
  Source s{ET::RawInt8{}, FetchMode{FetchMode::TensorLoop{}}};
  Result<std::vector<LastDimInfo>> same = encode_last_dim_infos(s.get(), Padding{Padding::PerSlice{{pa, none, pa, none}}});
  ASSERT_TRUE(same.has_value()) << same.error().message();
  ASSERT_EQ(same->size(), 2u);
  EXPECT_EQ((*same)[0].second[0], 2);
  EXPECT_EQ((*same)[1].second[0], 0xFF);
  for (const std::vector<PaddingOneSlice>& bad : {std::vector<PaddingOneSlice>{pa, none, none, pa},
                                                  std::vector<PaddingOneSlice>{pa, none, pa}}) {
    EXPECT_EQ(encode_last_dim_infos(s.get(), Padding{Padding::PerSlice{bad}}).error().message(),
              "All clusters should have same paddings");
  }
  EXPECT_EQ(encode_last_dim_infos(s.get(), Padding{Padding::AllSlice{none}})->size(), 1u);

  // Zero points along l1 and l2 with the target's tail: separated, 3 × 4
  // in-slice elements rounded to 16 → one word.
  BufferShape zs;
  zs.in_slice_shape = {{tag("l1"), 4}};
  zs.tail_shape = {{tag("l2"), 3}};
  zs.tail_shape_alignment = 4;
  Source z{ET::RawInt8{}, FetchMode{FetchMode::TensorLoopWithZeropoints{ET::RawInt32{}, zs, std::nullopt}}};
  z.target.tail_shape = zs.tail_shape;
  EXPECT_EQ(*zero_point_register_values(z.get()), (ZeroPointRegisterValues{hw::ZeroPointTailMode::Separated, 0b11, 1}));
  z.target.tail_shape = {{tag("l2"), 4}};
  zs.in_slice_shape = {{tag("l1"), 40}};
  z.mode = FetchMode{FetchMode::TensorLoopWithZeropoints{ET::RawInt32{}, zs, std::nullopt}};
  EXPECT_EQ(*zero_point_register_values(z.get()), (ZeroPointRegisterValues{hw::ZeroPointTailMode::Shared, 0b11, 4}));
  EXPECT_EQ(*zero_point_register_values(s.get()), ZeroPointRegisterValues{});
}

TEST(FetchRegisterEncoding, Merge) {
  using TC = TypeConversion;
  auto word = [](uint64_t last_dim) {
    LastDim w;
    w.set(LastDim::last_dim, last_dim);
    return LastDimInfo{w, {}};
  };
  const ZeroPointRegisterValues zero_points{hw::ZeroPointTailMode::Separated, 0b101, 3};
  struct Case {
    std::string name;
    std::vector<LastDimInfo> words;
    ConversionInfo conversion;
    std::vector<uint64_t> last_dims;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no words", {}, {TC::Int8ToInt32, 1, {-1, 0}, std::nullopt}, {}, ""},
      {"per tensor", {word(2), word(0)}, {TC::Int8ToInt32, 1, {5, 0}, std::nullopt}, {2, 0}, ""},
      {"per axis fills unset last dims", {word(0), word(3)}, {TC::Int8ToInt32, 2, {1, 2}, uint8_t{3}}, {3, 3}, ""},
      {"per axis conflict", {word(2), word(3)}, {TC::Int8ToInt32, 2, {1, 2}, uint8_t{2}}, {}, "conflict in last_dim"},
      {"per axis past the field", {word(0)}, {TC::Int8ToInt32, 2, {1, 2}, uint8_t{8}}, {},
       "value out of bounds for field MainFetchLastDimInfo.last_dim"},
      {"four zero points", {word(0)}, {TC::Int8ToInt32, 4, {1, 2}, std::nullopt}, {},
       "value out of bounds for field MainFetchModeIndirectTableInfo.num_zero_points"},
  };
  for (const Case& c : cases) {
    Result<FetchSequencerRegisterValues> r = merge_fetch_info(c.words, Mode{}, c.conversion, zero_points);
    if (!c.error.empty()) {
      EXPECT_EQ(r.error().message(), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message();
    std::vector<uint64_t> dims;
    for (const auto& [w, counts] : r->last_dim_infos) {
      dims.push_back(w.get(LastDim::last_dim));
      EXPECT_EQ(w.get(LastDim::type_conversion), TC::Int8ToInt32) << c.name;
      EXPECT_EQ(w.get(LastDim::zero_point_dims), 0b101u) << c.name;
    }
    EXPECT_EQ(dims, c.last_dims) << c.name;
    const Mode& m = r->mode_indirect_table;
    EXPECT_EQ(m.get(Mode::num_zero_points), c.conversion.num_zero_points) << c.name;
    EXPECT_EQ(m.get(Mode::zero_point0), static_cast<uint8_t>(c.conversion.zero_points[0])) << c.name;
    EXPECT_EQ(m.get(Mode::zero_point_tail_mode), hw::ZeroPointTailMode::Separated) << c.name;
    EXPECT_EQ(r->zero_point_fetch_limit, 3u) << c.name;
  }
}

}  // namespace
}  // namespace korvane::tu
