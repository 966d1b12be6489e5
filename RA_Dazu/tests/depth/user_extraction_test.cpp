// UserExtraction: parameters and sizes, the processing set-up, module set-up and the update graph,
// and the post-processing (labels, gray guide, band, both upscaling paths).
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <boost/lexical_cast.hpp>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "EngineCamera.h"
#include "EngineStub.h"
#include "depth/DepthProcessTypical.h"
#include "depth/RegionProcess.h"
#include "engines/UserExtraction.h"
#include "frames/VmoFrame3D.h"
#include "modules/EdgeWeightModule.h"
#include "modules/NodeWeightModule.h"
#include "utils/het_mem.h"
#include "vmolog.h"

namespace {

using engine_test::ChannelLines;

// Modules that count the updates they are given.
struct Calls {
  // TestEngine gives both of its node modules the same Calls, so one RunUpdates over them adds 2
  // here. The counter is atomic so that updates on different threads can't lose an increment.
  std::atomic<int> updates{0};
  // Holds just the address for an identity check against the frame a test passed in. It doesn't
  // keep the frame alive, so compare it but don't dereference it.
  std::atomic<const vmo::Frame*> lastFrame{nullptr};
};

// The weight method is empty on purpose, so running this module changes no weights and what it
// leaves behind is the count and the frame address. Calls is held by reference and therefore must
// still exist at each update().
class CallRecordingNode : public NodeWeightModule {
public:
  CallRecordingNode(const std::string& name, Calls& calls) : NodeWeightModule(name, {}), calls_(calls) {}
  void update(const vmo::Frame& frame) override {
    // Counted before the address is stored. The two writes are separate atomics, so together they
    // aren't one snapshot while updates are still running.
    ++calls_.updates;
    calls_.lastFrame = &frame;
  }
  void AddNodeWeightsSimple(const vmo::Frame&, vmo::HetMem&) override {}

private:
  Calls& calls_;
};

// Counterpart of the node recorder with a Calls of its own, so that a test can tell edge updates
// from node updates. It records no frame address.
class RecordingEdge : public EdgeWeightModule {
public:
  RecordingEdge(const std::string& name, Calls& calls) : EdgeWeightModule(name, {}), calls_(calls) {}
  void update(const vmo::Frame&) override { ++calls_.updates; }
  void AddEdgeWeightsSimple(const vmo::Frame&, vmo::HetMem&, vmo::HetMem&) override {}

private:
  Calls& calls_;
};

// A region stage that only remembers what it was built from.
class FakeRegion : public RegionProcess {
public:
  // The parameters share their names with the members: inside the parentheses the name means the
  // parameter, outside it the member. Both are copied, so a test can read them after InitUE has
  // returned, and a null params becomes an empty map.
  FakeRegion(const vmo::SetupInfo& setup, const ParamMap* params)
      : RegionProcess(setup), setup(setup), params(params ? *params : ParamMap{}) {}
  vmo::SetupInfo setup;
  ParamMap params;
};

// The family: a table of two recording node modules and one recording edge module, and the
// fake region stage.
class TestEngine : public engine_test::StubEngine {
public:
  // With no argument the engine is a landscape 16:9 one, and a null params leaves every parameter
  // at its default.
  explicit TestEngine(AspectRatioType type = Landscape16x9, const ParamMap* params = nullptr)
      : StubEngine(type, params) {}

  // Gives null both when there is no region stage yet and when the stage is of another class, so
  // tests assert on it before reading the copied set-up.
  FakeRegion* Region() { return dynamic_cast<FakeRegion*>(getRegionProcess()); }
  // Counts how often the family's own table was asked for: it rises by one for each InitUE that
  // uses the table and stays 0 when the record names node modules.
  int setups = 0;
  Calls nodeCalls, edgeCalls;

protected:
  // Returns a plain new object and keeps no pointer to it, so deleting it is up to whoever called.
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap* params) override {
    return new FakeRegion(setup, params);
  }
  // The order of the calls is visible outside: the edge module added last is expected at
  // Modules()[2]. Fresh modules are made on each call, which lets the rebuild test watch an old
  // one expire.
  void setup() override {
    ++setups;
    addNodeModule(std::make_shared<CallRecordingNode>("First", nodeCalls));
    addNodeModule(std::make_shared<CallRecordingNode>("Second", nodeCalls));
    addEdgeModule(std::make_shared<RecordingEdge>("Third", edgeCalls));
  }
};

