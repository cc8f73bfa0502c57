#include "ir_common/dma/tensor_dma_bundle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/panic_text.h"
#include "config/global.h"
#include "serde/compact.h"
#include "serde/json.h"

namespace korvane {

void PrintTo(const AxisBundle& a, std::ostream* os) { *os << a.debug(); }

namespace {

AxisTag L(const char* label, uint64_t stride = 1) { return AxisTag::label_stride(AxisTagLabel::owned(label), stride); }
AxisBundle ab(AxisTag tag, int64_t size, int64_t s0, int64_t s1) { return AxisBundle{std::move(tag), size, {s0, s1}}; }
AxisBundle nb(int64_t size, int64_t s0, int64_t s1) { return ab(AxisTag::none(), size, s0, s1); }
TensorDmaBundle bundle(std::vector<AxisBundle> axes, int64_t b0 = 0, int64_t b1 = 0) {
  return TensorDmaBundle{{b0, b1}, std::move(axes)};
}
const AxisTag kTail = AxisTag::anonymous(AnonymousAxisKind::DmaTail, 0);

using korvane::testkit::panic_text;

// A small SRAM geometry: slices of 1024 bytes, 16 slices per data-memory
// network (network span 16384), 64 slices per PE (PE span 65536), DRAM
// access width 32.
class DmaBundleTest : public ::testing::Test {
 protected:
  static Config small() {
    Config c = global_config();
    auto& f = c.mutable_fields();
    f.size_sram_slice_address_space = 1024;
    f.num_slices = 64;
    f.num_clusters = 1;
    f.num_data_memory_networks = 4;
    f.num_slices_per_pe = 64;
    f.max_dram_access_width = 32;
    return c;
  }
  config::ScopedGlobalConfig scoped_{small()};
};

TEST_F(DmaBundleTest, AccessorsAndSlicing) {
  TensorDmaBundle b = bundle({ab(L("t"), 4, 10, 20), nb(8, 1, 1)}, 100, 200);
  EXPECT_EQ(b.sizes(), (std::vector<int64_t>{4, 8}));
  EXPECT_EQ(b.tagged_shape(), (std::vector<AxisTagSize>{{L("t"), 4}, {AxisTag::none(), 8}}));
  b.add_base(1, 5);
  EXPECT_EQ(b.base(1), 205);
  EXPECT_EQ(panic_text([&] { b.base(2); }), "index out of bounds: the len is 2 but the index is 2");

  TensorDmaBundle whole = b;
  whole.slice_axis(AxisSelector(L("t")), 0, 4);
  EXPECT_EQ(whole, b);
  TensorDmaBundle part = b;
  part.slice_axis(AxisSelector::Index{0}, 1, 3);
  EXPECT_EQ(part.axes[0].size, 2);
  EXPECT_EQ(part.bases, (std::array<int64_t, 2>{110, 225}));
  TensorDmaBundle empty_axis = b;
  empty_axis.slice_axis(AxisSelector::Index{0}, 2, 2);
  EXPECT_EQ(empty_axis.axes[0].size, 0);
  EXPECT_EQ(empty_axis.bases, (std::array<int64_t, 2>{120, 245}));
  empty_axis.normalize();
  EXPECT_EQ(empty_axis.axes, (std::vector<AxisBundle>{nb(8, 1, 1)}));

  EXPECT_EQ(panic_text([&] { b.slice_axis(AxisSelector::Index{1}, 3, 9); }),
            "cannot slice AxisBundle { tag: None, size: 8, strides: [1, 1] } by 3..9");
  EXPECT_EQ(panic_text([&] { b.slice_axis(AxisSelector::Index{1}, 3, 2); }),
            "cannot slice AxisBundle { tag: None, size: 8, strides: [1, 1] } by 3..2");
  EXPECT_NE(panic_text([&] { b.slice_axis(AxisSelector(L("q")), 0, 1); }), "<no panic>");
  EXPECT_EQ(b.axes[1].size, 8);
}

TEST_F(DmaBundleTest, Normalize) {
  struct Case {
    std::vector<AxisBundle> axes;
    std::vector<AxisBundle> expected;
  };
  const std::vector<Case> cases{
      {{nb(1, 9, 9), nb(5, 1, 1), nb(1, 1, 1)}, {nb(5, 1, 1)}},
      {{nb(1, 9, 9), nb(5, 4, 1), nb(1, 1, 1)}, {nb(5, 4, 1), ab(kTail, 1, 1, 1)}},
      {{}, {ab(kTail, 1, 1, 1)}},
      {{nb(1, 2, 2), nb(0, 1, 1)}, {ab(kTail, 1, 1, 1)}},
  };
  for (const Case& c : cases) {
    TensorDmaBundle b = bundle(c.axes);
    b.normalize();
    EXPECT_EQ(b.axes, c.expected);
  }
  EXPECT_EQ(fmt::format("{}", kTail), "anonymdma_tail(0)_1");
}

TEST_F(DmaBundleTest, MergeAndSplit) {
  TensorDmaBundle refused = bundle({nb(4, 8, 32), nb(8, 1, 1)});
  EXPECT_EQ(refused.merge_axes(AxisSelector::LastIndex{1}, AxisSelector::Last{}), nullptr);
  EXPECT_EQ(refused.axes.size(), 2u);
  TensorDmaBundle fused = bundle({ab(L("c", 8), 4, 8, 8), ab(L("c"), 8, 1, 1)});
  AxisBundle* f = fused.merge_axes(AxisSelector::LastIndex{1}, AxisSelector::Last{});
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(*f, ab(L("c"), 32, 1, 1));
  EXPECT_EQ(fused.axes.size(), 1u);
  // Tags that do not merge give `None`.
  TensorDmaBundle mixed = bundle({ab(L("a"), 4, 8, 8), ab(L("b"), 8, 1, 1)});
  ASSERT_NE(mixed.merge_axes(AxisSelector::Index{0}, AxisSelector::Index{1}), nullptr);
  EXPECT_EQ(mixed.axes[0], nb(32, 1, 1));
  EXPECT_EQ(mixed.merge_axes(AxisSelector::Index{3}, AxisSelector::Last{}), nullptr);
  EXPECT_NE(panic_text([&] { mixed.merge_axes(AxisSelector::AfterLast{}, AxisSelector::Last{}); }), "<no panic>");

  AxisBundle inner = ab(L("a"), 8, 1, 1);
  EXPECT_FALSE(AxisBundle::merge_outer(inner, ab(L("b"), 4, 8, 8), false));
  EXPECT_TRUE(AxisBundle::merge_outer(inner, ab(L("b"), 4, 8, 8), true));
  EXPECT_EQ(inner, nb(32, 1, 1));
  EXPECT_EQ(AxisBundle::mergeable_size(ab(L("a"), 8, 1, 1), ab(L("a", 8), 4, 8, 8), false), 32);

  AxisBundle axis = ab(L("k"), 12, 1, 1);
  std::optional<AxisBundle> outer = AxisBundle::split_outer(axis, 4);
  ASSERT_TRUE(outer.has_value());
  EXPECT_EQ(*outer, ab(L("k", 4), 3, 4, 4));
  EXPECT_EQ(axis, ab(L("k"), 4, 1, 1));
  AxisBundle twelve = nb(12, 1, 1);
  EXPECT_FALSE(AxisBundle::split_outer(twelve, 5).has_value());
  EXPECT_FALSE(AxisBundle::split_outer(twelve, -3).has_value());
  EXPECT_EQ(panic_text([&] { AxisBundle::split_outer(twelve, 0); }), "attempt to divide by zero");
  AxisBundle zero = nb(0, 1, 1);
  EXPECT_EQ(panic_text([&] { AxisBundle::split_outer(zero, 2); }),
            "assertion `left != right` failed\n  left: 0\n right: 0");

  TensorDmaBundle at = bundle({nb(6, 2, 2)});
  EXPECT_TRUE(at.split_axis_at(0, 3).has_value());
  EXPECT_EQ(at.axes, (std::vector<AxisBundle>{nb(2, 6, 6), nb(3, 2, 2)}));
  EXPECT_FALSE(at.split_axis_at(2, 3).has_value());
}

TEST_F(DmaBundleTest, CoalesceTailAndBoundary) {
  TensorDmaBundle cut = bundle({nb(64, 1, 1)});
  cut.coalesce_tail(true, 16);
  EXPECT_EQ(cut.axes, (std::vector<AxisBundle>{nb(4, 16, 16), nb(16, 1, 1)}));
  TensorDmaBundle uncut = bundle({nb(64, 1, 1)});
  uncut.coalesce_tail(true, 48);
  EXPECT_EQ(uncut.axes, (std::vector<AxisBundle>{nb(64, 1, 1)}));
  TensorDmaBundle fuse = bundle({nb(2, 32, 32), nb(4, 8, 8), nb(8, 1, 1)});
  fuse.coalesce_tail(false, 0);
  EXPECT_EQ(fuse.axes, (std::vector<AxisBundle>{nb(64, 1, 1)}));

  TensorDmaBundle boundary = bundle({nb(64, 1, 1)});
  boundary.split_at_boundary(16);
  EXPECT_EQ(boundary.axes, (std::vector<AxisBundle>{nb(4, 16, 16), nb(16, 1, 1)}));
  // A cut that does not divide the axis leaves it whole and ends.
  TensorDmaBundle odd = bundle({nb(20, 1, 1)});
  odd.split_at_boundary(16);
  EXPECT_EQ(odd.axes, (std::vector<AxisBundle>{nb(20, 1, 1)}));
  TensorDmaBundle misaligned = bundle({nb(20, 3, 3)});
  EXPECT_NE(panic_text([&] { misaligned.split_at_boundary(16); }), "<no panic>");
}

TEST_F(DmaBundleTest, SplitByMaxSize) {
  TensorDmaBundle b = bundle({nb(1000, 1, 2)});
  ASSERT_TRUE(b.split_by_max_size(100).has_value());
  EXPECT_EQ(b.axes, (std::vector<AxisBundle>{nb(40, 25, 50), nb(25, 1, 2)}));

  struct Failure {
    int64_t size;
    uint64_t max;
  };
  for (const Failure& f : std::vector<Failure>{{13, 10}, {2, 1}}) {
    TensorDmaBundle x = bundle({nb(f.size, 1, 1)});
    const TensorDmaBundle before = x;
    Result<void> r = x.split_by_max_size(f.max);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), fmt::format("cannot split by max_size ({})\n{}", f.max, before.to_string()));
    EXPECT_EQ(x, before);
  }

