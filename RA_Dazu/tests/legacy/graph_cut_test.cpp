// Max-flow graph: the small cases, random grids against an Edmonds-Karp reference, capacity limits
// and the grid arc index.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <queue>
#include <random>
#include <stdexcept>
#include <vector>

#include "legacy/GraphCut.h"

using Graph = GraphCut<float>;

TEST(GraphCut, SmallCases) {
  {
    // A graph without any nodes must still run and report a flow of 0.
    Graph g(2, 2);
    EXPECT_EQ(g.MaxFlow(), 0.0f);
  }
  // The expected flow is the smaller of the two terminal capacities, and side is 0 for the source
  // and 1 for the sink. With 5 and 3, 3 units pass straight through and the 2 left over put the
  // node on the source side. With 4 and 4 nothing is left, and the free node counts as side 0.
  struct Single {
    float source, sink, flow;
    int side;
  };
  for (const Single c : {Single{5, 3, 3, 0}, Single{3, 5, 3, 1}, Single{4, 4, 4, 0}}) {
    Graph g(1, 1);
    auto* n = g.AddNode(c.source, c.sink);
    EXPECT_EQ(g.MaxFlow(), c.flow);
    EXPECT_EQ(g.WhatSegment(n), c.side) << c.source << "," << c.sink;
    if (c.source == c.sink) {
      EXPECT_EQ(n->parent, nullptr);  // equal capacities leave the node free
    }
  }
  {
    Graph g(2, 1);
    auto* a = g.AddNode(10, 0);
    auto* b = g.AddNode(0, 10);
    // Both terminals offer 10, so the edge of 4 is the bottleneck: once it is full, a still has
    // source capacity and b still has sink capacity, which puts them on opposite sides.
    g.AddEdge(a, b, 4, 4);
    EXPECT_EQ(g.MaxFlow(), 4.0f);
    EXPECT_EQ(g.WhatSegment(a), 0);
    EXPECT_EQ(g.WhatSegment(b), 1);
    EXPECT_EQ(g.MaxFlow(), 4.0f);  // residuals carry over: nothing left to push
  }
  {
    Graph g(1, 1);
    auto* n = g.AddNode(2, 0);
    // The residual of 2 from AddNode is taken into account: 2 towards the source against 5 towards
    // the sink passes 2 units at once and leaves 2 - 5 = -3. A negative residual means spare sink
    // capacity.
    g.AddTerminalWeights(n, 0, 5);
    EXPECT_EQ(n->residual, -3.0f);
    EXPECT_EQ(g.Flow(), 2.0f);
    g.SetTerminalWeights(n, 1, 0);  // the previous residual is not taken into account
    EXPECT_EQ(n->residual, 1.0f);
    EXPECT_EQ(g.Flow(), 2.0f);
  }
}

TEST(GraphCut, RefusesBadSizesAndFullArrays) {
  // 65536 x 65536 is 2^32, which wraps to 0 in 32 bits. The last pair gives 2^29 nodes; at the
  // four arcs per node that the graph below holds, that is 2^31 arcs, one more than a 32-bit int
  // can count.
  for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 3}, {65536, 65536}, {1 << 15, 1 << 14}})
    EXPECT_THROW(Graph(w, h), std::invalid_argument) << w << "x" << h;

  Graph g(2, 1);
  auto* a = g.AddNode(1, 0);
  auto* b = g.AddNode(0, 1);
  EXPECT_THROW(g.AddNode(1, 1), std::length_error);
  // Each edge is stored as two arcs, so four edges fill the 8 arcs of a 2 x 1 graph. Parallel
  // edges between the same nodes are accepted and use up room like others.
  for (int k = 0; k < 4; ++k) g.AddEdge(a, b, 1, 1);
  EXPECT_THROW(g.AddEdge(a, b, 1, 1), std::length_error);
  // The refused calls must not have advanced the counts.
  EXPECT_EQ(g.NodeCount(), 2);
  EXPECT_EQ(g.ArcCount(), 8);
  g.Reset();
  EXPECT_EQ(g.NodeCount(), 0);
  EXPECT_EQ(g.ArcCount(), 0);
  EXPECT_EQ(g.Flow(), 0.0f);
  EXPECT_NO_THROW(g.AddNode(0, 0));
}

