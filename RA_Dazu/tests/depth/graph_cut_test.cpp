// RectGraphCut: the cut's labels on small cases, against a plain max-flow, through both call
// orders, with overlapping weight steps, and its refusals.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <random>
#include <stdexcept>
#include <vector>

#include "frames/VmoFrame.h"
#include "modules/GraphModules.h"
#include "modules/RectGraphCut.h"

namespace {

using Cut = RectGraphCut<float>;
using Labels = std::vector<uint8_t>;

// Adds fixed weights; optionally meets its partner edge module inside the weight entry.
struct Rendezvous {
  // Guards the fields below. The modules touch them inside Meet, possibly from two threads, and
  // the test takes the same mutex to set armed.
  std::mutex mutex;
  std::condition_variable changed;
  // Counts arrivals while armed and is never set back, so one Rendezvous serves a single armed
  // run.
  int inside = 0;
  bool armed = false;
  bool overlapped = false;

  void Meet() {
    std::unique_lock<std::mutex> lock(mutex);
    // Unarmed callers pass straight through. Without this, a run that does both weight steps in
    // one thread would stall in the first module until the time limit.
    if (!armed) return;
    ++inside;
    changed.notify_all();
    // wait_for releases the mutex while it sleeps, so the partner can enter and raise the count.
    // The time limit keeps a lone caller from blocking forever.
    if (changed.wait_for(lock, std::chrono::seconds(20), [this] { return inside >= 2; })) overlapped = true;
  }
};

// Adds the same weights on each call. The cv::Mat member shares its pixels with the matrix passed
// in, and the Rendezvous is borrowed, so it must outlive the module.
class FixedNode : public NodeWeightModule {
public:
  explicit FixedNode(cv::Mat weights, Rendezvous* meet = nullptr)
      : NodeWeightModule("Fixed", {}), weights_(std::move(weights)), meet_(meet) {}
  void AddNodeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& plane) override {
    if (meet_) meet_->Meet();
    // Throws before the addition, so a failing call leaves the plane as it was. The flag stays set
    // until the test clears it.
    if (throwNext) throw std::runtime_error("node module failed");
    frameRead += frame.mode;
    plane.Mat() += weights_;
  }
  bool throwNext = false;
  uint32_t frameRead = 0;

private:
  cv::Mat weights_;
  Rendezvous* meet_;
};

// Horizontal weight (y, x) joins pixel (y, x) to its left neighbour, and vertical weight (y, x)
// joins it to the one above. Both planes have the size of the pixel grid.
class FixedEdges : public EdgeWeightModule {
public:
  FixedEdges(cv::Mat h, cv::Mat v, Rendezvous* meet = nullptr)
      : EdgeWeightModule("Fixed", {}), h_(std::move(h)), v_(std::move(v)), meet_(meet) {}
  void AddEdgeWeightsSimple(const vmo::Frame& frame, vmo::HetMem& h, vmo::HetMem& v) override {
    if (meet_) meet_->Meet();
    frameRead += frame.mode;
    h.Mat() += h_;
    v.Mat() += v_;
  }
  uint32_t frameRead = 0;

private:
  cv::Mat h_, v_;
  Rendezvous* meet_;
};

vmo::frame_sizes_t Sizes(cv::Size size) {
  vmo::frame_sizes_t s;
  s.workSize = size;
  return s;
}

// Bundles a frame, the two fixed modules and a cut of matching size with a border of 1. The typed
// module pointers are kept beside the GraphModules so that a test can still change a module after
// it is registered.
struct Scene {
  Scene(const cv::Mat& node, const cv::Mat& h, const cv::Mat& v, Rendezvous* meet = nullptr)
      : frame(Sizes(node.size()), false), cut(node.cols, node.rows, 1) {
    nodeModule = std::make_shared<FixedNode>(node, meet);
    edgeModule = std::make_shared<FixedEdges>(h, v, meet);
    modules.AddNode(nodeModule);
    modules.AddEdge(edgeModule);
  }
  Labels Run() {
    // Labels start at 0, which is neither 4 nor 8, so a pixel the cut fails to write shows up in
    // the comparison.
    Labels labels(static_cast<size_t>(cut.GetWidth() * cut.GetHeight()), 0);
    cut.Run(&frame, &modules, labels.data());
    return labels;
  }
  vmo::Frame frame;
  GraphModules modules;
  std::shared_ptr<FixedNode> nodeModule;
  std::shared_ptr<FixedEdges> edgeModule;
  Cut cut;
};