TEST(UserExtraction, ParametersAndTheirDefaults) {
  TestEngine defaults;
  EXPECT_TRUE(defaults.Params().empty());
  EXPECT_FALSE(defaults.ChromaKeyEnabled());
  // 30, 16 and the 12.5 used below are exact in binary floating point, so a plain equality check
  // is enough.
  EXPECT_EQ(defaults.ChromaKeyAngle(), 30.0f);
  EXPECT_EQ(defaults.ChromaKeyNoise(), 16.0f);
  EXPECT_TRUE(defaults.IsRunningGPU());
  EXPECT_TRUE(defaults.StabilizeEdges());
  EXPECT_FALSE(defaults.TableMode());
  EXPECT_FALSE(defaults.GtAlpha());

  // "00" shows that the flag is parsed as a number and not compared with the text "0". The key
  // "extra" is unknown to the engine and must survive in Params().
  const ParamMap off{{"stabilize_edge", "00"}, {"chromakey_angle", "12.5"}, {"extra", "x"}};
  TestEngine zeros(Landscape16x9, &off);
  EXPECT_FALSE(zeros.StabilizeEdges());
  EXPECT_EQ(zeros.ChromaKeyAngle(), 12.5f);
  // Two of the three keys passed in replace defaults and one is new, so 7 + 1 = 8.
  EXPECT_EQ(zeros.Params().size(), 8u);  // the seven keys and the caller's own
  EXPECT_EQ(zeros.Params().at("gt_alpha"), "0");
  // A leading plus sign is accepted by the numeric parsing, so "+1" counts as true.
  const ParamMap plus{{"stabilize_edge", "+1"}};
  EXPECT_TRUE(TestEngine(Landscape16x9, &plus).StabilizeEdges());
  // Three ways to fail: a word for a flag, a word for a number, and "2", which is a number but no
  // boolean, since lexical_cast to bool takes just the values 0 and 1.
  for (const ParamMap& bad : {ParamMap{{"stabilize_edge", "yes"}}, ParamMap{{"chromakey_noise", "loud"}},
                              ParamMap{{"gt_alpha", "2"}}}) {
    EXPECT_THROW(TestEngine(Landscape16x9, &bad), boost::bad_lexical_cast);
  }
  EXPECT_EQ(UserExtraction::StabilizeEdgeParam(), "stabilize_edge");
  EXPECT_EQ(UserExtraction::TableModeParam(), "table_mode");
  EXPECT_EQ(UserExtraction::GtAlphaParam(), "gt_alpha");
}

// Sizes follow from the aspect type given to the constructor. The depth size stays 4:3 even where
// the processing size is 16:9, and type 7, outside 0 to 3, gets the same sizes as type 1.
TEST(UserExtraction, SizesByAspectType) {
  struct Case {
    int type;
    cv::Size processing, graph, depth;
    bool portrait;
  };
  for (const Case& c : {Case{0, {320, 240}, {320, 240}, {320, 240}, false},
                        Case{1, {320, 180}, {320, 180}, {320, 240}, false},
                        Case{2, {240, 320}, {240, 320}, {240, 320}, true},
                        Case{3, {180, 320}, {180, 320}, {240, 320}, true},
                        Case{7, {320, 180}, {320, 180}, {320, 240}, false}}) {
    TestEngine engine(static_cast<AspectRatioType>(c.type));
    EXPECT_EQ(engine.ProcessingSize(), c.processing) << c.type;
    EXPECT_EQ(engine.GraphSize(), c.graph) << c.type;
    EXPECT_EQ(engine.DepthWorkingSize(), c.depth) << c.type;
    EXPECT_EQ(engine.Portrait(), c.portrait) << c.type;
    EXPECT_EQ(engine.getProcWidth(), c.processing.width);
    // InitUE hasn't run here, so the output size is still 0 x 0 and there is no feedback signal,
    // although the processing sizes are already known.
    EXPECT_EQ(engine.getOutSize(), cv::Size(0, 0));
    EXPECT_EQ(engine.getFeedbackSignal(), nullptr);
  }
}

