// Lazy topological walk of a directed graph (Kahn's algorithm with a
// last-in-first-out store of ready nodes).
//
// A node is handed out only after every node with an edge into it. The walk
// is depth-first-like: the nodes that the node just handed out makes ready
// come next, in the order their edges were added; between sources the one
// with the highest index comes first. Nodes on a cycle, and all nodes reached
// from one, are never handed out: the walk just ends early, and a caller that
// needs every node compares the count with the graph's node count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include <fmt/core.h>

#include "base/digraph.h"
#include "base/check.h"
#include "base/error.h"
#include "base/fixed_bit_set.h"

namespace korvane {

// The state of one walk. The graph given to `next` must be the one given at
// construction, unchanged. A graph type offers node_count(), in_degree(v)
// and outgoing(v), a range of edge indices newest first, with
// edge(e).target.
class TopoSort {
 public:
  template <class Graph>
  explicit TopoSort(const Graph& graph) : visited_(graph.node_count()) {
    const size_t n = graph.node_count();
    in_degrees_.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      auto v = static_cast<NodeIndex>(i);
      uint64_t count = graph.in_degree(v);
      in_degrees_.push_back(count);
      if (count == 0) stack_.push_back(v);
    }
  }

  // The next node in dependency order, or nothing when the walk is over.
  template <class Graph>
  std::optional<NodeIndex> next(const Graph& graph) {
    while (!stack_.empty()) {
      NodeIndex v = stack_.back();
      stack_.pop_back();
      if (visited_.put(v)) continue;
      for (EdgeIndex e : graph.outgoing(v)) {
        NodeIndex w = graph.edge(e).target;
        if (w >= in_degrees_.size())
          panic_index_out_of_bounds(in_degrees_.size(), w);
        if (--in_degrees_[w] == 0) stack_.push_back(w);
      }
      return v;
    }
    return std::nullopt;
  }

 private:
  std::vector<NodeIndex> stack_;
  FixedBitSet visited_;
  // Per node, the incoming edges whose source has not been handed out yet.
  std::vector<uint64_t> in_degrees_;
};

// A walk together with the graph it walks; also an input range of node
// indices.
template <class Graph>
class TopoIter {
 public:
  explicit TopoIter(const Graph& graph) : sort_(graph), graph_(&graph) {}

  std::optional<NodeIndex> next() { return sort_.next(*graph_); }

  class iterator {
   public:
    using value_type = NodeIndex;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(TopoIter* walk) : walk_(walk) { ++*this; }
    NodeIndex operator*() const { return *current_; }
    iterator& operator++() {
      current_ = walk_->next();
      return *this;
    }
    void operator++(int) { ++*this; }
    friend bool operator==(const iterator& it, std::default_sentinel_t) { return !it.current_; }

   private:
    TopoIter* walk_ = nullptr;
    std::optional<NodeIndex> current_;
  };

  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  TopoSort sort_;
  const Graph* graph_;
};

// The nodes of `graph` in dependency order, up to the first node on or after
// a cycle.
template <class Graph>
std::vector<NodeIndex> topo_order(const Graph& graph) {
  std::vector<NodeIndex> order;
  TopoIter<Graph> walk(graph);
  while (auto v = walk.next()) order.push_back(*v);
  return order;
}

}  // namespace korvane
