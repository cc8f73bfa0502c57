// A directed multigraph with dense 32-bit node and edge indices.
//
// Parallel edges and self-loops are allowed. Each node keeps its outgoing and
// incoming edges as linked lists threaded through the edges, newest first:
// walks of a node's edges see the most recently added edge first, an order
// that graph walks (the topological sort among them) hand on to their users.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "base/check.h"

namespace korvane {

using NodeIndex = uint32_t;
using EdgeIndex = uint32_t;

template <class N, class E>
class DiGraph {
  static constexpr uint32_t END = std::numeric_limits<uint32_t>::max();

 public:
  struct Edge {
    NodeIndex source;
    NodeIndex target;
    E weight;
  };

  // The edges of one node in one direction, newest first.
  class EdgeRange {
   public:
    class iterator {
     public:
      using value_type = EdgeIndex;
      using difference_type = std::ptrdiff_t;
      iterator() = default;
      iterator(const DiGraph* g, uint32_t e, bool outgoing) : g_(g), e_(e), outgoing_(outgoing) {}
      EdgeIndex operator*() const { return e_; }
      iterator& operator++() {
        e_ = outgoing_ ? g_->links_[e_].next_out : g_->links_[e_].next_in;
        return *this;
      }
      iterator operator++(int) {
        iterator old = *this;
        ++*this;
        return old;
      }
      friend bool operator==(const iterator& a, const iterator& b) { return a.e_ == b.e_; }

     private:
      const DiGraph* g_ = nullptr;
      uint32_t e_ = END;
      bool outgoing_ = true;
    };

    EdgeRange(const DiGraph* g, uint32_t head, bool outgoing) : g_(g), head_(head), outgoing_(outgoing) {}
    iterator begin() const { return iterator(g_, head_, outgoing_); }
    iterator end() const { return iterator(g_, END, outgoing_); }

   private:
    const DiGraph* g_;
    uint32_t head_;
    bool outgoing_;
  };

  size_t node_count() const { return nodes_.size(); }
  size_t edge_count() const { return edges_.size(); }

  NodeIndex add_node(N weight) {
    if (nodes_.size() >= END) panic("DiGraph: too many nodes");
    nodes_.push_back(std::move(weight));
    heads_.push_back({END, END});
    return static_cast<NodeIndex>(nodes_.size() - 1);
  }

  // Adds an edge a -> b; both nodes must exist.
  EdgeIndex add_edge(NodeIndex a, NodeIndex b, E weight) {
    check_node(a);
    check_node(b);
    if (edges_.size() >= END) panic("DiGraph: too many edges");
    auto e = static_cast<EdgeIndex>(edges_.size());
    edges_.push_back({a, b, std::move(weight)});
    links_.push_back({heads_[a].out, heads_[b].in});
    heads_[a].out = e;
    heads_[b].in = e;
    return e;
  }

  const N& node_weight(NodeIndex v) const {
    check_node(v);
    return nodes_[v];
  }
  N& node_weight(NodeIndex v) {
    check_node(v);
    return nodes_[v];
  }
  const Edge& edge(EdgeIndex e) const {
    check_index(edges_.size(), e);
    return edges_[e];
  }

  // The edges leaving `v`, most recently added first.
  EdgeRange outgoing(NodeIndex v) const {
    check_node(v);
    return EdgeRange(this, heads_[v].out, true);
  }
  // The edges entering `v`, most recently added first.
  EdgeRange incoming(NodeIndex v) const {
    check_node(v);
    return EdgeRange(this, heads_[v].in, false);
  }

  // The number of edges entering `v`; parallel edges count each, a
  // self-loop once.
  size_t in_degree(NodeIndex v) const {
    size_t n = 0;
    for ([[maybe_unused]] EdgeIndex e : incoming(v)) ++n;
    return n;
  }

 private:
  struct Heads {
    uint32_t out;
    uint32_t in;
  };
  struct Links {
    uint32_t next_out;
    uint32_t next_in;
  };

  void check_node(NodeIndex v) const {
    check_index(nodes_.size(), v);
  }

  std::vector<N> nodes_;
  std::vector<Heads> heads_;
  std::vector<Edge> edges_;
  std::vector<Links> links_;
};

}  // namespace korvane