// The 1280 x 720 camera is brought down by 4 to the 320 x 180 processing size, and its principal
// point lands in the middle at (160, 90). The depth side keeps its own intrinsics.
TEST(UserExtraction, ProcessingSetupAndFrames) {
  TestEngine engine;
  engine.InitUE(engine_test::Camera());
  EXPECT_FLOAT_EQ(engine.getFocalLengthX(), 250.0f);
  EXPECT_FLOAT_EQ(engine.getFocalLengthY(), 250.0f);
  EXPECT_EQ(engine.getOutSize(), cv::Size(1280, 720));
  const vmo::SetupInfo* proc = engine.ProcessingSetup();
  ASSERT_NE(proc, nullptr);
  EXPECT_EQ(proc->colorWidth, 320);
  EXPECT_EQ(proc->colorHeight, 180);
  EXPECT_FLOAT_EQ(proc->colorCx, 160.0f);
  EXPECT_FLOAT_EQ(proc->colorCy, 90.0f);
  EXPECT_FLOAT_EQ(proc->depthFx, 300.0f);
  EXPECT_FLOAT_EQ(proc->depthCy, 120.0f);
  EXPECT_TRUE(proc->nodeModules.empty());
  ASSERT_NE(engine.Region(), nullptr);
  // The fake stage copied the set-up it was built from. A width of 1280 here would mean that it
  // had been given the camera's record instead.
  EXPECT_EQ(engine.Region()->setup.colorWidth, 320);  // the stage sees the processing set-up

  const auto frame = engine.createFrame();
  // createFrame returns the base type, so the cast proves that the object behind it is a Frame3D.
  ASSERT_NE(dynamic_cast<vmo::Frame3D*>(frame.get()), nullptr);
  EXPECT_EQ(frame->workSize, cv::Size(320, 180));
  // Two resolutions live in one frame: the working planes have the graph size, while colour and
  // output alpha have the camera's.
  EXPECT_EQ(frame->alphaOut.width(), 1280);
  EXPECT_EQ(frame->color.height(), 720);
  EXPECT_EQ(engine.LabelImage().size(), cv::Size(320, 180));
  EXPECT_EQ(engine.StabilizerState().size(), cv::Size(320, 180));
}

// Without node records the engine takes its modules from setup(). Then come the update graph on a
// first and a later frame, and a second InitUE that has to replace everything.
TEST(UserExtraction, FamilyTableGraphAndUpdates) {
  TestEngine engine;
  // Stands before InitUE because the counts below are of lines written during that call.
  ChannelLines log;
  vmo::SetupInfo setup = engine_test::Camera();
  setup.edgeModules = {{"Constant", {}}};  // an edge list alone does not replace the table
  engine.InitUE(setup);
  EXPECT_EQ(engine.setups, 1);
  ASSERT_EQ(engine.Modules().size(), 3u);
  EXPECT_EQ(engine.Modules()[2]->name, "ThirdEdge");
  // One node more than there are modules: 3 modules give 4 nodes, and the test with modules from
  // records expects the same.
  EXPECT_EQ(engine.UpdateNodeCount(), 4u);
  EXPECT_EQ(log.Count("Init UserExtraction"), 1);
  EXPECT_EQ(log.Count("Failed to create CM context, falling back to CPU"), 1);

  // The first frame: no previous frame, so no module update, but the Gaussian colour is made.
  auto first = engine.createFrame();
  first->colorWork.Mat().setTo(cv::Scalar(10, 200, 30));
  // A null previous frame is what marks the first frame. The modules have nothing to be updated
  // from, so both counters must stay at 0.
  engine.RunUpdates(first, nullptr);
  EXPECT_EQ(engine.nodeCalls.updates, 0);
  EXPECT_EQ(engine.edgeCalls.updates, 0);
  EXPECT_TRUE(first->gaussReady.load());
  auto second = engine.createFrame();
  engine.RunUpdates(second, first);
  // Two node modules share one counter, so a single run adds 2, while the lone edge module adds 1.
  EXPECT_EQ(engine.nodeCalls.updates, 2);
  EXPECT_EQ(engine.edgeCalls.updates, 1);
  // Modules are updated from the previous frame, not from the one being processed: the run was for
  // second, yet the address recorded is that of first.
  EXPECT_EQ(engine.nodeCalls.lastFrame.load(), first.get());
  EXPECT_TRUE(second->gaussReady.load());

  // Again: everything rebuilt, nothing doubled, the old modules released by lists and nodes.
  const std::weak_ptr<Module> old = engine.Modules()[0];
  engine.InitUE(setup);
  EXPECT_EQ(engine.setups, 2);
  EXPECT_EQ(engine.Modules().size(), 3u);
  EXPECT_EQ(engine.UpdateNodeCount(), 4u);
  // A weak_ptr expires once the last shared owner lets go, so a graph node still holding the old
  // module would show up here.
  EXPECT_TRUE(old.expired());
  EXPECT_EQ(log.Count("Init UserExtraction"), 2);
  EXPECT_EQ(log.Count("Failed to create CM context, falling back to CPU"), 2);
  engine.RunUpdates(engine.createFrame(), second);
  // The second engine set-up adds 2 to the earlier 2. Had the old modules stayed in the graph
  // beside the new ones, the total would be 6.
  EXPECT_EQ(engine.nodeCalls.updates, 4);
}