  TensorDmaBundle runs = bundle({nb(4, 256, 256), nb(128, 1, 1)});
  ASSERT_TRUE(runs.to_element_runs().has_value());
  EXPECT_EQ(runs.axes, (std::vector<AxisBundle>{nb(4, 256, 256), nb(1, 128, 128)}));
}

TEST_F(DmaBundleTest, UnrollAxes) {
  const TensorDmaBundle b = bundle({ab(L("t"), 2, 10, 20), nb(4, 1, 1)});
  std::vector<TensorDmaBundle> out;
  const std::vector<std::pair<AxisTag, uint64_t>> list{{L("t"), 2}};
  b.unroll_axes(list, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].bases, (std::array<int64_t, 2>{0, 0}));
  EXPECT_EQ(out[1].bases, (std::array<int64_t, 2>{10, 20}));
  EXPECT_EQ(out[1].axes[0].size, 1);
  std::vector<TensorDmaBundle> same;
  b.unroll_axes({}, same);
  EXPECT_EQ(same, std::vector<TensorDmaBundle>{b});
}

TEST_F(DmaBundleTest, FindDmaStride) {
  struct Case {
    uint64_t size;
    BufferType destination;
    Result<uint64_t> expected;
  };
  const std::vector<Case> cases{
      {96, BufferType::Dram, 32},
      {100, BufferType::Dram, 100},
      {200, BufferType::Sram, 40},
      {12, BufferType::Sram, err("tail_size % min_align (4) != 0 (0)")},
      {8 * 17, BufferType::Sram, 8},
      {131, BufferType::Spm, 1},
  };
  for (const Case& c : cases) {
    Result<uint64_t> r = find_dma_stride(c.size, BufferType::Dram, c.destination);
    if (c.expected) {
      ASSERT_TRUE(r.has_value()) << c.size << ": " << r.error().message();
      EXPECT_EQ(*r, *c.expected) << c.size;
    } else {
      ASSERT_FALSE(r.has_value()) << c.size;
      EXPECT_EQ(r.error().message(), c.expected.error().message());
    }
  }
}