namespace {

// Edmonds-Karp on an edge list; node n is the source, n + 1 the sink.
struct Reference {
  struct Edge {
    int to;
    double cap;
  };
  explicit Reference(int n) : n(n), adj(size_t(n) + 2) {}
  // Each call appends an edge and its reverse together, so the partner of edge e is e ^ 1: 0 pairs
  // with 1, 2 with 3. Run and Reach depend on this, so edges must not be appended singly.
  void Add(int u, int v, double c, double rc) {
    adj[size_t(u)].push_back(int(edges.size()));
    edges.push_back({v, c});
    adj[size_t(v)].push_back(int(edges.size()));
    edges.push_back({u, rc});
  }
  // Repeatedly finds a shortest open path by breadth-first search and fills it until the sink
  // can't be reached. It changes the capacities in place, so Reach sees the residual graph only
  // after this has run.
  double Run() {
    const int s = n, t = n + 1;
    double flow = 0;
    for (;;) {
      std::vector<int> via(adj.size(), -1);
      std::queue<int> q;
      q.push(s);
      // via holds the edge by which a node was reached. -1 means not reached, and -2 marks the
      // source as visited although no edge leads to it.
      via[size_t(s)] = -2;
      while (!q.empty() && via[size_t(t)] == -1) {
        const int u = q.front();
        q.pop();
        for (int e : adj[size_t(u)])
          if (edges[size_t(e)].cap > 0 && via[size_t(edges[size_t(e)].to)] == -1) {
            via[size_t(edges[size_t(e)].to)] = e;
            q.push(edges[size_t(e)].to);
          }
      }
      if (via[size_t(t)] == -1) return flow;
      double f = std::numeric_limits<double>::max();
      // Walks back from the sink: the partner of the edge into v points at the node before v. The
      // smallest capacity on the way is what the path can carry.
      for (int v = t; v != s; v = edges[size_t(via[size_t(v)] ^ 1)].to) f = std::min(f, edges[size_t(via[size_t(v)])].cap);
      for (int v = t; v != s; v = edges[size_t(via[size_t(v)] ^ 1)].to) {
        edges[size_t(via[size_t(v)])].cap -= f;
        // The reverse edge gains what the forward edge loses, which lets a later path undo this
        // flow.
        edges[size_t(via[size_t(v)] ^ 1)].cap += f;
      }
      flow += f;
    }
  }
  // Nodes reachable in the residual graph from `from` (forward) or reaching it (backward).
  std::vector<char> Reach(int from, bool forward) const {
    std::vector<char> seen(adj.size(), 0);
    std::vector<int> stack{from};
    seen[size_t(from)] = 1;
    while (!stack.empty()) {
      const int u = stack.back();
      stack.pop_back();
      for (int e : adj[size_t(u)]) {
        const int v = edges[size_t(e)].to;
        // Going backward, the step from u to v stands for flow from v to u, so the capacity that
        // counts is that of the partner edge.
        const double cap = forward ? edges[size_t(e)].cap : edges[size_t(e ^ 1)].cap;
        if (cap > 0 && !seen[size_t(v)]) {
          seen[size_t(v)] = 1;
          stack.push_back(v);
        }
      }
    }
    return seen;
  }
  int n;
  std::vector<std::vector<int>> adj;
  std::vector<Edge> edges;
};

}  // namespace

// The parameter is the seed, so each instance builds the same grid on every run with the same
// library.
class GraphCutRandomGrid : public ::testing::TestWithParam<unsigned> {};

// Builds one random network in both solvers, then checks the flow, the weight of the cut given by
// WhatSegment, and the side of each node whose side is forced.
TEST_P(GraphCutRandomGrid, MatchesReferenceFlowAndCut) {
  constexpr int W = 20, H = 20, N = W * H;
  std::mt19937 rng(GetParam());
  // Whole numbers keep float and double sums exact.
  std::uniform_int_distribution<int> terminal(0, 20), edge(0, 10);
  std::vector<float> src(N), snk(N);
  struct E {
    int u, v;
    float c, rc;
  };
  std::vector<E> es;
  Graph g(W, H);
  std::vector<Graph::Node*> nodes;
  Reference ref(N);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      const int i = y * W + x;
      src[size_t(i)] = float(terminal(rng));
      snk[size_t(i)] = float(terminal(rng));
      nodes.push_back(g.AddNode(src[size_t(i)], snk[size_t(i)]));
      ref.Add(N, i, src[size_t(i)], 0);
      ref.Add(i, N + 1, snk[size_t(i)], 0);
      for (int k = 0; k < 2; ++k) {
        // Only the left and upper neighbours are linked. They come earlier in row order, so their
        // nodes already exist, and no edge is added twice.
        if ((k == 0 && x == 0) || (k == 1 && y == 0)) continue;
        const int j = k == 0 ? i - 1 : i - W;
        // Braces evaluate from left to right, so the two draws reach c and rc in a fixed order.
        const E e{i, j, float(edge(rng)), float(edge(rng))};
        es.push_back(e);
        g.AddEdge(nodes[size_t(i)], nodes[size_t(j)], e.c, e.rc);
        ref.Add(i, j, e.c, e.rc);
      }
    }
  const double expected = ref.Run();
  const float flow = g.MaxFlow();
  EXPECT_NEAR(flow, expected, 1e-3);

  double cut = 0;
  // A node on the source side cuts its sink link, and one on the sink side cuts its source link.
  // The original capacities are needed here, since the solver has used up its own.
  for (int i = 0; i < N; ++i)
    cut += g.WhatSegment(nodes[size_t(i)]) == 0 ? snk[size_t(i)] : src[size_t(i)];
  for (const E& e : es) {
    const int su = g.WhatSegment(nodes[size_t(e.u)]), sv = g.WhatSegment(nodes[size_t(e.v)]);
    if (su == 0 && sv == 1) cut += e.c;
    // With the sides swapped, the arc crossing from source side to sink side is the one from v to
    // u, whose capacity is rc.
    if (su == 1 && sv == 0) cut += e.rc;
  }
  EXPECT_NEAR(cut, flow, 1e-3);

  // Several minimum cuts may exist. Nodes the source still reaches are on its side in all of them,
  // and nodes that still reach the sink are on the other. The rest may fall either way and aren't
  // compared.
  const auto fromSource = ref.Reach(N, true);
  const auto toSink = ref.Reach(N + 1, false);
  int compared = 0;
  for (int i = 0; i < N; ++i) {
    if (fromSource[size_t(i)]) {
      EXPECT_EQ(g.WhatSegment(nodes[size_t(i)]), 0) << i;
      ++compared;
    } else if (toSink[size_t(i)]) {
      EXPECT_EQ(g.WhatSegment(nodes[size_t(i)]), 1) << i;
      ++compared;
    }
  }
  // Keeps the comparison from passing on almost no nodes: more than 200 of the 400 must be forced.
  EXPECT_GT(compared, N / 2);
}