// A node list in the record replaces the family's table. Unknown names are logged and skipped, and
// a set-up that fails must leave an engine that can still run.
TEST(UserExtraction, RecordModulesByNameSkipUnknownOnes) {
  TestEngine engine;
  ChannelLines log;
  vmo::SetupInfo setup = engine_test::Camera();
  // "ExternalWeight" is listed here and again among the edges. The two lists are looked up
  // separately and give ExternalWeightNode and ExternalWeightEdge.
  setup.nodeModules = {{"ExternalWeight", {}}, {"NoSuchNode", {}}};
  setup.edgeModules = {{"Constant", {{"constant", "2"}}}, {"ExternalWeight", {}}};
  engine.InitUE(setup);
  EXPECT_EQ(engine.setups, 0);
  // Four records, one of them unknown, leave 3 modules, nodes before edges.
  ASSERT_EQ(engine.Modules().size(), 3u);
  EXPECT_EQ(engine.Modules()[0]->name, "ExternalWeightNode");
  EXPECT_EQ(engine.Modules()[1]->name, "ConstantEdge");
  EXPECT_EQ(engine.Modules()[2]->name, "ExternalWeightEdge");
  EXPECT_EQ(engine.UpdateNodeCount(), 4u);
  EXPECT_EQ(log.Count("NoSuchNode"), 1);

  // A bad record is refused before anything is replaced.
  for (const vmo::SetupInfo& bad :
       {engine_test::Camera(0, 720), engine_test::Camera(1280, -1), engine_test::Camera(16385, 720)}) {
    // A width of 0, a height of -1 and a width of 16385, one more than 16384, are each refused.
    // The module count and output size checked afterwards are still those of the good set-up.
    EXPECT_THROW(engine.InitUE(bad), std::invalid_argument);
  }
  EXPECT_EQ(engine.Modules().size(), 3u);
  EXPECT_EQ(engine.getOutSize(), cv::Size(1280, 720));
  // The lambda is called on the spot to build the record in place. It sits inside InitUE's
  // parentheses, which keep the commas in its body from being read as separators of macro
  // arguments.
  EXPECT_THROW(engine.InitUE([] {
    vmo::SetupInfo s = engine_test::Camera();
    s.edgeModules = {{"Motion", {}}};  // a required key missing: the module's error passes
    // Needed for the edge record to be used: an edge list without a node list would leave the
    // engine on its own table, and the error would not arise.
    s.nodeModules = {{"ExternalWeight", {}}};
    return s;
  }()),
               std::out_of_range);
  // The half-built set-up leaves no dangling update node behind.
  engine.RunUpdates(engine.createFrame(), engine.createFrame());
}

// Uses StubEngine directly, without TestEngine's override of CreateRegionProcess, so the stage
// under test is the one the base engine builds.
TEST(UserExtraction, BaseRegionStageIsTheTypicalDepthProcess) {
  engine_test::StubEngine engine;
  vmo::SetupInfo setup = engine_test::Camera();
  setup.nodeModules = {{"ExternalWeight", {}}};
  engine.InitUE(setup);
  RegionProcess* region = engine.getRegionProcess();
  ASSERT_NE(dynamic_cast<DepthProcessTypical*>(region), nullptr);
  EXPECT_TRUE(region->IsValid());
}