TEST_F(DmaBundleTest, FindDmaStrideWithoutAccessWidth) {
  Config c = global_config();
  c.mutable_fields().max_dram_access_width = 0;
  config::ScopedGlobalConfig scoped(c);
  EXPECT_EQ(find_dma_stride(0, BufferType::Dram, BufferType::Dram), 0u);
  Result<uint64_t> r = find_dma_stride(8, BufferType::Dram, BufferType::Dram);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "cannot find optimal dma stride");
}

TEST_F(DmaBundleTest, OrderingKeys) {
  TensorDmaBundle b = bundle({nb(2, 1024, 0), nb(2, 768, 0), nb(2, 640, 0), nb(8, 1, 1)});
  EXPECT_EQ(b.best_slice_axis(0), 1u);
  TensorDmaBundle tie = bundle({nb(2, 256, 0), nb(2, 768, 0), nb(8, 1, 1)});
  EXPECT_EQ(tie.best_slice_axis(0), 1u);
  EXPECT_EQ(bundle({nb(8, 1, 1)}).best_slice_axis(0), std::nullopt);
  EXPECT_NE(panic_text([] { bundle({}).best_slice_axis(0); }), "<no panic>");

  using K = AxisBundle::DmaClass;
  const std::vector<AxisTag> keep{L("a"), L("b"), L("c")};
  struct Case {
    AxisBundle axis;
    bool keep_order;
    std::optional<AxisTag> preferred;
    K expected;
  };
  const std::vector<Case> cases{
      {ab(L("a"), 4, 65536, 0), false, {}, K{0}},
      {nb(1, 4, 0), false, {}, K{1}},
      {ab(L("a"), 1, 4, 0), false, {}, K{2}},
      {ab(L("a"), 8, 2048, 0), true, {}, K{3, 2, 1}},
      {ab(L("c"), 8, 2048, 0), true, {}, K{3, 0, 1}},
      {ab(L("c"), 4, 2048, 0), true, {}, K{5}},
      {ab(L("a"), 8, 2048, 0), false, {}, K{3, 0, 0}},
      {ab(L("a"), 8, 4096, 0), false, {}, K{4}},
      {nb(8, 4096, 0), false, {}, K{8}},
      {nb(8, 1024, 0), false, {}, K{7}},
      {ab(L("p"), 8, 4, 0), false, L("p"), K{6}},
      {ab(L("p"), 8, 4, 0), false, {}, K{1}},
      {ab(L("b"), 8, 4, 0), false, {}, K{2, 0, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(AxisBundle::dma_class(c.axis, keep, c.keep_order, 0, c.preferred), c.expected) << c.axis.debug();
  EXPECT_TRUE(AxisBundle::dma_class_before(K{3, 2, 1}, K{3, 0, 1}));
  EXPECT_TRUE(AxisBundle::dma_class_before(K{2, 0, 4}, K{2, 0, 1}));
  EXPECT_FALSE(AxisBundle::dma_class_before(K{1}, K{1}));
  EXPECT_TRUE(AxisBundle::dma_class_before(K{0}, K{8}));
}

TEST_F(DmaBundleTest, NetworkSpan) {
  TensorDmaBundle crossing = bundle({nb(32, 0, 1024), nb(64, 1, 1)});
  EXPECT_TRUE(crossing.split_at_network_span(1));
  EXPECT_EQ(crossing.axes, (std::vector<AxisBundle>{nb(2, 0, 16384), nb(16, 0, 1024), nb(64, 1, 1)}));
  EXPECT_TRUE(crossing.split_at_network_span(1));  // already stepping by one span
  TensorDmaBundle within = bundle({nb(8, 0, 1024), nb(64, 1, 1)});
  EXPECT_FALSE(within.split_at_network_span(1));
  EXPECT_FALSE(bundle({}).split_at_network_span(0));
}

TEST_F(DmaBundleTest, OptimizeForDma) {
  TensorDmaBundle dram = bundle({nb(96, 1, 1)});
  ASSERT_TRUE(dram.optimize_for_dma(BufferType::Dram, BufferType::Dram, {}, std::nullopt, false).has_value());
  EXPECT_EQ(dram.axes, (std::vector<AxisBundle>{nb(3, 32, 32), nb(32, 1, 1)}));

  // Trailing axes fuse into one burst before the cut.
  TensorDmaBundle fused = bundle({nb(4, 2048, 24), nb(3, 8, 8), nb(8, 1, 1)});
  ASSERT_TRUE(fused.optimize_for_dma(BufferType::Dram, BufferType::Dram, {}, std::nullopt, false).has_value());
  EXPECT_EQ(fused.axes, (std::vector<AxisBundle>{nb(4, 2048, 24), nb(24, 1, 1)}));

  TensorDmaBundle spm = bundle({nb(4, 64, 100), nb(8, 1, 1)});
  const TensorDmaBundle spm_before = spm;
  ASSERT_TRUE(spm.optimize_for_dma(BufferType::Spm, BufferType::Spm, {}, std::nullopt, false).has_value());
  EXPECT_EQ(spm, spm_before);

  TensorDmaBundle bad = bundle({nb(12, 1, 1)});
  Result<void> r = bad.optimize_for_dma(BufferType::Dram, BufferType::Sram, {}, std::nullopt, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "tail_size % min_align (4) != 0 (0)");

  TensorDmaBundle host = bundle({nb(8, 1, 1)});
  EXPECT_EQ(panic_text([&] { (void)host.optimize_for_dma(BufferType::Host, BufferType::Dram, {}, std::nullopt, false); }),
            "not yet implemented");

  // SRAM side: the 8 x 4096 axis is cut at the network span (16384); the
  // outer part steps by one span and so crosses it (class 8), and goes after
  // the slice-stepping axes (class 7), which keep their order.
  TensorDmaBundle sram = bundle({nb(8, 4096, 4096), nb(2, 1024, 1024), nb(32, 1, 1)});
  ASSERT_TRUE(sram.optimize_for_dma(BufferType::Sram, BufferType::Sram, {}, std::nullopt, false).has_value());
  EXPECT_EQ(sram.axes, (std::vector<AxisBundle>{nb(4, 4096, 4096), nb(2, 1024, 1024), nb(2, 16384, 16384),
                                                nb(32, 1, 1)}));

  // A protected axis does not fuse into the tail; with keep tags the
  // preferred DRAM axis is cut by its smallest divisor.
  const std::vector<AxisTag> keep{L("k")};
  TensorDmaBundle kept = bundle({ab(L("k"), 4, 32, 32), nb(32, 1, 1)});
  ASSERT_TRUE(kept.optimize_for_dma(BufferType::Dram, BufferType::Spm, keep, std::nullopt, false).has_value());
  EXPECT_EQ(kept.axes, (std::vector<AxisBundle>{ab(L("k", 2), 2, 64, 64), ab(L("k"), 2, 32, 32), nb(32, 1, 1)}));

  // Sparse fold (DRAM to scratchpad): the sparse axis fuses with the burst
  // although it is protected, the fused axis keeps the sparse tag and is not
  // cut into bursts.
  const std::pair<AxisTag, uint64_t> sparse{L("s"), 4};
  TensorDmaBundle folded = bundle({ab(L("s"), 4, 8, 8), nb(8, 1, 1)});
  ASSERT_TRUE(folded.optimize_for_dma(BufferType::Dram, BufferType::Spm, {}, sparse, false).has_value());
  EXPECT_EQ(folded.axes, (std::vector<AxisBundle>{ab(L("s"), 32, 1, 1)}));

  // Keep-order split: the last keep tag's unit-stride axis is cut by 4 (the
  // first of 4, 3, 2 that divides it); the outer part steps by 4 positions.
  TensorDmaBundle ordered = bundle({ab(L("k"), 8, 32, 32), nb(32, 1, 1)});
  ASSERT_TRUE(ordered.optimize_for_dma(BufferType::Sram, BufferType::Sram, keep, std::nullopt, true).has_value());
  EXPECT_EQ(ordered.axes,
            (std::vector<AxisBundle>{ab(L("k", 4), 2, 128, 128), ab(L("k"), 4, 32, 32), nb(32, 1, 1)}));
  // Without the flag the axis stays whole.
  TensorDmaBundle unordered = bundle({ab(L("k"), 8, 32, 32), nb(32, 1, 1)});
  ASSERT_TRUE(unordered.optimize_for_dma(BufferType::Sram, BufferType::Sram, keep, std::nullopt, false).has_value());
  EXPECT_EQ(unordered.axes, (std::vector<AxisBundle>{ab(L("k"), 8, 32, 32), nb(32, 1, 1)}));
  // Cutting the innermost run is refused.
  TensorDmaBundle innermost = bundle({ab(L("k"), 8, 1, 1)});
  Result<void> cut = innermost.optimize_for_dma(BufferType::Sram, BufferType::Sram, keep, std::nullopt, true);
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().message(), "cannot keep the order of the innermost axis k_1");
}

TEST_F(DmaBundleTest, SideShapes) {
  const TensorDmaBundle b = bundle({ab(L("a"), 4, 8, 1), ab(L("b"), 8, 1, 4)}, 100, 200);
  const auto sides = b.side_shapes();
  EXPECT_EQ(sides[0], (BundleSideShape{{{L("a"), 4, 8}, {L("b"), 8, 1}}, 100}));
  EXPECT_EQ(sides[1], (BundleSideShape{{{L("a"), 4, 1}, {L("b"), 8, 4}}, 200}));
}

TEST_F(DmaBundleTest, SplitByUnit) {
  struct Case {
    AxisBundle axis;
    uint64_t unit;
    std::vector<int64_t> sizes;
    std::vector<int64_t> bases0;
  };
  const std::vector<Case> cases{
      {nb(8, 4, 4), 16, {4, 4}, {0, 16}},
      {nb(8, 32, 4), 16, {1, 1, 1, 1, 1, 1, 1, 1}, {0, 32, 64, 96, 128, 160, 192, 224}},
      {nb(6, 4, 4), 16, {6}, {0}},
      {nb(12, 4, 4), 16, {4, 4, 4}, {0, 16, 32}},
      {nb(6, 8, 8), 16, {2, 2, 2}, {0, 16, 32}},
      {nb(9, 16, 16), 16, {1, 1, 1, 1, 1, 1, 1, 1, 1}, {0, 16, 32, 48, 64, 80, 96, 112, 128}},
      {nb(1, 4, 4), 0, {1}, {0}},
      {nb(5, 0, 4), 0, {5}, {0}},
      {nb(0, 16, 16), 16, {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<TensorDmaBundle> pieces = bundle({c.axis}).split_by_unit(c.unit, 0);
    std::vector<int64_t> sizes;
    std::vector<int64_t> bases;
    for (const auto& p : pieces) {
      sizes.push_back(p.axes[0].size);
      bases.push_back(p.bases[0]);
    }
    EXPECT_EQ(sizes, c.sizes) << c.axis.debug();
    EXPECT_EQ(bases, c.bases0) << c.axis.debug();
  }
  const std::vector<TensorDmaBundle> two = bundle({nb(2, 64, 64), nb(16, 4, 4)}).split_by_unit(32, 0);
  std::vector<int64_t> bases;
  for (const auto& p : two) bases.push_back(p.bases[0]);
  EXPECT_EQ(bases, (std::vector<int64_t>{0, 64, 32, 96}));
  EXPECT_EQ(bundle({nb(8, 32, 4)}).split_by_unit(16, 0)[2].bases[1], 8);

  EXPECT_EQ(panic_text([] { bundle({nb(8, 4, 4)}).split_by_unit(0, 0); }), "attempt to divide by zero");
  EXPECT_EQ(panic_text([] { bundle({nb(0, 4, 4)}).split_by_unit(16, 0); }), "attempt to divide by zero");
  EXPECT_NE(panic_text([] { TensorDmaBundle::split_axis_by_unit({bundle({nb(8, 4, 4)})}, 1, 0, 16); }), "<no panic>");
}

TEST_F(DmaBundleTest, TextAndStoredForms) {
  const TensorDmaBundle b = bundle({ab(L("a"), 4, 8, 16), nb(8, 1, 1)}, 100, 200);
  EXPECT_EQ(b.to_string(),
            "base: [100, 200]\n"
            "┌───────────┬─────┬──────┐\n"
            "│ tag       │ a_1 │ None │\n"
            "├───────────┼─────┼──────┤\n"
            "│ limit     │ 4   │ 8    │\n"
            "├───────────┼─────┼──────┤\n"
            "│ stride(0) │ 8   │ 1    │\n"
            "├───────────┼─────┼──────┤\n"
            "│ stride(1) │ 16  │ 1    │\n"
            "└───────────┴─────┴──────┘\n");
  EXPECT_EQ(b.axes[0].debug(),
            "AxisBundle { tag: LabelStride { label: AxisTagLabel { inner: \"a\" }, stride: 1 }, size: 4, strides: [8, 16] }");

  const std::string json =
      R"({"bases":[100,200],"axes":[{"tag":{"LabelStride":{"label":{"inner":"a"},"stride":1}},"size":4,"strides":[8,16]},)"
      R"({"tag":"None","size":8,"strides":[1,1]}]})";
  EXPECT_EQ(to_json(b), json);
  Result<TensorDmaBundle> back = from_json<TensorDmaBundle>(json);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, b);
  Result<TensorDmaBundle> compact = from_compact<TensorDmaBundle>(to_compact(b));
  ASSERT_TRUE(compact.has_value()) << compact.error().message();
  EXPECT_EQ(*compact, b);
}

}  // namespace
}  // namespace korvane
