#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "config/global.h"
#include "ir_common/multi_shape/multi_shape_test_util.h"
#include "tu/compute/compute_test_util.h"
#include "tu/unit_records.h"

namespace korvane::tu {
namespace {

using namespace korvane::multi_shape_testing;
using ET = ElementType;

Config widths() {
  return testing::edited_config([](ConfigFields& f) {
    f.ve_max_access_width = 32;
    f.fetch_network_width = 32;
  });
}

MultiShape lanes(uint64_t in_slice) { return one_class(AxisClass::InSlice, list({ax("h", in_slice)})); }

std::string error_of(const Result<CastCompaction>& r) { return r ? std::string() : r.error().message(); }

TEST(CastCompactionNew, ChecksInOrder) {
  config::ScopedGlobalConfig scoped(widths());
  struct Case {
    ET output;
    uint64_t count;
    uint64_t in_slice;
    std::string error;
  };
  const std::vector<Case> cases = {
      {ET::Float32{}, 1, 64, "unsupported output element type(f32)"},
      {ET::Int32{}, 1, 64, fmt::format("unsupported output element type({})", ET(ET::Int32{}))},
      {ET::Int8{}, 0, 64, "invalid compaction count"},
      {ET::Int4{}, 8, 256, ""},
      {ET::Int4{}, 9, 288, "invalid compaction count"},
      {ET::Bfloat16{}, 2, 64, ""},
      {ET::Bfloat16{}, 3, 96, "invalid compaction count"},
      {ET::Bfloat16{}, 2, 96, "not supported shape(shape: " + fmt::format("{}", lanes(96)) + ", compaction_count: 2)"},
      {ET::Bool{}, 4, 128, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_of(CastCompaction::new_unit(lanes(c.in_slice), c.output, c.count)), c.error)
        << fmt::format("{}", c.output) << " x" << c.count;
  }
}

TEST(CastCompaction, TablesByOutputType) {
  config::ScopedGlobalConfig scoped(widths());
  using M = hw::CastCompactionType;
  struct Case {
    ET output;
    ET input;
    uint64_t max_count;
    M mode;
  };
  const std::vector<Case> cases = {
      {ET::Bfloat16{}, ET::Float32{}, 2, M::Bfloat16},      {ET::Float16{}, ET::Float32{}, 2, M::Float16},
      {ET::Float8e4m3{}, ET::Float32{}, 4, M::Float8e4m3},  {ET::Float8e5m2{}, ET::Float32{}, 4, M::Float8e5m2},
      {ET::Bool{}, ET::RawInt32{}, 4, M::Int8},             {ET::RawInt4{}, ET::RawInt32{}, 8, M::Int4},
      {ET::RawInt8{}, ET::RawInt32{}, 4, M::Int8},          {ET::RawInt16{}, ET::RawInt32{}, 2, M::Int16},
      {ET::Int8{}, ET::RawInt32{}, 4, M::Int8},             {ET::Int4{}, ET::RawInt32{}, 8, M::Int4},
  };
  for (const Case& c : cases) {
    const CastCompaction unit{lanes(256), c.output, 1};
    EXPECT_EQ(*unit.input_element_type(), c.input) << fmt::format("{}", c.output);
    EXPECT_EQ(unit.max_compaction_count(), c.max_count) << fmt::format("{}", c.output);
    EXPECT_EQ(*unit.cast_compaction_mode(), c.mode) << fmt::format("{}", c.output);
  }
  const CastCompaction wide{lanes(256), ET::Float32{}, 1};
  EXPECT_EQ(wide.input_element_type().error().message(), "unsupported output element type f32");
  EXPECT_EQ(wide.cast_compaction_mode().error().message(), "unsupported output element type f32");
  EXPECT_THROW((void)wide.max_compaction_count(), Panic);

  hw::CastCompactionMode reg;
  reg.set(hw::CastCompactionMode::mode, *CastCompaction{lanes(128), ET::Float8e4m3{}, 4}.cast_compaction_mode());
  reg.set(hw::CastCompactionMode::count, 4);
  EXPECT_EQ(reg.bytes[0], 0x44);
}

TEST(CastCompaction, OutputShapeTailAlignment) {
  config::ScopedGlobalConfig scoped(widths());
  struct Case {
    ET output;
    uint64_t count;
    uint64_t in_slice;
    uint64_t tail_alignment;
  };
  const std::vector<Case> cases = {
      // The largest count leaves the tail alignment alone.
      {ET::Int8{}, 4, 1024, 8},
      // A smaller count narrows it to one flit of output elements.
      {ET::Int8{}, 2, 1024, 32},
      {ET::Bfloat16{}, 1, 512, 16},
  };
  for (const Case& c : cases) {
    const CastCompaction unit{lanes(c.in_slice), c.output, c.count};
    ASSERT_TRUE(unit.verify()) << fmt::format("{}", c.output);
    const Result<MultiShape> out = unit.output_shape();
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_GE(out->class_volume(AxisClass::InSlice), c.in_slice) << fmt::format("{}", *out);
    EXPECT_EQ(out->tail_alignment, c.tail_alignment) << fmt::format("{}", c.output) << " x" << c.count;
  }
  const CastCompaction unit{lanes(64), ET::Bfloat16{}, 2};
  const std::string text = unit.to_string();
  EXPECT_EQ(text, fmt::format("input {}\ncompaction_count: 2, output_element_type: bf16\noutput {}\n", lanes(64),
                              *unit.output_shape()));
  EXPECT_NE(unit.debug().find("input_element_type: Ok("), std::string::npos) << unit.debug();
}

}  // namespace
}  // namespace korvane::tu
