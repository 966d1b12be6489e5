// UserExtraction per frame: the paths of run, the region step's arguments and order, the user
// check, module flags and reset, the floating-point control state, and the key-colour keyer.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

#include "EngineStub.h"
#include "SceneEngine.h"
#include "SyntheticScene.h"
#include "depth/RegionProcess.h"
#include "engines/UserExtraction.h"
#include "frames/VmoFrame3D.h"
#include "modules/EdgeWeightModule.h"
#include "modules/NodeWeightModule.h"
#include "ue/SetupInfo.h"

namespace {

// A node module that remembers the frame of its last update and its flags.
class RecordingNode : public NodeWeightModule {
public:
  explicit RecordingNode(const std::string& name) : NodeWeightModule(name, {}) {}
  // The frame is kept as a bare address for comparison: it holds no reference, so a test must keep
  // the frame alive before reading through it.
  void update(const vmo::Frame& frame) override {
    ++updates;
    lastFrame = &frame;
  }
  void AddNodeWeightsSimple(const vmo::Frame&, vmo::HetMem&) override {}
  void Reset() override { ++resets; }
  void SetInternalFlag(const std::string& flag, int value) override { flags[flag] = value; }
  // The count check matters because operator[] on a missing key would insert a zero entry. An
  // unset flag reads -1, which tells it apart from one set to 0.
  int GetInternalFlag(const std::string& flag) override { return flags.count(flag) ? flags[flag] : -1; }

  // Atomic, so that a read from the test thread stays well defined even if an update runs on
  // another thread.
  std::atomic<int> updates{0};
  std::atomic<const vmo::Frame*> lastFrame{nullptr};
  int resets = 0;
  std::map<std::string, int> flags;
};

// What one region step was handed.
struct RegionCall {
  // Buffer addresses, not pixels: the tests ask which plane was handed over, so two planes of
  // equal content still count as different.
  std::map<std::string, const void*> planes;
  std::map<std::string, cv::Size> sizes;
  std::optional<cv::Point> selection;
  bool singleUser = false;
  const vmo::Frame* updatedFirst = nullptr;  // the module's last frame at the time of the call
};

// A region stage that computes nothing. It notes what it was handed, then lets a test hook write
// to the outputs or makes the step fail.
class RecordingRegion : public RegionProcess {
public:
  // The stage starts valid so that the engine takes the region path; SetValid(false) turns that
  // path off for a test.
  explicit RecordingRegion(const vmo::SetupInfo& setup) : RegionProcess(setup) { valid_ = true; }
  int Run(const cv::Mat& depth, const cv::Mat& infrared, const cv::Mat& uvMap, const cv::Mat& colour,
          const cv::Mat& colourA, const cv::Mat& colourB, const cv::Mat& refColour, const cv::Mat& refMask,
          bool singleUser, cv::Point* selection, std::vector<vmo::userInfo>& users, cv::Mat& preOut,
          cv::Mat& alignedDepth, cv::Mat& alignedInfrared, cv::Mat& weightsOut, cv::Mat& regionMapOut,
          const vmo::FrameMode& mode, const vmo::FrameMode& refMode, cv::Mat& fingerMapOut, cv::Mat& firstUserDepth,
          bool flagA, bool flagB) override {
    RegionCall call;
    const std::pair<const char*, const cv::Mat*> all[] = {
        {"depth", &depth},           {"infrared", &infrared},         {"uv", &uvMap},
        {"colour", &colour},         {"colourA", &colourA},           {"colourB", &colourB},
        {"refColour", &refColour},   {"refMask", &refMask},           {"preOut", &preOut},
        {"alignedDepth", &alignedDepth}, {"alignedInfrared", &alignedInfrared}, {"weights", &weightsOut},
        {"regionMap", &regionMapOut}, {"fingerMap", &fingerMapOut},   {"firstUserDepth", &firstUserDepth}};
    for (const auto& [name, mat] : all) {
      // Mat headers that share a buffer have the same data address, so this identifies the plane
      // whichever header the engine passes. An empty Mat gives null.
      call.planes[name] = mat->data;
      call.sizes[name] = mat->size();
    }
    call.planes["users"] = &users;
    // A null pointer means that no user was picked. The point is copied because the pointer need
    // not stay valid after the call.
    if (selection) call.selection = *selection;
    call.singleUser = singleUser;
    // Modes and flags are overwritten on each call, unlike the list of calls, so they describe the
    // latest step only.
    modes = {mode.mode, refMode.mode};
    flags = {flagA, flagB};
    // Read at the moment of the call: reading it after the run could not tell whether the module
    // was updated before the region step or after it.
    if (watched) call.updatedFirst = watched->lastFrame.load();
    // Recorded before the hook and the throw, so a step that fails still appears in the list.
    calls.push_back(call);
    if (onRun) onRun(weightsOut, regionMapOut);
    if (throwOnRun) throw std::runtime_error("region stage failure");
    return 0;
  }
  void Update(const vmo::Frame&) override { ++updates; }
  // An arbitrary answer that differs from the -1 the engine gives before set-up, which proves that
  // the signal was forwarded here.
  int GetTriggerSignal(const vmo::UESignal&) override { return 7; }
  void SetValid(bool on) { valid_ = on; }

