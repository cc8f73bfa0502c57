#include "base/topo.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/digraph.h"
#include "base/fixed_bit_set.h"

namespace korvane {
namespace {

using Graph = DiGraph<std::string, int>;
using Order = std::vector<NodeIndex>;

Graph make_graph(size_t nodes, const std::vector<std::pair<NodeIndex, NodeIndex>>& edges) {
  Graph g;
  for (size_t i = 0; i < nodes; ++i) g.add_node(std::string(1, static_cast<char>('A' + i)));
  for (auto [a, b] : edges) g.add_edge(a, b, 0);
  return g;
}

TEST(DiGraph, ListsEdgesNewestFirst) {
  Graph g = make_graph(3, {{0, 1}, {0, 2}, {0, 1}, {2, 2}});
  std::vector<NodeIndex> targets;
  for (EdgeIndex e : g.outgoing(0)) targets.push_back(g.edge(e).target);
  EXPECT_EQ(targets, (Order{1, 2, 1}));
  EXPECT_EQ(g.in_degree(1), 2u);
  EXPECT_EQ(g.in_degree(2), 2u);
  EXPECT_EQ(g.in_degree(0), 0u);
  EXPECT_EQ(g.node_weight(2), "C");
  EXPECT_EQ(g.edge_count(), 4u);
  try {
    g.add_edge(0, 3, 0);
    ADD_FAILURE();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "index out of bounds: the len is 3 but the index is 3");
  }
}

TEST(FixedBitSet, PutAndContains) {
  FixedBitSet bits(70);
  EXPECT_FALSE(bits.put(69));
  EXPECT_TRUE(bits.put(69));
  EXPECT_TRUE(bits.contains(69));
  EXPECT_FALSE(bits.contains(3));
  EXPECT_FALSE(bits.contains(700));
  EXPECT_EQ(bits.count_ones(), 1u);
  try {
    bits.put(70);
    ADD_FAILURE();
  } catch (const Panic& p) {
    EXPECT_STREQ(p.what(), "insert at index 70 exceeds fixbitset size 70");
  }
}

TEST(TopoSort, Orders) {
  enum : NodeIndex { A, B, C, D };
  struct Case {
    const char* name;
    size_t nodes;
    std::vector<std::pair<NodeIndex, NodeIndex>> edges;
    Order want;
  };
  const Case cases[] = {
      {"empty graph", 0, {}, {}},
      {"self-loop", 1, {{A, A}}, {}},
      {"cycle and isolated node", 3, {{A, B}, {B, A}}, {C}},
      {"parallel edges", 2, {{A, B}, {A, B}}, {A, B}},
      {"isolated nodes, highest index first", 3, {}, {C, B, A}},
      {"successors in edge order, depth first", 4, {{A, B}, {A, C}, {B, D}}, {A, B, D, C}},
      {"diamond", 4, {{A, B}, {A, C}, {B, D}, {C, D}}, {A, B, C, D}},
      {"reached from a cycle", 4, {{A, B}, {B, A}, {B, C}, {D, C}}, {D}},
      {"ready successor before older sources", 4, {{C, A}, {D, B}, {B, A}}, {D, B, C, A}},
  };
  for (const auto& c : cases) {
    Graph g = make_graph(c.nodes, c.edges);
    EXPECT_EQ(topo_order(g), c.want) << c.name;
  }
}

TEST(TopoSort, StaysDoneAndIsLazy) {
  Graph g = make_graph(3, {{0, 1}, {1, 2}});
  TopoSort sort(g);
  EXPECT_EQ(sort.next(g), 0u);
  EXPECT_EQ(sort.next(g), 1u);
  EXPECT_EQ(sort.next(g), 2u);
  EXPECT_EQ(sort.next(g), std::nullopt);
  EXPECT_EQ(sort.next(g), std::nullopt);

  TopoIter walk(g);
  std::vector<std::string> names;
  for (NodeIndex v : walk) {
    names.push_back(g.node_weight(v));
    if (v == 1) break;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(walk.next(), 2u);
}

}  // namespace
}  // namespace korvane
