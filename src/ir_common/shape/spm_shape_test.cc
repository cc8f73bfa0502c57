#include "ir_common/shape/spm_shape.h"

#include <gtest/gtest.h>

#include "config/global.h"
#include "ir_common/shape/shape_test_util.h"

namespace korvane {
namespace {

using shape_test::ls;
using V = std::vector<AxisTagSize>;

TEST(ShapeSpm, TextForm) {
  EXPECT_EQ(SpmShape{}.to_string(), "[]|[]|[]|[]");
  const SpmShape shape{TaggedShape({ls("a", 1, 2)}), TaggedShape({ls("b", 1, 4)}), TaggedShape({ls("c", 1, 8)}),
                       TaggedShape({ls("d", 1, 16)})};
  EXPECT_EQ(fmt::format("{}", shape), "[a_1=2]|[b_1=4]|[c_1=8]|[d_1=16]");
}

TEST(ShapeSpm, Check) {
  struct Case {
    std::string name;
    uint32_t chips, clusters, slices;
    SpmShape shape;
    std::string error;  // empty: passes
  };
  const AxisTagSize dummy2{AxisTag::dummy(), 2};
  const AxisTagSize broadcast2{AxisTag::broadcast(), 2};
  // 64 slices per processing element: 256 slices make 4 fused ones.
  const std::vector<Case> cases = {
      {"OneChipEmptyLists", 1, 1, 64, SpmShape{}, ""},
      {"FourChips", 4, 1, 64, SpmShape{TaggedShape({ls("a", 1, 2), ls("b", 1, 2)}), {}, {}, {}}, ""},
      {"TwoChips", 2, 1, 64, SpmShape{TaggedShape({ls("a", 1, 2), ls("b", 1, 2)}), {}, {}, {}},
       "self.chip.volume() (4) != global_config().num_chips() (2)"},
      {"DummyAndBroadcastCount", 2, 2, 256,
       SpmShape{TaggedShape({dummy2}), TaggedShape({broadcast2}), TaggedShape({ls("p", 1, 4)}),
                TaggedShape({ls("x", 1, 999)})},
       ""},
      {"Cluster", 2, 2, 256, SpmShape{TaggedShape({dummy2}), {}, TaggedShape({ls("p", 1, 4)}), {}},
       "self.cluster.volume() (1) != global_config().num_clusters() (2)"},
      {"Pe", 1, 1, 256, SpmShape{{}, {}, TaggedShape({ls("p", 1, 2)}), {}},
       "self.pe.volume() (2) != global_config().num_fused_pe_per_cluster() (4)"},
      {"ChipReportedFirst", 2, 1, 256, SpmShape{{}, {}, TaggedShape({ls("p", 1, 2)}), {}},
       "self.chip.volume() (1) != global_config().num_chips() (2)"},
  };
  for (const Case& c : cases) {
    config::ScopedGlobalConfig scope(shape_test::config_with(c.chips, c.clusters, c.slices));
    Result<void> r = c.shape.check();
    if (c.error.empty())
      EXPECT_TRUE(r) << c.name << ": " << r.error().message();
    else
      EXPECT_EQ(r ? "<ok>" : r.error().message(), c.error) << c.name;
  }
}

}  // namespace
}  // namespace korvane