  std::vector<RegionCall> calls;
  // Starting values that no test expects, so a check cannot pass unless Run has been called.
  std::pair<int, int> modes{-1, -1};
  std::pair<bool, bool> flags{true, true};
  int updates = 0;
  bool throwOnRun = false;
  RecordingNode* watched = nullptr;
  std::function<void(cv::Mat&, cv::Mat&)> onRun;
};

// Puts the recorders into a stub engine, so that a test can drive the real per-frame control flow
// and then inspect what the region stage and the node modules received.
class RunEngine : public engine_test::StubEngine {
public:
  explicit RunEngine(const ParamMap* params = nullptr) : StubEngine(Landscape16x9, params) {}
  RecordingRegion* Region() { return dynamic_cast<RecordingRegion*>(getRegionProcess()); }
  // Not owned. It is null until setup() has run and is valid for as long as the engine keeps the
  // module.
  RecordingNode* node = nullptr;
  std::vector<RecordingNode*> extra;
  // Fill this before InitUE: setup() reads the names while it builds the modules, and later
  // changes have no effect on them.
  std::vector<std::string> extraNames;

protected:
  RegionProcess* CreateRegionProcess(const vmo::SetupInfo& setup, const ParamMap*) override {
    auto* region = new RecordingRegion(setup);
    // Copies the pointer as it stands now. If setup() has not yet created the node, the region
    // watches nothing and updatedFirst stays null.
    region->watched = node;
    return region;
  }
  void setup() override {
    auto first = std::make_shared<RecordingNode>("Watch");
    node = first.get();
    addNodeModule(first);
    // Drops the pointers of an earlier set-up, so that indices into extra always match extraNames.
    extra.clear();
    for (const std::string& name : extraNames) {
      auto m = std::make_shared<RecordingNode>(name);
      extra.push_back(m.get());
      addNodeModule(m);
    }
  }
  void resizeBuffers(std::shared_ptr<vmo::Frame> frame) override {
    // The target's own size is passed in, so with a matching type OpenCV writes into the existing
    // buffer. The plane addresses compared by the tests therefore stay the same.
    cv::resize(frame->color.Mat(), frame->colorProc.Mat(), frame->colorProc.Mat().size(), 0, 0, cv::INTER_AREA);
  }
};

vmo::SetupInfo RunCamera(int width = 640, int height = 360) {
  vmo::SetupInfo s;
  s.colorWidth = width;
  s.colorHeight = height;
  s.colorFx = 500.0f;
  s.colorFy = 500.0f;
  s.depthWidth = 320;
  s.depthHeight = 240;
  s.depthFx = 300.0f;
  s.depthFy = 300.0f;
  return s;
}

// Makes a frame whose outputs hold values that a run should replace: 77 is neither transparent nor
// opaque, so an untouched alpha plane fails the checks for 0 or 255.
std::shared_ptr<vmo::Frame> PaintedFrame(UserExtraction& engine, cv::Scalar colour) {
  auto frame = engine.createFrame();
  frame->color.Mat().setTo(colour);
  frame->alphaColor.Mat().setTo(0);
  frame->alphaOut.Mat().setTo(77);
  frame->colorOut.Mat().setTo(0);
  return frame;
}

ParamMap With(const std::string& key, const std::string& value) { return {{key, value}}; }

#if defined(__SSE__) || defined(__x86_64__)
constexpr bool kHasMxcsr = true;
unsigned Csr() { return _mm_getcsr(); }
void SetCsr(unsigned v) { _mm_setcsr(v); }
#else
constexpr bool kHasMxcsr = false;
unsigned Csr() { return 0; }
void SetCsr(unsigned) {}
#endif

TEST(UserExtractionRun, PathsByFlags) {
  UE_Baton baton;
  {
    // Ground truth wins over the key colour; the region stage still runs.
    const ParamMap params = {{"gt_alpha", "1"}, {"chromakey_enable", "1"}};
    // The parameters are declared before the engine and so outlive it, which keeps the pointer
    // good whether or not the engine copies them.
    RunEngine engine(&params);
    engine.InitUE(RunCamera());
    auto frame = PaintedFrame(engine, {0, 255, 0});
    cv::circle(frame->alphaColor.Mat(), {320, 180}, 60, 255, -1);
    EXPECT_EQ(engine.run(frame, baton), 0);
    // NORM_INF is the largest single difference, so zero means that the planes agree in every
    // pixel.
    EXPECT_EQ(cv::norm(frame->alphaOut.Mat(), frame->alphaColor.Mat(), cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(frame->colorOut.Mat(), frame->color.Mat(), cv::NORM_INF), 0);
    EXPECT_EQ(engine.Region()->calls.size(), 1u);
    EXPECT_EQ(engine.PreviousFrame(), frame);
  }
  {
    // The key colour: no region step, no graph, the previous frame still moves on.
    const ParamMap params = With("chromakey_enable", "1");
    RunEngine engine(&params);
    engine.InitUE(RunCamera());
    auto first = PaintedFrame(engine, {0, 255, 0});
    auto second = PaintedFrame(engine, {0, 255, 0});
    engine.run(first, baton);
    // Two runs are needed: the first frame has no predecessor to learn from, so an idle node
    // module would prove nothing after one run.
    engine.run(second, baton);
    EXPECT_TRUE(engine.Region()->calls.empty());
    EXPECT_EQ(engine.Region()->updates, 0);
    EXPECT_EQ(engine.node->updates, 0);
    EXPECT_FALSE(second->gaussReady.load());
    EXPECT_EQ(cv::countNonZero(second->alphaOut.Mat()), 0);  // all backdrop
    EXPECT_EQ(engine.PreviousFrame(), second);
  }
  {
    // An invalid region stage: opaque, the picture copied.
    RunEngine engine;
    engine.InitUE(RunCamera());
    engine.Region()->SetValid(false);
    auto frame = PaintedFrame(engine, {10, 20, 30});
    engine.run(frame, baton);
    // The comparison yields 255 wherever alpha is not opaque, so a count of zero means opaque
    // everywhere.
    EXPECT_EQ(cv::countNonZero(frame->alphaOut.Mat() != 255), 0);
    EXPECT_EQ(cv::norm(frame->colorOut.Mat(), frame->color.Mat(), cv::NORM_INF), 0);
    EXPECT_TRUE(engine.Region()->calls.empty());
  }
}

TEST(UserExtractionRun, BadFramesPassThroughOpaque) {
  UE_Baton baton;
  RunEngine engine;
  engine.InitUE(RunCamera());
  RunEngine other;
  other.InitUE(RunCamera(1280, 720));
  // Another engine's size, and a frame of no depth engine at all.
  auto foreign = PaintedFrame(other, {1, 2, 3});
  vmo::frame_sizes_t sizes;
  // The sizes match this engine's output, so what sets this frame apart is its type: a plain Frame
  // without depth planes.
  sizes.colorSize = sizes.colorProcSize = sizes.workSize = sizes.outputSize = {640, 360};
  auto flat = std::make_shared<vmo::Frame>(sizes);
  flat->color.Mat().setTo(cv::Scalar(4, 5, 6));
  for (const auto& frame : {foreign, flat}) {
    EXPECT_EQ(engine.run(frame, baton), 0);
    EXPECT_EQ(cv::countNonZero(frame->alphaOut.Mat() != 255), 0);
    EXPECT_EQ(cv::norm(frame->colorOut.Mat(), frame->color.Mat(), cv::NORM_INF), 0);
  }
  EXPECT_TRUE(engine.Region()->calls.empty());
  // A rejected frame must not become the reference of the next one, since its planes may have the
  // wrong size or be absent.
  EXPECT_EQ(engine.PreviousFrame(), nullptr);
  EXPECT_EQ(engine.run(nullptr, baton), 0);
}

TEST(UserExtractionRun, RegionStepArgumentsAndFrameOrder) {
  UE_Baton baton;
  RunEngine engine;
  engine.InitUE(RunCamera());
  // Single-user mode is on by default, so it is switched off to show that the setting reaches the
  // region step.
  engine.setSingleUserMode(false);
  auto first = PaintedFrame(engine, {40, 80, 120});
  auto* f = dynamic_cast<vmo::Frame3D*>(first.get());
  ASSERT_NE(f, nullptr);
  // A value other than the default 0, so that the mode of this frame can be told from that of the
  // next when both are passed on.
  f->mode = 1;
  f->hasInfrared = true;
  engine.run(first, baton);
  RecordingRegion& region = *engine.Region();
  ASSERT_EQ(region.calls.size(), 1u);
  // Points into a vector that grows on the next run, which may move its elements. Use it before
  // the second run; the later checks index the vector afresh.
  const RegionCall& call = region.calls[0];
  // The first frame is its own reference and updates no module.
  const std::pair<const char*, const void*> expected[] = {
      {"depth", f->depth.Mat().data},          {"infrared", f->infrared.Mat().data},
      {"uv", f->uv.Mat().data},                {"colour", f->colorProc.Mat().data},
      {"colourA", f->colorProcCanvas.Mat().data}, {"colourB", f->colorSlaveProcCanvas.Mat().data},
      {"refColour", f->colorProc.Mat().data},  {"refMask", f->alphaWork.Mat().data},
      {"users", f->users.get()},               {"preOut", f->depthAux.Mat().data},
      {"alignedDepth", f->depthProc.Mat().data}, {"alignedInfrared", f->depthProcAux.Mat().data},
      {"weights", f->floatWorkA.Mat().data},   {"regionMap", f->maskWork.Mat().data},
      {"fingerMap", f->floatWorkB.Mat().data}, {"firstUserDepth", f->infraredProc.Mat().data}};
  for (const auto& [name, plane] : expected) {
    EXPECT_EQ(call.planes.at(name), plane) << name;
    // Two null pointers would also compare equal, so the planes must be non-null as well. The user
    // list is exempt from this.
    if (std::string(name) != "users") {
      EXPECT_NE(plane, nullptr) << name;
    }
  }
  // The tracker needs the depth-working colour canvas at the label map's size.
  EXPECT_EQ(call.sizes.at("colourA"), engine.DepthWorkingSize());
  EXPECT_EQ(call.sizes.at("alignedDepth"), engine.DepthWorkingSize());
  EXPECT_FALSE(call.singleUser);
  EXPECT_FALSE(call.selection.has_value());
  EXPECT_EQ(region.modes, std::make_pair(1, 1));
  EXPECT_EQ(region.flags, std::make_pair(true, false));
  EXPECT_EQ(call.updatedFirst, nullptr);
  EXPECT_EQ(region.updates, 1);
  // The HSV plane of the graph size holds the graph-size colour.
  cv::Mat hsv;
  cv::cvtColor(first->colorWork.Mat(), hsv, cv::COLOR_BGR2HSV);
  EXPECT_EQ(cv::norm(hsv, first->hsvWork.Mat(), cv::NORM_INF), 0);

  // Frame n: the modules learnt from n-1 before the cut, the region step saw n with n-1 as reference.
  auto second = PaintedFrame(engine, {40, 80, 120});
  engine.run(second, baton);
  ASSERT_EQ(region.calls.size(), 2u);
  EXPECT_EQ(region.calls[1].planes.at("colour"), second->colorProc.Mat().data);
  EXPECT_EQ(region.calls[1].planes.at("refColour"), first->colorProc.Mat().data);
  EXPECT_EQ(region.calls[1].planes.at("refMask"), first->alphaWork.Mat().data);
  // The new frame has the default mode 0 and its reference, the first frame, has mode 1. The first
  // run gave (1, 1) because that frame was its own reference.
  EXPECT_EQ(region.modes, std::make_pair(0, 1));
  EXPECT_EQ(engine.node->lastFrame.load(), first.get());
  EXPECT_EQ(engine.node->updates, 1);
  EXPECT_TRUE(second->gaussReady.load());
  EXPECT_EQ(region.updates, 2);
}

TEST(UserExtractionRun, CheckUserReachesTheRegionStepOnce) {
  UE_Baton baton;
  RunEngine engine;
  engine.InitUE(RunCamera());  // output 360 high over processing 180: scale 2
  engine.CheckUser(100, 60);
  // The later click replaces the earlier one: at scale 2, 201 and 121 become 100.5 and 60.5 and
  // land on (100, 60), while the first click would have given (50, 30).
  engine.CheckUser(201, 121);
  engine.run(PaintedFrame(engine, {1, 1, 1}), baton);
  engine.run(PaintedFrame(engine, {1, 1, 1}), baton);
  const auto& calls = engine.Region()->calls;
  ASSERT_EQ(calls.size(), 2u);
  ASSERT_TRUE(calls[0].selection.has_value());
  EXPECT_EQ(*calls[0].selection, cv::Point(100, 60));
  // The first run used up the click, so the next frame carries no selection.
  EXPECT_FALSE(calls[1].selection.has_value());

  // An output smaller than the processing size: a fractional scale, not a division by zero.
  RunEngine small;
  small.InitUE(RunCamera(160, 90));
  // The scale is 90 / 180 = 0.5, so (10, 20) becomes (20, 40). Integer division would make the
  // scale 0.
  small.CheckUser(10, 20);
  small.ProcessRegion(small.createFrame());
  ASSERT_EQ(small.Region()->calls.size(), 1u);
  EXPECT_EQ(*small.Region()->calls[0].selection, cv::Point(20, 40));

  // Before set-up there is nothing to scale by.
  RunEngine idle;
  EXPECT_NO_THROW(idle.CheckUser(5, 5));
}

TEST(UserExtractionRun, FlagsSignalsAndReset) {
  RunEngine engine;
  // The repeated names are deliberate: they show that a flag reaches each module of a name and not
  // just the first match.
  engine.extraNames = {"ConservativeColorHistoryErf2D", "BgDisparity2d", "BgDisparity2d", "Watch"};
  EXPECT_EQ(engine.getTriggerSignal(vmo::UESignal{}), -1);
  engine.InitUE(RunCamera());
  EXPECT_EQ(engine.getTriggerSignal(vmo::UESignal{}), 7);
  EXPECT_TRUE(engine.isSingleUserMode());

  engine.SetInternalFlag("UE", "UeMode", 5);
  // The value 5 reads back as 1, so this flag is kept as on or off and not as a number.
  EXPECT_EQ(engine.GetInternalFlag("UE", "UeMode"), 1);
  EXPECT_TRUE(engine.UeMode());
  // One engine flag reaches the modules under different names, depending on the module. at()
  // throws if the flag never arrived.
  EXPECT_EQ(engine.extra[0]->flags.at("SkipFgWeight"), 1);
  EXPECT_EQ(engine.extra[1]->flags.at("UeMode"), 1);
  EXPECT_EQ(engine.extra[2]->flags.at("UeMode"), 1);
  engine.SetInternalFlag("UE", "Other", 1);
  EXPECT_EQ(engine.GetInternalFlag("UE", "Other"), -1);

  // Every module of the name receives a flag; the first answers.
  engine.SetInternalFlag("WatchNode", "Level", 3);
  EXPECT_EQ(engine.node->flags.at("Level"), 3);
  EXPECT_EQ(engine.extra[3]->flags.at("Level"), 3);
  // Makes the two modules disagree, so that the answer below shows which of them was asked.
  engine.extra[3]->flags["Level"] = 9;
  EXPECT_EQ(engine.GetInternalFlag("WatchNode", "Level"), 3);
  EXPECT_EQ(engine.GetInternalFlag("NoSuchNode", "Level"), -1);

  engine.ResetModules();
  for (RecordingNode* m : engine.extra) EXPECT_EQ(m->resets, 1);
  EXPECT_EQ(engine.node->resets, 1);
  EXPECT_FALSE(engine.IsInResetModulesExclusionList("WatchNode"));
}

TEST(UserExtractionRun, FloatingPointStateRestored) {
  if (!kHasMxcsr) GTEST_SKIP() << "no MXCSR on this processor";
  UE_Baton baton;
  RunEngine engine;
  engine.InitUE(RunCamera());
  const unsigned before = Csr();
  // The reverse of what the run uses for both bits, so a run that left its own state behind would
  // be noticed.
  SetCsr((before & ~0x8000u) | 0x0040u);  // flush-to-zero off, denormals-are-zero on
  const unsigned caller = Csr();
  float seen = -1.0f;
  engine.Region()->onRun = [&seen](cv::Mat&, cv::Mat&) {
    // volatile stops the compiler from working out the product in advance. The result is about
    // 1e-41, which a float can hold only as a denormal, so it is nonzero when neither bit is set.
    volatile float tiny = 1e-38f;
    seen = tiny * 1e-3f;  // denormal unless flushed
    // The mask picks out both bits: within the run, flush-to-zero must be on and
    // denormals-are-zero off.
    EXPECT_EQ(Csr() & 0x8040u, 0x8000u);
  };
  engine.run(PaintedFrame(engine, {1, 2, 3}), baton);
  // The whole register is compared, so the rounding mode, exception masks and sticky exception
  // bits must come back too.
  EXPECT_EQ(Csr(), caller);
  EXPECT_EQ(seen, 0.0f);
  // The same promise must hold when an exception leaves run, where a plain restore at the end of
  // the function would be skipped.
  engine.Region()->throwOnRun = true;
  EXPECT_THROW(engine.run(PaintedFrame(engine, {1, 2, 3}), baton), std::runtime_error);
  EXPECT_EQ(Csr(), caller);
  // The register belongs to the thread, so without this line later tests would inherit the altered
  // state.
  SetCsr(before);
}

// Keyer scenes: the scene's person outline in skin tone before a noisy backdrop.
cv::Mat KeyScene(cv::Vec3b backdrop, uint64_t seed, cv::Mat* person = nullptr) {
  depth_test::SyntheticScene scene(640, 360, 420.0f);
  const depth_test::ScenePlanes planes = scene.Render();
  cv::Mat mask = planes.truth == depth_test::kScenePerson;
  cv::Mat picture(360, 640, CV_8UC3, cv::Scalar(backdrop[0], backdrop[1], backdrop[2]));
  // Signed 16-bit, because the noise goes below zero and an 8-bit plane would clip that half.
  cv::Mat noise(picture.size(), CV_16SC3);
  cv::RNG rng(seed);
  // The upper bound is exclusive, so the noise runs from -4 to 4: a channel of 200 ends up between
  // 196 and 204. The fixed seed makes each picture repeatable.
  rng.fill(noise, cv::RNG::UNIFORM, -4, 5);
  cv::Mat noisy;
  // The inputs differ in type, so OpenCV needs the output type spelled out. Sums outside 0 to 255
  // saturate.
  cv::add(picture, noise, noisy, cv::noArray(), CV_8UC3);
  // Painted after the noise, so the person is one exact colour with a hard edge.
  noisy.setTo(cv::Scalar(120, 150, 205), mask);
  if (person) *person = mask;
  return noisy;
}

TEST(UserExtractionRun, ChromaKeyBackdrops) {
  UE_Baton baton;
  const ParamMap params = With("chromakey_enable", "1");
  RunEngine engine(&params);
  engine.InitUE(RunCamera());
  struct Case {
    const char* name;
    cv::Vec3b backdrop;
  };
  for (const Case& c : {Case{"green", {40, 200, 50}}, Case{"blue", {210, 90, 30}}}) {
    SCOPED_TRACE(c.name);
    cv::Mat person;
    auto frame = engine.createFrame();
    KeyScene(c.backdrop, 3, &person).copyTo(frame->color.Mat());
    engine.run(frame, baton);
    const cv::Mat& alpha = frame->alphaOut.Mat();
    // Both checks are exact: alpha must be 0 at every backdrop pixel and 255 at every person
    // pixel, with no soft edge allowed.
    EXPECT_EQ(cv::countNonZero(alpha & ~person), 0);
    EXPECT_EQ(cv::countNonZero((alpha != 255) & person), 0);
    // The person keeps its colour.
    cv::Mat diff;
    cv::absdiff(frame->colorOut.Mat(), frame->color.Mat(), diff);
    std::vector<cv::Mat> channels;
    cv::split(diff, channels);
    for (const cv::Mat& channel : channels) {
      double worst = 0;
      // minMaxLoc accepts a mask for single-channel planes only, hence the split. The mask leaves
      // out the backdrop, whose colour may change.
      cv::minMaxLoc(channel, nullptr, &worst, nullptr, nullptr, person);
      EXPECT_LE(worst, 2.0);  // the colour-space round trip only
    }
  }
  {
    // A grey backdrop has no chroma to key by: zero strength, alphas only 0 or 255, no NaN cast.
    auto frame = engine.createFrame();
    KeyScene({128, 128, 128}, 5).copyTo(frame->color.Mat());
    engine.run(frame, baton);
    const cv::Mat& alpha = frame->alphaOut.Mat();
    EXPECT_EQ(cv::countNonZero((alpha != 0) & (alpha != 255)), 0);
  }
  {
    // Pictures too small for the sample block pass through opaque.
    const ParamMap keyed = With("chromakey_enable", "1");
    RunEngine tiny(&keyed);
    tiny.InitUE(RunCamera(64, 36));
    auto frame = tiny.createFrame();
    frame->color.Mat().setTo(cv::Scalar(40, 200, 50));
    // Starts transparent, so the opaque result must have been written by the run.
    frame->alphaOut.Mat().setTo(0);
    tiny.run(frame, baton);
    EXPECT_EQ(cv::countNonZero(frame->alphaOut.Mat() != 255), 0);
    EXPECT_EQ(cv::norm(frame->colorOut.Mat(), frame->color.Mat(), cv::NORM_INF), 0);
  }
}

double IntersectionOverUnion(const cv::Mat& a, const cv::Mat& b) {
  const int both = cv::countNonZero(a & b), either = cv::countNonZero(a | b);
  // Two empty masks count as full agreement, which also avoids 0 / 0. For example, 90 shared
  // pixels out of 100 covered by either give 0.9.
  return either ? double(both) / double(either) : 1.0;
}

// Runs the scene engine on a still scene and compares its matte with the rendered truth, where the
// tests above check single steps with recorders.
TEST(UserExtractionRun, SceneEndToEnd) {
  // Person at 1.2 m before a wall at 2.5 m; depth at the graph size, colour at twice that.
  depth_test::SyntheticScene colourScene(640, 360, 500.0f), depthScene(320, 180, 250.0f);
  engine_test::SceneEngine engine;
  engine.InitUE(engine_test::SceneCamera({640, 360}, {320, 180}));
  ASSERT_EQ(engine.Modules().size(), 4u);
  UE_Baton baton;
  const depth_test::ScenePlanes colour = colourScene.Render();
  const depth_test::ScenePlanes depth = depthScene.Render();
  const cv::Mat person = colour.truth == depth_test::kScenePerson;
  for (int n = 0; n < 8; ++n) {
    // A new frame each time, because the engine holds on to the previous one as its reference;
    // refilling that frame would overwrite what the modules learn from.
    auto frame = engine.createFrame();
    engine_test::FillSceneFrame(*frame, colour, depth);
    engine.run(frame, baton);
    // Modules learn from the preceding frame, so the first five results are not judged; frames 5,
    // 6 and 7 are.
    if (n >= 5) {
      // Cutting at 127 turns the soft alpha into a 0 or 255 mask, the same form as the truth, so
      // the bitwise overlap counts whole pixels.
      EXPECT_GT(IntersectionOverUnion(frame->alphaOut.Mat() > 127, person), 0.95) << "frame " << n;
    }
  }
}

}  // namespace