// Gray of a BGR pixel by the engine's fixed-point weights.
uint8_t Gray(const cv::Vec3b& p) { return uint8_t((1868 * p[0] + 9617 * p[1] + 4899 * p[2] + 8192) >> 14); }

// One marked cell must turn into exactly one output block of gray. Cell row 10, column 20 at scale
// 4 x 4 is the block from x = 80, y = 40 to x = 83, y = 43.
TEST(UserExtraction, FillGrayBlocksAndValues) {
  cv::Mat widened(180, 320, CV_8UC1, cv::Scalar(0));
  widened.at<uint8_t>(10, 20) = 255;
  cv::Mat guide(720, 1280, CV_8UC3, cv::Scalar(255, 255, 255));
  // One red pixel inside that block, so the test can tell a per-pixel conversion from a block
  // filled with a single value.
  guide(cv::Rect(82, 41, 1, 1)).setTo(cv::Scalar(0, 0, 255));
  cv::Mat gray(720, 1280, CV_8UC1, cv::Scalar(0));
  // The range counts rows of the small mask, not of the output: 0 to 180 covers all 720 output
  // rows.
  UserExtraction::Parallel_FillGray(gray, widened, guide, 4, 4, tbb::blocked_range<int>(0, 180));
  // 16 non-zero pixels in the whole image and 16 in the block together prove that nothing outside
  // the block was written.
  EXPECT_EQ(cv::countNonZero(gray), 16);
  EXPECT_EQ(cv::countNonZero(gray(cv::Rect(80, 40, 4, 4))), 16);
  // The three weights add up to 16384, so white stays 255 after the shift by 14.
  EXPECT_EQ(gray.at<uint8_t>(40, 80), 255);
  // Red gives 4899 * 255 + 8192 = 1257437, and shifted right by 14 that is 76.
  EXPECT_EQ(gray.at<uint8_t>(41, 82), 76);
  EXPECT_EQ(Gray({0, 0, 255}), 76);
}

// Makes a frame with random colour and paints a segmentation straight into the engine's label
// image. The labels belong to the engine, not to the frame, so run PostProcess before labelling
// the next frame of the same engine.
std::shared_ptr<vmo::Frame> LabelledFrame(TestEngine& engine) {
  auto frame = engine.createFrame();
  // The fixed seed makes runs repeatable. Values run from 1 to 255, the upper bound being
  // exclusive, so no pixel has gray 0 and an unwritten zero in the guide can't pass for a right
  // value.
  cv::RNG(7).fill(frame->color.Mat(), cv::RNG::UNIFORM, 1, 256);
  // The target already has the requested size and type, so resize writes into the frame's own
  // buffer and doesn't allocate another.
  cv::resize(frame->color.Mat(), frame->colorWork.Mat(), frame->colorWork.Mat().size(), 0, 0, cv::INTER_AREA);
  cv::Mat& labels = engine.LabelImage();
  labels.setTo(4);
  // Label 8 fills columns 110 to 210 and rows 30 to 170, clear of the image border; everything
  // else is 4.
  cv::ellipse(labels, {160, 100}, {50, 70}, 0, 0, 360, cv::Scalar(8), cv::FILLED);
  return frame;
}

