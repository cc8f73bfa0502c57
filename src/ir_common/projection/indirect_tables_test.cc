#include "ir_common/projection/indirect_tables.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace korvane {
namespace {

AxisTag ls(const char* label, uint64_t stride) { return AxisTag::label_stride(AxisTagLabel::owned(label), stride); }

AxisAccessInfo entry(const char* label, uint64_t stride, uint64_t size, uint64_t rpad = 0,
                     std::optional<IndirectTag> indirect = std::nullopt) {
  AxisAccessInfo e;
  e.axis_label = AxisTagLabel::owned(label);
  e.axis_stride = stride;
  e.size = size;
  e.rpad = rpad;
  e.class_stride = 1;
  e.inner_stride = 1;
  e.indirect_access = indirect;
  return e;
}

IndirectVecs vecs_of(std::vector<std::pair<uint64_t, IndirectAccess>> entries) {
  IndirectVecs v;
  for (auto& [id, a] : entries) v.id_to_ind_access.emplace(id, std::move(a));
  return v;
}

const AxisTagSize kTable{ls("t", 1), 16};

TEST(ProjIndirectTables, Descriptions) {
  // Entries are taken by ascending position stride; unlabelled users and
  // table-less vectors give nothing.
  const std::vector<AxisAccessInfo> entries = {entry("h", 2, 3, 1, IndirectTag{0, 4}),
                                               entry("h", 1, 2, 0, IndirectTag{0, 1}),
                                               entry("x", 1, 5, 0, IndirectTag{1, 1})};
  const IndirectVecs vecs = vecs_of({{0, IndirectAccess{kTable, {1, 2}}}, {1, IndirectAccess{std::nullopt, {3}}}});
  const auto descs = indirect_table_descs(entries, vecs);
  ASSERT_EQ(descs.size(), 1u);
  EXPECT_EQ(descs[0], (IndirectTableDesc{kTable.tag, 16, 0, {{ls("h", 1), 2, 1}, {ls("h", 2), 4, 4}}}));
}

TEST(ProjIndirectTables, Reconcile) {
  struct Case {
    const char* name;
    IndirectVecs stream_vecs;
    IndirectVecs ram_vecs;
    std::vector<AxisAccessInfo> stream;
    std::vector<AxisAccessInfo> ram;
    IndirectVecs want_stream_vecs;
    IndirectVecs want_ram_vecs;
    std::vector<std::optional<IndirectTag>> want_indirect;  // per stream entry
  };
  const IndirectTag i0{0, 1};
  const IndirectTag i2{2, 1};
  const Case cases[] = {
      {"no tables", {}, {}, {entry("h", 1, 4)}, {entry("h", 1, 4)}, {}, {}, {std::nullopt}},
      {"equal tables vanish",
       vecs_of({{0, IndirectAccess{kTable, {3, 1, 2}}}}),
       vecs_of({{2, IndirectAccess{kTable, {3, 1, 2}}}}),
       {entry("h", 1, 3, 0, i0)},
       {entry("h", 1, 3, 0, i2)},
       {},
       {},
       {std::nullopt}},
      {"unequal tables leave the difference",
       vecs_of({{0, IndirectAccess{kTable, {10, 20, 30}}}}),
       vecs_of({{2, IndirectAccess{kTable, {1, 2, 3}}}}),
       {entry("h", 1, 3, 0, i0)},
       {entry("h", 1, 3, 0, i2)},
       vecs_of({{0, IndirectAccess{kTable, {9, 18, 27}}}}),
       {},
       {i0}},
      {"ram table moves to a plain stream axis",
       vecs_of({{4, IndirectAccess{std::nullopt, {7}}}}),
       vecs_of({{2, IndirectAccess{kTable, {0, 5, 10, 15}}}}),
       {entry("w", 1, 2), entry("h", 1, 3, 1)},
       {entry("h", 1, 4, 0, IndirectTag{2, 3})},
       vecs_of({{4, IndirectAccess{std::nullopt, {7}}}, {5, IndirectAccess{kTable, {0, -5, -10, -15}}}}),
       {},
       {std::nullopt, IndirectTag{5, 3}}},
      {"stream axis of another extent keeps the table on the ram side",
       {},
       vecs_of({{2, IndirectAccess{kTable, {0, 5, 10, 15}}}}),
       {entry("h", 1, 3)},
       {entry("h", 1, 4, 0, i2)},
       {},
       vecs_of({{2, IndirectAccess{kTable, {0, 5, 10, 15}}}}),
       {std::nullopt}},
      {"index axes listed in another order still pair",
       vecs_of({{0, IndirectAccess{kTable, {1, 2}}}}),
       vecs_of({{0, IndirectAccess{kTable, {1, 2}}}}),
       {entry("a", 1, 2, 0, IndirectTag{0, 2}), entry("b", 1, 2, 0, IndirectTag{0, 1})},
       {entry("b", 1, 2, 0, IndirectTag{0, 1}), entry("a", 1, 2, 0, IndirectTag{0, 2})},
       {},
       {},
       {std::nullopt, std::nullopt}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IndirectVecs stream_vecs = c.stream_vecs;
    IndirectVecs ram_vecs = c.ram_vecs;
    ShapeAccessInfo stream{c.stream, 0};
    const ShapeAccessInfo ram{c.ram, 0};
    reconcile_indirect_tables(stream_vecs, ram_vecs, stream, ram);
    EXPECT_EQ(stream_vecs, c.want_stream_vecs);
    EXPECT_EQ(ram_vecs, c.want_ram_vecs);
    ASSERT_EQ(stream.entries.size(), c.want_indirect.size());
    for (size_t i = 0; i < stream.entries.size(); ++i) EXPECT_EQ(stream.entries[i].indirect_access, c.want_indirect[i]);
  }
}

TEST(ProjIndirectTables, UnequalLengthsStop) {
  IndirectVecs stream_vecs = vecs_of({{0, IndirectAccess{kTable, {1, 2}}}});
  IndirectVecs ram_vecs = vecs_of({{0, IndirectAccess{kTable, {1, 2, 3}}}});
  ShapeAccessInfo stream{{entry("h", 1, 3, 0, IndirectTag{0, 1})}, 0};
  const ShapeAccessInfo ram{{entry("h", 1, 3, 0, IndirectTag{0, 1})}, 0};
  try {
    reconcile_indirect_tables(stream_vecs, ram_vecs, stream, ram);
    FAIL() << "no panic";
  } catch (const Panic& p) {
    EXPECT_EQ(std::string(p.message()), "assertion `left == right` failed\n  left: 2\n right: 3");
  }
}

}  // namespace
}  // namespace korvane