INSTANTIATE_TEST_SUITE_P(Seeds, GraphCutRandomGrid, ::testing::Values(1u, 2u, 3u, 17u, 42u, 1234u, 99991u, 7u));

TEST(GraphCut, GridEdgeIndexMatchesNodeEdges) {
  constexpr int W = 5, H = 4;
  Graph g(W, H);
  std::vector<Graph::Node*> n;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      n.push_back(g.AddNode(0, 0));
      const size_t i = n.size() - 1;
      if (x > 0) g.AddEdge(n[i], n[i - 1], 1, 1);
      if (y > 0) g.AddEdge(n[i], n[i - W], 1, 1);
    }
  // The arc of node i towards j, as SetEdgeCapacity finds it.
  auto arcTo = [&](size_t i, size_t j) {
    for (auto* a = n[i]->first; a; a = a->next)
      if (a->head == n[j]) return a;
    return static_cast<Graph::Arc*>(nullptr);
  };
  // Each edge gets its own two values, 2 and 3 for the first, 4 and 5 for the next, so a leftover
  // capacity can't pass for a new one.
  float value = 2;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      for (bool left : {true, false}) {
        if ((left && x == 0) || (!left && y == 0)) continue;
        const size_t i = size_t(y * W + x), j = left ? i - 1 : i - W;
        g.SetGridEdgeCapacity(y, x, left, value);
        auto* a = arcTo(i, j);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->residual, value) << y << "," << x << " left " << left;
        EXPECT_EQ(a->sister->residual, value);
        g.SetEdgeCapacity(n[j], n[i], value + 1);  // from the other end: the same edge
        EXPECT_EQ(a->residual, value + 1);
        value += 2;
      }
  // Off the grid: nothing changes.
  const Graph::Arc before = *arcTo(W + 1, W);
  // Column W of row 1 would give node 1 * 5 + 5 = 10, the first of row 2, so the column needs its
  // own check. Node (0, 0) has no left edge.
  for (auto [y, x] : {std::pair{-1, 1}, {H, 1}, {1, W}, {1, -1}, {0, 0}}) g.SetGridEdgeCapacity(y, x, true, 99);
  EXPECT_EQ(arcTo(W + 1, W)->residual, before.residual);

  // A graph not built as the full grid: an index past the arcs added changes nothing.
  Graph partial(W, H);
  auto* p0 = partial.AddNode(0, 0);
  auto* p1 = partial.AddNode(0, 0);
  auto [a, b] = partial.AddEdge(p1, p0, 3, 3);
  partial.SetGridEdgeCapacity(H - 1, W - 1, false, 50);
  EXPECT_EQ(a->residual, 3.0f);
  EXPECT_EQ(b->residual, 3.0f);
  // The left edge of (0, 1) is the first one in grid order, and it is the one edge this graph has.
  partial.SetGridEdgeCapacity(0, 1, true, 50);
  EXPECT_EQ(a->residual, 50.0f);
  partial.SetEdgeCapacity(p0, p0, 7);  // no such arc
  EXPECT_EQ(a->residual, 50.0f);
}

TEST(GraphCut, ResetFlowKeepsTheGraph) {
  Graph g(3, 1);
  auto* a = g.AddNode(10, 0);
  auto* m = g.AddNode(0, 0);
  auto* b = g.AddNode(0, 10);
  g.AddEdge(a, m, 3, 0);
  g.AddEdge(m, b, 5, 0);
  EXPECT_EQ(g.MaxFlow(), 3.0f);
  // Clears the flow total but not the residuals: a -> m stays full and m -> b keeps 5 - 3 = 2. Had
  // the capacities been restored, the second run would give 4, not 2.
  g.ResetFlow();
  EXPECT_EQ(g.Flow(), 0.0f);
  EXPECT_EQ(g.NodeCount(), 3);
  g.SetEdgeCapacity(a, m, 4);  // reopen the bottleneck by 4 more
  EXPECT_EQ(g.MaxFlow(), 2.0f);  // m -> b has 2 left
  EXPECT_EQ(g.WhatSegment(b), 1);
}
