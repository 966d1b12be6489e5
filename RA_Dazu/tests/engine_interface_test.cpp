// Engine interface: a small test engine, the clean-up registry run at engine destruction, reset defaults, aspect classes.
#include <gtest/gtest.h>

#include <stdexcept>

#include "frames/VmoFrame2D.h"
#include "ue/AspectRatioType.h"
#include "ue/CleanupRegistry.h"
#include "ue/IUserExtraction.h"
#include "ue/SetupInfo.h"
#include "ue/UESignal.h"

namespace {

// Shared by the two void callbacks below: Plain adds 1 and OtherPlain adds 100, so the total tells
// which of them ran as well as how often.
int gPlainCalls = 0;
void Plain() { ++gPlainCalls; }
void OtherPlain() { gPlainCalls += 100; }
bool Yes() { return true; }
bool No() { return false; }

// A colour-only engine in the shape of the real ones: sizes from the set-up record, Frame2D frames.
class TestEngine : public IUserExtraction {
public:
  // The throw comes from the constructor body, when the IUserExtraction base is already built.
  // Unwinding therefore runs the base destructor but not TestEngine's own, which the last fixture
  // test relies on.
  explicit TestEngine(AspectRatioType type, bool failInConstructor = false) : type_(type) {
    if (failInConstructor) throw std::runtime_error("bad parameter");
  }
  int InitUE(vmo::CameraDevice*, const char*) override { return 0; }
  int InitUE(const vmo::SetupInfo& s) override {
    sizes_.colorSize = {s.colorWidth, s.colorHeight};
    // Integer halves of the colour size: 640x480 gives 320x240 for both the processing and the
    // working size.
    sizes_.colorProcSize = sizes_.workSize = {s.colorWidth / 2, s.colorHeight / 2};
    sizes_.outputSize = sizes_.colorSize;
    return 0;
  }
  int run(std::shared_ptr<vmo::Frame> frame, UE_Baton&) override {
    frame->alphaOut.Mat().setTo(255);
    return 0;
  }
  int reset() override { return 0; }
  // The frame takes the sizes as they stand now, so InitUE with a set-up record has to come first.
  std::shared_ptr<vmo::Frame> createFrame() override { return std::make_shared<vmo::Frame2D>(sizes_); }
  cv::Size getOutSize() override { return sizes_.outputSize; }
  UE_Baton getBaton() override { return UE_Baton(); }
  const vmo::FeedbackRecord* getFeedbackSignal() override { return nullptr; }
  void setSingleUserMode(bool) override {}
  bool isSingleUserMode() override { return false; }
  void CheckUser(int, int) override {}
  void switchGPUPath(bool) override {}
  bool IsRunningGPU() override { return false; }
  int getTriggerSignal(const vmo::UESignal&) override { return -1; }
  void SetInternalFlag(const std::string&, const std::string&, int) override {}
  int GetInternalFlag(const std::string&, const std::string&) const override { return -1; }
  float getFocalLengthX() override { return 0.0f; }
  float getFocalLengthY() override { return 0.0f; }
  int getProcWidth() override { return sizes_.colorProcSize.width; }
  int getProcHeight() override { return sizes_.colorProcSize.height; }
  RegionProcess* getRegionProcess() override { return nullptr; }

  AspectRatioType type_;

private:
  vmo::frame_sizes_t sizes_;
};

class CleanupRegistryTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The registry outlives a single test, so entries left by an earlier one are still there. They
    // must be run off before the counter is zeroed, because a leftover Plain would otherwise add
    // to the new test's count.
    CleanupRegistry::Instance()->RunAll();
    gPlainCalls = 0;
  }
  CleanupRegistry& reg() { return *CleanupRegistry::Instance(); }
};

}  // namespace

TEST(AspectRatioType, ClassOfColourSize) {
  // Besides the ordinary ratios, the rows pin the edge cases: a square counts as Portrait9x16, a
  // very wide 1000x10 as Landscape16x9, and an empty 0x0 as Portrait3x4.
  const struct {
    int w, h;
    AspectRatioType type;
  } rows[] = {{640, 480, Landscape4x3},  {1280, 720, Landscape16x9}, {480, 640, Portrait3x4},
              {720, 1280, Portrait9x16}, {480, 480, Portrait9x16},   {1920, 1080, Landscape16x9},
              {320, 240, Landscape4x3},  {1000, 10, Landscape16x9},  {0, 0, Portrait3x4}};
  for (const auto& r : rows) EXPECT_EQ(AspectRatioTypeFromSize(r.w, r.h), r.type) << r.w << "x" << r.h;
  // The numeric values of the first and last class are pinned too, so reordering the enum fails
  // here.
  EXPECT_EQ(int(Landscape4x3), 0);
  EXPECT_EQ(int(Portrait9x16), 3);
}