// Fills row by row: in a 2 x 2 grid, value 3 goes to row 1, column 1. The list must hold at least
// rows x cols values, because the iterator is not checked.
cv::Mat Grid(int rows, int cols, std::initializer_list<float> values) {
  cv::Mat m(rows, cols, CV_32FC1);
  auto it = values.begin();
  for (int i = 0; i < rows * cols; ++i) m.at<float>(i / cols, i % cols) = *it++;
  return m;
}

Labels CutOnce(const cv::Mat& node, const cv::Mat& h, const cv::Mat& v) {
  Scene scene(node, h, v);
  return scene.Run();
}

// Label 4 marks the sink side, where negative weights pull, and 8 the source side. A pixel with no
// pull either way gets 8.
TEST(RectGraphCut, TableOfSmallCases) {
  struct Case {
    const char* what;
    cv::Mat node, h, v;
    Labels expected;
  };
  const cv::Mat z23 = cv::Mat::zeros(2, 3, CV_32FC1), e23 = cv::Mat(2, 3, CV_32FC1, cv::Scalar(7));
  // Here z21 has 1 row and 2 columns and z12 has 2 rows and 1 column, the reverse of the order in
  // z23.
  const cv::Mat z21 = cv::Mat::zeros(1, 2, CV_32FC1), z12 = cv::Mat::zeros(2, 1, CV_32FC1);
  const cv::Mat z11 = cv::Mat::zeros(1, 1, CV_32FC1);
  // For weights 5 and -6 joined by 2, splitting the pair costs 2, putting both on the sink side
  // costs 5 and both on the source side 6, so the split {8, 4} wins. With 2, -6 and 5, giving up
  // the 2 is cheapest and both become 4. With 5, -2 and 6, giving up the 2 of the second pixel
  // makes both 8.
  const std::vector<Case> cases = {
      {"all zero", z23, e23, e23, Labels(6, 8)},
      {"all negative", cv::Mat(2, 3, CV_32FC1, cv::Scalar(-2)), e23, e23, Labels(6, 4)},
      {"all positive", cv::Mat(2, 3, CV_32FC1, cv::Scalar(3)), e23, e23, Labels(6, 8)},
      // +a | -b joined by c, horizontally: c smallest, a smallest, b smallest.
      {"c smallest", Grid(1, 2, {5, -6}), Grid(1, 2, {0, 2}), z21, {8, 4}},
      {"a smallest", Grid(1, 2, {2, -6}), Grid(1, 2, {0, 5}), z21, {4, 4}},
      {"b smallest", Grid(1, 2, {5, -2}), Grid(1, 2, {0, 6}), z21, {8, 8}},
      // The same pair vertically.
      {"c smallest vertical", Grid(2, 1, {5, -6}), z12, Grid(2, 1, {0, 2}), {8, 4}},
      {"a smallest vertical", Grid(2, 1, {2, -6}), z12, Grid(2, 1, {0, 5}), {4, 4}},
      {"b smallest vertical", Grid(2, 1, {5, -2}), z12, Grid(2, 1, {0, 6}), {8, 8}},
      {"1x1 negative", Grid(1, 1, {-1}), z11, z11, {4}},
      {"1x1 zero", z11, z11, z11, {8}},
      {"1x1 positive", Grid(1, 1, {1}), z11, z11, {8}},
      // Column 0 of the horizontal plane and row 0 of the vertical plane join nothing.
      {"ignored rim values", Grid(2, 2, {5, -6, 5, -6}), Grid(2, 2, {1000, 2, 1000, 2}),
       Grid(2, 2, {1000, 1000, 0, 0}), {8, 4, 8, 4}},
  };
  // Each case runs twice on one cut object, so the labels must not depend on flow or queues left
  // by the first run.
  for (const Case& c : cases) {
    Scene scene(c.node, c.h, c.v);
    EXPECT_EQ(scene.Run(), c.expected) << c.what;
    EXPECT_EQ(scene.Run(), c.expected) << c.what << " (second run)";
  }
}

