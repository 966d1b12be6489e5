// The weight-module class tree: names, flags, the accelerated fallback and the row loops.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <tbb/global_control.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "ModuleScene.h"
#include "modules/EdgeWeightParallelModule.h"
#include "modules/GraphModules.h"
#include "modules/NodeWeightParallelModule.h"
#include "utils/het_mem.h"

namespace {

using Rows = tbb::blocked_range<size_t>;

// Drives the base classes of the weight modules with small derived ones that count their calls and
// add fixed patterns, so a test can check both the path taken and the pixels touched. The default
// accelerated entry clears bit 0 of flags and hands over to the simple entry; a list reads that
// bit to choose the entry next time. The row-parallel bases check the planes, set up once, share
// out the rows and, for nodes, finish once. Modules add to what a plane holds, so it has to start
// from a known value.
vmo::HetMem Plane(cv::Size size, float value = 0.0f) {
  vmo::HetMem plane(size.width, size.height, vmo::HetMem::FMT_32FC1);
  plane.Mat().setTo(cv::Scalar(value));
  return plane;
}

// Adds x + 1000 y to every pixel: a result that shows which rows ran and how often.
float Expected(int x, int y) { return float(x) + 1000.0f * float(y); }

// A simple-only node module; the accelerated entry is the base default, counted on the way.
class SimpleNode : public NodeWeightModule {
public:
  SimpleNode() : NodeWeightModule("Simple", {}) {}
  // Adds instead of assigning, so a second run over the same plane would double the values and be
  // noticed.
  void AddNodeWeightsSimple(const vmo::Frame&, vmo::HetMem& w) override {
    ++simpleCalls;
    for (int y = 0; y < w.height(); ++y)
      for (int x = 0; x < w.width(); ++x) w.Mat().at<float>(y, x) += Expected(x, y);
  }
  void AddNodeWeightsAccelerated(const vmo::Frame& f, vmo::HetMem& w) override {
    ++acceleratedCalls;
    // The qualified name is needed: a plain call would come back to this override without end.
    NodeWeightModule::AddNodeWeightsAccelerated(f, w);
  }
  int simpleCalls = 0;
  int acceleratedCalls = 0;
};

// A row-parallel node module recording its calls.
class RowNode : public NodeWeightParallelModule {
public:
  explicit RowNode(const std::string& name = "Disparity") : NodeWeightParallelModule(name, {}) {}
  void SetupParallel(const vmo::Frame&, vmo::HetMem&) override { ++setups; }
  void FinishParallel(const vmo::Frame&, vmo::HetMem&) override { ++finishes; }
  // The range is half-open: begin is included and end is not. Workers write different rows of w,
  // so the weights need no lock.
  void AddNodeWeightsSimpleRows(const vmo::Frame&, vmo::HetMem& w, const Rows& rows) override {
    {
      // The inner block releases the lock before the pixel loop; held longer, it would make the
      // workers wait for each other.
      std::lock_guard<std::mutex> lock(mutex);
      ranges.emplace_back(rows.begin(), rows.end());
    }
    for (size_t y = rows.begin(); y < rows.end(); ++y) {
      float* row = reinterpret_cast<float*>(w.ptr(static_cast<int>(y)));
      for (int x = 0; x < w.width(); ++x) row[x] += Expected(x, static_cast<int>(y));
    }
  }
  // Guards ranges, which several workers may extend at once. The counters go without it, as setup
  // and finish run once around the row loop.
  std::mutex mutex;
  std::vector<std::pair<size_t, size_t>> ranges;
  int setups = 0;
  int finishes = 0;
};

class RowEdge : public EdgeWeightParallelModule {
public:
  RowEdge() : EdgeWeightParallelModule("Gauss", {}) {}
  void SetupParallel(const vmo::Frame&) override { ++setups; }
  // The amounts 1 and 2 show which plane was written, and a row handled twice would read 2 and 4.
  void AddEdgeWeightsSimpleRows(const vmo::Frame&, vmo::HetMem& h, vmo::HetMem& v, const Rows& rows) override {
    for (size_t y = rows.begin(); y < rows.end(); ++y) {
      for (int x = 0; x < h.width(); ++x) {
        h.Mat().at<float>(static_cast<int>(y), x) += 1.0f;
        v.Mat().at<float>(static_cast<int>(y), x) += 2.0f;
      }
    }
  }
  int setups = 0;
};

// Pixel (3, 2) must hold 2003 after one run and 4006 after two. The values at these sizes are
// whole numbers that a float holds exactly, so they are compared without tolerance.
void ExpectRowResult(const vmo::HetMem& w, int times) {
  for (int y = 0; y < w.height(); ++y)
    for (int x = 0; x < w.width(); ++x) ASSERT_EQ(w.Mat().at<float>(y, x), times * Expected(x, y)) << x << "," << y;
}

TEST(WeightModules, NamesFlagsAndDefaults) {
  RowNode node;
  RowEdge edge;
  // The module was built with "Disparity"; the base class adds the ending.
  EXPECT_EQ(node.name, "DisparityNode");
  EXPECT_EQ(edge.name, "GaussEdge");
  EXPECT_FALSE(node.serial);
  // A new module starts with bits 0 and 1 set.
  EXPECT_EQ(node.flags.load(), 3);
  SimpleNode simple;
  EXPECT_TRUE(simple.serial);
  // A module without internal flags ignores the setting, and reading gives -1 for whatever name is
  // asked.
  simple.SetInternalFlag("anything", 7);
  EXPECT_EQ(simple.GetInternalFlag("anything"), -1);
  EXPECT_EQ(simple.GetInternalFlag(""), -1);
}

TEST(WeightModules, DefaultAcceleratedGivesSimpleResultThenListUsesSimpleEntry) {
  auto frame = module_test::MakeModuleScene({.size = {17, 9}});
  auto module = std::make_shared<SimpleNode>();
  GraphModules lists;
  lists.AddNode(module);

  vmo::HetMem first = Plane(frame->workSize);
  lists.AddNodeWeights(*frame, first);
  // The list tried the accelerated entry, whose default called the simple one, hence one call of
  // each.
  EXPECT_EQ(module->acceleratedCalls, 1);
  EXPECT_EQ(module->simpleCalls, 1);
  EXPECT_EQ(module->flags.load() & 1, 0);
  EXPECT_EQ(module->flags.load(), 2);  // only bit 0 goes
  ExpectRowResult(first, 1);

  vmo::HetMem second = Plane(frame->workSize);
  lists.AddNodeWeights(*frame, second);
  // Still 1: with bit 0 cleared the list now skips the accelerated entry.
  EXPECT_EQ(module->acceleratedCalls, 1);
  EXPECT_EQ(module->simpleCalls, 2);
  ExpectRowResult(second, 1);
}

TEST(WeightModules, SerialRowModuleGetsOneCallOverAllRows) {
  auto frame = module_test::MakeModuleScene({.size = {13, 11}});
  RowNode node;
  node.serial = true;
  vmo::HetMem w = Plane(frame->workSize);
  node.AddNodeWeightsAccelerated(*frame, w);
  ASSERT_EQ(node.ranges.size(), 1u);
  // All 11 rows in a single half-open range, from 0 up to 11.
  EXPECT_EQ(node.ranges[0], std::make_pair(size_t(0), size_t(11)));
  EXPECT_EQ(node.setups, 1);
  EXPECT_EQ(node.finishes, 1);
  // The accelerated entry of the row-parallel base is a fallback too, so it clears the bit even
  // for a serial module.
  EXPECT_EQ(node.flags.load() & 1, 0);
  ExpectRowResult(w, 1);
}

TEST(WeightModules, ParallelRowsCoverEveryRowOnce) {
  // How TBB divides the 77 rows is not fixed, so the test checks the sums. A missed row would stay
  // at zero and a repeated one would be doubled.
  auto frame = module_test::MakeModuleScene({.size = {31, 77}});
  RowNode node;
  vmo::HetMem w = Plane(frame->workSize);
  node.AddNodeWeightsSimple(*frame, w);
  ExpectRowResult(w, 1);
  EXPECT_EQ(node.setups, 1);
  EXPECT_EQ(node.finishes, 1);
  EXPECT_EQ(node.flags.load() & 1, 1);  // the simple entry leaves the bit alone
}

TEST(WeightModules, HeightZeroStillSetsUpAndFinishesOnce) {
  for (bool serial : {true, false}) {
    auto frame = module_test::MakeModuleScene({.size = {0, 0}});
    RowNode node;
    node.serial = serial;
    // A default-constructed plane has no size and so matches the 0 x 0 frame.
    vmo::HetMem empty;
    node.AddNodeWeightsAccelerated(*frame, empty);
    EXPECT_EQ(node.setups, 1);
    EXPECT_EQ(node.finishes, 1);
    // One call with an empty range is allowed, as is no call at all; tbb::parallel_for does not
    // run its body for an empty range.
    EXPECT_LE(node.ranges.size(), 1u);
    for (const auto& r : node.ranges) EXPECT_EQ(r.first, r.second);

    RowEdge edge;
    edge.serial = serial;
    vmo::HetMem h, v;
    edge.AddEdgeWeightsSimple(*frame, h, v);
    EXPECT_EQ(edge.setups, 1);
  }
}

TEST(WeightModules, WrongPlanesAreRefusedBeforeAnything) {
  auto frame = module_test::MakeModuleScene({.size = {16, 12}});
  vmo::HetMem wrongSize = Plane({16, 11}, 5.0f);
  // Integers of four bytes have the same size as floats, so only a look at the type can tell these
  // planes apart.
  vmo::HetMem wrongType(16, 12, vmo::HetMem::FMT_32SC1);
  wrongType.Mat().setTo(cv::Scalar(5));
  vmo::HetMem canvas = Plane({20, 12}, 5.0f);
  vmo::HetMem view = canvas(16, 12);  // right size, but rows have gaps
  vmo::HetMem good = Plane(frame->workSize);
  // Each plane breaks one rule: the height, the pixel type, or rows that follow each other without
  // gaps.
  for (vmo::HetMem* bad : {&wrongSize, &wrongType, &view}) {
    RowNode node;
    EXPECT_THROW(node.AddNodeWeightsAccelerated(*frame, *bad), std::invalid_argument);
    EXPECT_EQ(node.setups, 0);
    EXPECT_TRUE(node.ranges.empty());
    // The check comes before the fallback, so a refused call does not cost the module its
    // accelerated bit.
    EXPECT_EQ(node.flags.load(), 3);
    RowEdge edge;
    // The bad plane is the vertical one here and the horizontal one in the next call, which also
    // covers both entries.
    EXPECT_THROW(edge.AddEdgeWeightsAccelerated(*frame, good, *bad), std::invalid_argument);
    EXPECT_THROW(edge.AddEdgeWeightsSimple(*frame, *bad, good), std::invalid_argument);
    EXPECT_EQ(edge.setups, 0);
    // The good plane stays at zero, so both planes are checked before either is written.
    EXPECT_EQ(cv::countNonZero(good.Mat()), 0);
  }
  EXPECT_EQ(cv::countNonZero(wrongSize.Mat() != 5.0f), 0);
}

TEST(WeightModules, ConcurrentBitClearByManyRowWorkers) {
  // 400 rows give TBB many pieces to share out, and four rounds give the workers more chances to
  // overlap.
  auto frame = module_test::MakeModuleScene({.size = {24, 400}});
  for (int round = 0; round < 4; ++round) {
    RowNode node;
    RowEdge edge;
    vmo::HetMem w = Plane(frame->workSize);
    vmo::HetMem h = Plane(frame->workSize);
    vmo::HetMem v = Plane(frame->workSize);
    node.AddNodeWeightsAccelerated(*frame, w);
    edge.AddEdgeWeightsAccelerated(*frame, h, v);
    // Bit 1 survives: clearing has to remove bit 0 alone, however many workers take part.
    EXPECT_EQ(node.flags.load(), 2);
    EXPECT_EQ(edge.flags.load(), 2);
    ExpectRowResult(w, 1);
    EXPECT_EQ(cv::countNonZero(h.Mat() != 1.0f), 0);
    EXPECT_EQ(cv::countNonZero(v.Mat() != 2.0f), 0);
  }
}

}  // namespace