TEST(IUserExtraction, TestEngineRunsAFrame) {
  auto engine = std::make_unique<TestEngine>(AspectRatioTypeFromSize(640, 480));
  vmo::SetupInfo setup;
  setup.colorWidth = 640;
  setup.colorHeight = 480;
  ASSERT_EQ(engine->InitUE(setup), 0);
  auto frame = engine->createFrame();
  // createFrame returns the base type, so the cast checks the dynamic class. It is an ASSERT
  // because a null frame would be dereferenced further down.
  ASSERT_NE(dynamic_cast<vmo::Frame2D*>(frame.get()), nullptr);
  UE_Baton baton = engine->getBaton();
  EXPECT_EQ(baton.currentData, nullptr);
  // The interface defaults never ask for a reset.
  EXPECT_FALSE(engine->IsResetNeeded(frame));
  EXPECT_FALSE(engine->ResetWithFrame(frame));
  EXPECT_EQ(engine->run(frame, baton), 0);
  EXPECT_EQ(frame->alphaOut.Mat().at<uint8_t>(0, 0), 255);
  EXPECT_EQ(engine->getOutSize(), cv::Size(640, 480));
  EXPECT_EQ(engine->getProcWidth(), 320);
  EXPECT_EQ(engine->getTriggerSignal(vmo::UESignal{1}), -1);
}

TEST_F(CleanupRegistryTest, AddTwiceKeepsTheFirst) {
  EXPECT_TRUE(reg().Add("x", &Plain));
  // A duplicate name is refused and the stored callback stays. The count of 1 after the run proves
  // it: a replacement would give 100, and keeping both would give 101.
  EXPECT_FALSE(reg().Add("x", &OtherPlain));
  EXPECT_FALSE(reg().Add("null", static_cast<CleanupRegistry::Callback>(nullptr)));
  EXPECT_FALSE(reg().Contains("null"));
  reg().RunAll();
  EXPECT_EQ(gPlainCalls, 1);
}

TEST_F(CleanupRegistryTest, RunAllEmptiesTheRegistry) {
  reg().Add("a", &Plain);
  reg().Add("b", &Plain);
  reg().RunAll();
  EXPECT_EQ(gPlainCalls, 2);
  EXPECT_EQ(reg().Size(), 0u);
  // RunAll has already dropped both entries, so this second run calls nothing and the count stays
  // at 2.
  reg().RunAll();
  EXPECT_EQ(gPlainCalls, 2);
  reg().Add("a", &Plain);  // a name can be registered again after a run
  reg().Remove("a");
  reg().Remove("missing");
  reg().RunAll();
  EXPECT_EQ(gPlainCalls, 2);
}

TEST_F(CleanupRegistryTest, RunAllAndAnswersTheConjunction) {
  // With no callbacks the conjunction is true.
  EXPECT_TRUE(reg().RunAllAnd());
  reg().Add("yes", &Yes);
  // A void callback has no answer to give and must not turn the result false.
  reg().Add("plain", &Plain);
  EXPECT_TRUE(reg().RunAllAnd());
  EXPECT_EQ(gPlainCalls, 1);
  reg().Add("no", &No);
  EXPECT_FALSE(reg().RunAllAnd());
  EXPECT_EQ(gPlainCalls, 2);  // every callback runs, not only up to the first false
  // Unlike RunAll, RunAllAnd keeps its entries, which is also why Plain could run a second time
  // above.
  EXPECT_EQ(reg().Size(), 3u);
}

TEST_F(CleanupRegistryTest, EachEngineDestructionRunsTheRegistry) {
  // The braces below end each engine's life before the next check, so the count shows what its
  // destruction ran.
  reg().Add("a", &Plain);
  { TestEngine first(Landscape4x3); }
  EXPECT_EQ(gPlainCalls, 1);
  { TestEngine second(Landscape4x3); }
  EXPECT_EQ(gPlainCalls, 1);  // the second finds it empty
  reg().Add("a", &Plain);
  EXPECT_THROW(TestEngine(Landscape4x3, true), std::runtime_error);
  EXPECT_EQ(gPlainCalls, 2);  // a failed construction unwinds through the interface destructor
  EXPECT_EQ(reg().Size(), 0u);
}

TEST(CleanupRegistryConcurrent, OneInstanceForEveryThread) {
  std::vector<CleanupRegistry*> seen(8);
  std::vector<std::thread> threads;
  // The vector has its final size before any thread starts, and each thread writes only its own
  // element, so no lock is needed. The index is captured by value because the loop goes on
  // changing it.
  for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = CleanupRegistry::Instance(); });
  for (auto& t : threads) t.join();
  for (CleanupRegistry* r : seen) EXPECT_EQ(r, CleanupRegistry::Instance());
}