// Plain Edmonds-Karp over the same graph: pixels, source and sink, one arc each way per edge.
struct Reference {
  struct Arc {
    int to;
    int64_t residual;
  };
  // Arcs are stored in pairs by Add, at indices 2k and 2k + 1, so a ^ 1 is the opposite arc of a.
  // Adding a single arc would break this for every later pair.
  std::vector<Arc> arcs;
  std::vector<std::vector<int>> out;
  int source, sink;

  explicit Reference(int nodes) : out(nodes + 2), source(nodes), sink(nodes + 1) {}
  void Add(int a, int b, int64_t capAB, int64_t capBA) {
    out[a].push_back(static_cast<int>(arcs.size()));
    arcs.push_back({b, capAB});
    out[b].push_back(static_cast<int>(arcs.size()));
    arcs.push_back({a, capBA});
  }
  // Finds a shortest residual path breadth first, pushes its bottleneck and repeats. The residuals
  // it leaves behind are the input of ReachSink, so it has to run first.
  int64_t MaxFlow() {
    int64_t total = 0;
    for (;;) {
      // Holds the arc by which each node was reached; -1 means not reached. The source gets -2, so
      // it counts as visited without having an arc.
      std::vector<int> via(out.size(), -1);
      std::deque<int> queue{source};
      via[source] = -2;
      while (!queue.empty() && via[sink] == -1) {
        const int u = queue.front();
        queue.pop_front();
        for (int a : out[u]) {
          if (arcs[a].residual > 0 && via[arcs[a].to] == -1) {
            via[arcs[a].to] = a;
            queue.push_back(arcs[a].to);
          }
        }
      }
      if (via[sink] == -1) return total;
      int64_t f = INT64_MAX;
      // Walks back from the sink: via[v] leads into v, so the target of its sister arc is the
      // previous node. If arc 6 goes u to v, arc 7 goes v to u and yields u.
      for (int v = sink; v != source; v = arcs[via[v] ^ 1].to) f = std::min(f, arcs[via[v]].residual);
      for (int v = sink; v != source; v = arcs[via[v] ^ 1].to) {
        arcs[via[v]].residual -= f;
        // Raising the opposite residual lets a later path take this flow back, without which the
        // search could stop below the maximum.
        arcs[via[v] ^ 1].residual += f;
      }
      total += f;
    }
  }
  // Nodes with a residual path to the sink.
  std::vector<bool> ReachSink() const {
    std::vector<bool> reach(out.size(), false);
    std::deque<int> queue{sink};
    reach[sink] = true;
    while (!queue.empty()) {
      const int v = queue.front();
      queue.pop_front();
      for (int a : out[v]) {  // arc a: v -> u; its sister a ^ 1: u -> v
        const int u = arcs[a].to;
        if (!reach[u] && arcs[a ^ 1].residual > 0) {
          reach[u] = true;
          queue.push_back(u);
        }
      }
    }
    return reach;
  }
};