TEST(UserExtraction, PostProcessLabelsBandAndSharing) {
  TestEngine engine;
  engine.InitUE(engine_test::Camera());
  auto frame = LabelledFrame(engine);
  engine.PostProcess(frame, nullptr);  // no stabiliser on the first frame
  // The comparison yields 255 where the label is 8 and 0 elsewhere, which is exactly the alpha
  // expected. No smoothing is allowed on this path.
  const cv::Mat expected = engine.LabelImage() == 8;
  EXPECT_EQ(cv::countNonZero(frame->alphaWork.Mat() != expected), 0);
  // With a null previous frame the stabiliser doesn't run, so its state must still be all zero.
  EXPECT_EQ(cv::countNonZero(engine.StabilizerState()), 0);
  EXPECT_EQ(cv::norm(frame->colorOut.Mat(), frame->color.Mat(), cv::NORM_INF), 0.0);
  EXPECT_EQ(frame->alphaOut.width(), 1280);
  EXPECT_GT(cv::countNonZero(frame->alphaOut.Mat()), 0);
  EXPECT_GT(cv::countNonZero(engine.BandImage()), 0);

  // A mask of one value has no edge, so neither the empty nor the full one may produce a band.
  for (const uint8_t value : {0, 255}) {
    cv::Mat band, widened, gray;
    engine.CreateMask(cv::Mat(180, 320, CV_8UC1, cv::Scalar(value)), frame->colorOut.Mat(), band, widened, gray);
    EXPECT_EQ(cv::countNonZero(band), 0) << int(value);
    EXPECT_EQ(cv::countNonZero(gray), 0) << int(value);  // nothing written
  }

  // Equal graph and output sizes share the pixels, on both paths.
  TestEngine same;
  // The output equals the 320 x 180 graph size, so no upscaling is needed.
  same.InitUE(engine_test::Camera(320, 180));
  for (const bool gaussian : {false, true}) {
    same.SetGaussianUpscale(gaussian);
    auto f = LabelledFrame(same);
    same.PostProcess(f, nullptr);
    // Compares addresses, not pixels: both planes must use one buffer, so a write through either
    // is seen in both.
    EXPECT_EQ(f->alphaOut.ptr(), f->alphaWork.ptr()) << gaussian;
  }
  same.SetGaussianUpscale(true);
  auto f = LabelledFrame(same);
  same.PostProcess(f, nullptr);
  // Values strictly between 0 and 255 can't come from the labels alone, so they show that the
  // Gaussian path has changed the alpha.
  EXPECT_GT(cv::countNonZero((f->alphaWork.Mat() > 0) & (f->alphaWork.Mat() < 255)), 0);  // eroded and blurred
}

// Every pixel the upscaler reads (window radius 7 around the output block of a band cell) holds
// the guide's gray, also when the output is not a whole multiple of the graph or less than twice it.
TEST(UserExtraction, GrayGuideCoversTheUpscalerWindows) {
  // Neither size is a whole multiple of 320 x 180: 1000 / 320 is 3.125 and 700 / 180 about 3.9,
  // while 480 / 320 and 270 / 180 are both 1.5.
  for (const cv::Size out : {cv::Size(1000, 700), cv::Size(480, 270)}) {
    TestEngine engine;
    engine.InitUE(engine_test::Camera(out.width, out.height));
    auto frame = LabelledFrame(engine);
    // The ellipse runs over the right and bottom edges and is clipped there, so the band is also
    // tested where windows reach the border.
    cv::ellipse(engine.LabelImage(), {316, 176}, {12, 12}, 0, 0, 360, cv::Scalar(8), cv::FILLED);  // at the corner
    engine.PostProcess(frame, nullptr);
    cv::Mat truth(out, CV_8UC1);
    const cv::Mat& guide = frame->colorOut.Mat();
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) truth.at<uint8_t>(y, x) = Gray(guide.at<cv::Vec3b>(y, x));
    }
    // The upscaler refines the sx x sy output block of each band cell (scales truncated).
    const cv::Mat& band = engine.BandImage();
    // Integer division gives 3 x 3 for 1000 x 700 and 1 x 1 for 480 x 270. As the scales are
    // rounded down, the block of the last cell still ends inside the output: 3 * 320 = 960, below
    // 1000.
    const int sx = out.width / band.cols, sy = out.height / band.rows;
    cv::Mat read(out, CV_8UC1, cv::Scalar(0));
    for (int i = 0; i < band.rows; ++i) {
      for (int j = 0; j < band.cols; ++j) {
        if (band.at<uint8_t>(i, j)) read(cv::Rect(sx * j, sy * i, sx, sy)).setTo(255);
      }
    }
    // A 15 x 15 square is radius 7 on each side, so this grows every block by the upscaler's
    // window.
    cv::dilate(read, read, cv::getStructuringElement(cv::MORPH_RECT, {15, 15}));
    // Mismatches count just where the upscaler reads. Elsewhere the guide may hold anything.
    const cv::Mat wrong = (engine.GrayGuideImage() != truth) & read;
    EXPECT_EQ(cv::countNonZero(wrong), 0) << out;
    // Without a band the check above would pass on an empty set, so some pixels must have been
    // read.
    EXPECT_GT(cv::countNonZero(read), 0) << out;
  }
}

}  // namespace
