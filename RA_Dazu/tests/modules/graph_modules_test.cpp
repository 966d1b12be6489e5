// GraphModules: list order, the per-frame choice of entry, duplicates, errors and empty pointers.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include "ModuleScene.h"
#include "modules/GraphModules.h"
#include "utils/het_mem.h"

namespace {

// Checks the module lists by recording calls. Logging modules append to one shared vector and add
// known amounts to known pixels of zeroed planes, so the log shows the order and the planes show
// the effect. A test builds a frame, fills a GraphModules and calls its entry points directly. The
// planes must have the frame's workSize, as the lists throw on another size.
vmo::HetMem Plane(cv::Size size) {
  vmo::HetMem plane(size.width, size.height, vmo::HetMem::FMT_32FC1);
  plane.Mat().setTo(cv::Scalar(0));
  return plane;
}

// Logs "<id>:pre", "<id>:simple" and "<id>:accel"; adds `value` to pixel (0, 0).
class LoggingNode : public NodeWeightModule {
public:
  LoggingNode(std::vector<std::string>& log, std::string id, float value, bool ownAccelerated)
      : NodeWeightModule("Logging", {}), log_(log), id_(std::move(id)), value_(value), own_(ownAccelerated) {}
  void PreUpdate(const vmo::Frame&) override { log_.push_back(id_ + ":pre"); }
  void AddNodeWeightsSimple(const vmo::Frame&, vmo::HetMem& w) override {
    log_.push_back(id_ + ":simple");
    // Throws after the log entry but before the pixel changes, so the log still proves that the
    // call was made.
    if (throwIn) throw std::runtime_error("module failed");
    w.Mat().at<float>(0, 0) += value_;
  }
  // With own_ false the work goes to the base class, whose default calls the virtual simple entry.
  // The log then reads "accel-default" followed by "simple".
  void AddNodeWeightsAccelerated(const vmo::Frame& f, vmo::HetMem& w) override {
    log_.push_back(id_ + ":accel");
    if (own_) {
      w.Mat().at<float>(0, 0) += value_;
    } else {
      // Replaces the entry just pushed, to tell a fallback from own accelerated work. It has to
      // happen before the base call, which logs ":simple" behind it.
      log_.pop_back();
      log_.push_back(id_ + ":accel-default");
      NodeWeightModule::AddNodeWeightsAccelerated(f, w);
    }
  }
  bool throwIn = false;

private:
  // A reference, so the vector must outlive the module; the tests declare it before the lists.
  std::vector<std::string>& log_;
  std::string id_;
  float value_;
  bool own_;
};

class LoggingEdge : public EdgeWeightModule {
public:
  LoggingEdge(std::vector<std::string>& log, std::string id) : EdgeWeightModule("Logging", {}), log_(log), id_(id) {}
  void PreUpdate(const vmo::Frame&) override { log_.push_back(id_ + ":pre"); }
  // The two planes get different amounts at different pixels, so swapped arguments would show. The
  // accelerated entry is not overridden and reaches this one without a log line of its own.
  void AddEdgeWeightsSimple(const vmo::Frame&, vmo::HetMem& h, vmo::HetMem& v) override {
    log_.push_back(id_ + ":simple");
    h.Mat().at<float>(0, 1) += 1.0f;
    v.Mat().at<float>(1, 0) += 2.0f;
  }

private:
  std::vector<std::string>& log_;
  std::string id_;
};

using Log = std::vector<std::string>;

TEST(GraphModules, EmptyListsLeaveTheZeros) {
  auto frame = module_test::MakeModuleScene({.size = {8, 6}});
  GraphModules lists;
  vmo::HetMem w = Plane(frame->workSize), h = Plane(frame->workSize), v = Plane(frame->workSize);
  lists.PreUpdateNodes(*frame);
  lists.PreUpdateEdges(*frame);
  lists.AddNodeWeights(*frame, w);
  lists.AddEdgeWeights(*frame, h, v);
  EXPECT_EQ(cv::countNonZero(w.Mat()) + cv::countNonZero(h.Mat()) + cv::countNonZero(v.Mat()), 0);
}

TEST(GraphModules, FirstModuleFallsBackWhileSecondStaysAccelerated) {
  auto frame = module_test::MakeModuleScene({.size = {8, 6}});
  Log log;
  GraphModules lists;
  lists.AddNode(std::make_shared<LoggingNode>(log, "a", 1.0f, false));
  lists.AddNode(std::make_shared<LoggingNode>(log, "b", 10.0f, true));
  lists.AddEdge(std::make_shared<LoggingEdge>(log, "e"));

  // In the first round "a" falls back and loses its accelerated bit; in the second it is called
  // through the simple entry at once. New planes each round keep the sum at 1 + 10 = 11.
  for (int frameNo = 1; frameNo <= 2; ++frameNo) {
    vmo::HetMem w = Plane(frame->workSize), h = Plane(frame->workSize), v = Plane(frame->workSize);
    lists.PreUpdateNodes(*frame);
    lists.AddNodeWeights(*frame, w);
    lists.PreUpdateEdges(*frame);
    lists.AddEdgeWeights(*frame, h, v);
    EXPECT_EQ(w.Mat().at<float>(0, 0), 11.0f);
    EXPECT_EQ(h.Mat().at<float>(0, 1), 1.0f);
    EXPECT_EQ(v.Mat().at<float>(1, 0), 2.0f);
  }
  // "b" logs "accel" in both rounds, because the bit belongs to the module and not to the list.
  const Log expected = {"a:pre", "b:pre", "a:accel-default", "a:simple", "b:accel", "e:pre", "e:simple",
                        "a:pre", "b:pre", "a:simple",        "b:accel",  "e:pre", "e:simple"};
  EXPECT_EQ(log, expected);
}

TEST(GraphModules, ModuleAddedTwiceRunsTwice) {
  auto frame = module_test::MakeModuleScene({.size = {8, 6}});
  Log log;
  auto module = std::make_shared<LoggingNode>(log, "a", 3.0f, true);
  GraphModules lists;
  lists.AddNode(module);
  lists.AddNode(module);
  vmo::HetMem w = Plane(frame->workSize);
  lists.AddNodeWeights(*frame, w);
  EXPECT_EQ(w.Mat().at<float>(0, 0), 6.0f);
  EXPECT_EQ(lists.NodeModules().size(), 2u);
  // One owner is the local pointer and two are the list entries: the list neither copies the
  // module nor drops duplicates.
  EXPECT_EQ(module.use_count(), 3);
}

TEST(GraphModules, ExceptionStopsTheLoopAndReachesTheCaller) {
  auto frame = module_test::MakeModuleScene({.size = {8, 6}});
  Log log;
  auto failing = std::make_shared<LoggingNode>(log, "a", 1.0f, false);
  // Bit 0 is off in 2, so the list goes straight to the simple entry and no "accel" line comes
  // before the throw.
  failing->flags = 2;
  failing->throwIn = true;
  GraphModules lists;
  lists.AddNode(failing);
  lists.AddNode(std::make_shared<LoggingNode>(log, "b", 1.0f, true));
  vmo::HetMem w = Plane(frame->workSize);
  EXPECT_THROW(lists.AddNodeWeights(*frame, w), std::runtime_error);
  EXPECT_EQ(log, Log({"a:simple"}));
}

TEST(GraphModules, EmptyPointersAndWrongPlanesAreRefused) {
  auto frame = module_test::MakeModuleScene({.size = {8, 6}});
  GraphModules lists;
  EXPECT_THROW(lists.AddNode(nullptr), std::invalid_argument);
  EXPECT_THROW(lists.AddEdge(std::shared_ptr<EdgeWeightModule>()), std::invalid_argument);
  EXPECT_TRUE(lists.NodeModules().empty());
  EXPECT_TRUE(lists.EdgeModules().empty());

  Log log;
  lists.AddNode(std::make_shared<LoggingNode>(log, "a", 1.0f, true));
  lists.AddEdge(std::make_shared<LoggingEdge>(log, "e"));
  // One row short of the 8 x 6 work size. Below it is passed as the vertical plane beside a good
  // horizontal one, so both planes have to be checked.
  vmo::HetMem small = Plane({8, 5}), good = Plane(frame->workSize);
  EXPECT_THROW(lists.AddNodeWeights(*frame, small), std::invalid_argument);
  EXPECT_THROW(lists.AddEdgeWeights(*frame, good, small), std::invalid_argument);
  // The planes are refused before the first module is called.
  EXPECT_TRUE(log.empty());
}

}  // namespace