// By max-flow min-cut, a labelling whose cost equals the maximum flow is a minimum cut. Several
// cuts can tie, so the labels are also compared with one particular cut: a pixel is 4 exactly when
// it can still reach the sink.
TEST(RectGraphCut, MatchesAPlainMaxFlowOnRandomGrids) {
  const int w = 40, h = 30;
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> nodeDist(-100, 100), edgeDist(0, 50);
    cv::Mat node(h, w, CV_32FC1), hor(h, w, CV_32FC1), ver(h, w, CV_32FC1);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        // Whole numbers this small are exact in float, so the later casts to int64_t lose nothing
        // and costs can be compared with EXPECT_EQ.
        node.at<float>(y, x) = static_cast<float>(nodeDist(rng));
        hor.at<float>(y, x) = static_cast<float>(edgeDist(rng));
        ver.at<float>(y, x) = static_cast<float>(edgeDist(rng));
      }
    }
    const Labels labels = CutOnce(node, hor, ver);

    Reference ref(w * h);
    int64_t cutCost = 0;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const int p = y * w + x;
        const int64_t wt = static_cast<int64_t>(node.at<float>(y, x));
        ref.Add(ref.source, p, std::max<int64_t>(wt, 0), 0);
        ref.Add(p, ref.sink, std::max<int64_t>(-wt, 0), 0);
        const bool sinkSide = labels[p] == 4;
        // A pixel pays for the terminal arc its side cuts: weight 5 on the sink side costs 5,
        // weight -6 on the source side costs 6, and either on its own side costs 0.
        cutCost += sinkSide ? std::max<int64_t>(wt, 0) : std::max<int64_t>(-wt, 0);
        // Looking only left and up adds each neighbour pair once. Column 0 and row 0 have no such
        // neighbour, so their weights are skipped.
        if (x > 0) {
          const int64_t c = static_cast<int64_t>(hor.at<float>(y, x));
          ref.Add(p - 1, p, c, c);
          if ((labels[p - 1] == 4) != sinkSide) cutCost += c;
        }
        if (y > 0) {
          const int64_t c = static_cast<int64_t>(ver.at<float>(y, x));
          ref.Add(p - w, p, c, c);
          if ((labels[p - w] == 4) != sinkSide) cutCost += c;
        }
      }
    }
    const int64_t flow = ref.MaxFlow();
    EXPECT_EQ(cutCost, flow) << "seed " << seed;
    const std::vector<bool> reach = ref.ReachSink();
    int mismatches = 0;
    for (int p = 0; p < w * h; ++p) mismatches += (labels[p] == 4) != reach[p];
    EXPECT_EQ(mismatches, 0) << "seed " << seed;
  }
}

TEST(RectGraphCut, LowerLevelCallOrderGivesTheLabelsOfRun) {
  const int w = 23, h = 17, b = 1;
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> nodeDist(-60, 60), edgeDist(0, 30);
  cv::Mat node(h, w, CV_32FC1), hor(h, w, CV_32FC1), ver(h, w, CV_32FC1);
  // With one index, at counts elements row by row, so i is row i / w, column i % w.
  for (int i = 0; i < w * h; ++i) {
    node.at<float>(i) = static_cast<float>(nodeDist(rng));
    hor.at<float>(i) = static_cast<float>(edgeDist(rng));
    ver.at<float>(i) = static_cast<float>(edgeDist(rng));
  }
  const Labels viaRun = CutOnce(node, hor, ver);

  Cut cut(w, h, b);
  const int W = cut.GridWidth(), H = cut.GridHeight();
  // The horizontal plane needs one column more than the padded grid and the vertical plane one row
  // more; SetEdgeWeights refuses other shapes.
  cv::Mat paddedH = cv::Mat::zeros(H, W + 1, CV_32FC1), paddedV = cv::Mat::zeros(H + 1, W, CV_32FC1);
  // Column 0 joins nothing and is dropped, and column x lands at b + x, so 1 goes to 2 and 22 to
  // 23. Size and type match the target region, so copyTo writes into paddedH instead of allocating
  // a new matrix.
  hor.colRange(1, w).copyTo(paddedH(cv::Rect(b + 1, b, w - 1, h)));
  ver.rowRange(1, h).copyTo(paddedV(cv::Rect(b, b + 1, w, h - 1)));
  for (int round = 0; round < 2; ++round) {
    if (round == 0) {
      cut.Reset();
      cut.SetupNodes(node);
    } else {
      // The second round reuses the nodes set up in round 0, replacing their weights instead of
      // calling Reset and SetupNodes again.
      cut.ResetQueues();
      cut.SetNodeWeights(node);
    }
    cut.SetEdgeWeights(paddedH, paddedV);
    cut.MaxFlow();
    Labels labels(w * h);
    cut.GetLabels(labels.data());
    EXPECT_EQ(labels, viaRun) << "round " << round;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(cut.WhatSegment(y, x), viaRun[y * w + x] == 4 ? 1 : 0);
  }
  EXPECT_GT(cut.Augmentations(), 0);
}

TEST(RectGraphCut, ConcurrentWeightStepsOverlapOnLaterRuns) {
  std::mt19937 rng(3);
  cv::Mat node(24, 32, CV_32FC1), hor(24, 32, CV_32FC1), ver(24, 32, CV_32FC1);
  // On a float matrix randu draws fractions, unlike the whole-number weights of the tests above.
  cv::randu(node, -50, 50);
  cv::randu(hor, 0, 20);
  cv::randu(ver, 0, 20);
  Rendezvous meet;
  Scene scene(node, hor, ver, &meet);
  const Labels first = scene.Run();  // fills the grid in this thread
  {
    std::lock_guard<std::mutex> lock(meet.mutex);
    meet.armed = true;
  }
  const Labels second = scene.Run();
  EXPECT_TRUE(meet.overlapped);
  EXPECT_EQ(first, second);
}

TEST(RectGraphCut, RefusesBadSizesAndKeepsWorkingAfterAModuleError) {
  EXPECT_THROW(Cut(4, 3, 0), std::invalid_argument);
  EXPECT_THROW(Cut(0, 3, 1), std::invalid_argument);
  EXPECT_THROW(Cut(4, 0, 1), std::invalid_argument);
  // 2^40 pixels, far beyond what a 32-bit index can count.
  EXPECT_THROW(Cut(1 << 20, 1 << 20, 1), std::invalid_argument);

  Cut cut(4, 3, 1);
  const cv::Mat good = cv::Mat::zeros(3, 4, CV_32FC1);
  // The refusals cover a wrong column count, a wrong element type and a wrong row count in turn.
  EXPECT_THROW(cut.SetupNodes(cv::Mat::zeros(3, 3, CV_32FC1)), std::invalid_argument);
  EXPECT_THROW(cut.SetupNodes(cv::Mat::zeros(3, 4, CV_64FC1)), std::invalid_argument);
  EXPECT_THROW(cut.SetNodeWeights(cv::Mat::zeros(4, 4, CV_32FC1)), std::invalid_argument);
  cut.SetupNodes(good);
  // A second SetupNodes needs a Reset in between, as the calls further down show.
  EXPECT_THROW(cut.SetupNodes(good), std::logic_error);
  EXPECT_THROW(cut.SetEdgeWeights(cv::Mat::zeros(5, 6, CV_32FC1), cv::Mat::zeros(5, 6, CV_32FC1)),
               std::invalid_argument);
  // The horizontal plane has the right 5 x 7 shape here, so it is the vertical one, a column too
  // wide, that is refused.
  EXPECT_THROW(cut.SetEdgeWeights(cv::Mat::zeros(5, 7, CV_32FC1), cv::Mat::zeros(6, 7, CV_32FC1)),
               std::invalid_argument);
  // The row comes first: row 3 is one past the last of 3 rows.
  EXPECT_THROW(cut.WhatSegment(3, 0), std::out_of_range);
  cut.Reset();
  cut.SetupNodes(good);

  // A frame of another working size, and null arguments.
  Scene scene(cv::Mat(3, 4, CV_32FC1, cv::Scalar(-1)), good, good);
  vmo::Frame other(Sizes({5, 3}), false);
  Labels labels(12);
  EXPECT_THROW(scene.cut.Run(&other, &scene.modules, labels.data()), std::invalid_argument);
  EXPECT_THROW(scene.cut.Run(nullptr, &scene.modules, labels.data()), std::invalid_argument);
  EXPECT_THROW(scene.cut.Run(&scene.frame, nullptr, labels.data()), std::invalid_argument);
  EXPECT_THROW(scene.cut.Run(&scene.frame, &scene.modules, nullptr), std::invalid_argument);

  // The refused calls above must leave the cut usable, and weights of -1 throughout give label 4
  // everywhere.
  EXPECT_EQ(scene.Run(), Labels(12, 4));
  scene.nodeModule->throwNext = true;
  EXPECT_THROW(scene.Run(), std::runtime_error);
  // The module does not clear the flag itself, so without this the last run would throw again.
  scene.nodeModule->throwNext = false;
  EXPECT_EQ(scene.Run(), Labels(12, 4));
}

}  // namespace
