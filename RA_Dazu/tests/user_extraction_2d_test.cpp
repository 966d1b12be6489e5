// The colour-only engine: processing sizes, the person cut out of a real portrait, refusals.
#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <string>

#include "engines/EngineRegistry.h"
#include "engines/UserExtraction2D.h"
#include "frames/VmoFrame.h"
#include "ue/SetupInfo.h"

namespace {

// Runs the colour-only engine without a depth camera: setupOf fills in just the colour size,
// InitUE fixes the processing size, createFrame supplies the planes and run fills the alpha. The
// cases check the sizes, the mask of a real photograph, the result after a failed InitUE and
// creation through the registry. InitUE comes before createFrame in each case that builds an
// engine directly.
vmo::SetupInfo setupOf(int w, int h) {
  vmo::SetupInfo s;
  s.colorWidth = w;
  s.colorHeight = h;
  return s;
}

// imread returns an empty image when the file cannot be read, so the caller checks for that first.
cv::Mat portrait() {
  return cv::imread(std::string(TESSIVO_SOURCE_DIR) + "/shims/velmoraml/tests/data/astronaut.jpg", cv::IMREAD_COLOR);
}

}  // namespace

// The aspect class matters as well as the size: 1280x720 is processed at 320x180 as Landscape16x9
// but at full size as Landscape4x3. The output keeps the camera's size either way.
TEST(UserExtraction2D, ProcessingSizeByAspectClass) {
  struct Case {
    int w, h;
    AspectRatioType type;
    int pw, ph;
  } cases[] = {{1280, 720, Landscape16x9, 320, 180}, {1920, 1080, Landscape16x9, 320, 180},
               {640, 480, Landscape4x3, 320, 240},   {720, 1280, Portrait9x16, 180, 320},
               {1024, 768, Landscape4x3, 1024, 768}, {1280, 720, Landscape4x3, 1280, 720},
               {320, 240, Landscape4x3, 320, 240},   {480, 480, Portrait9x16, 240, 240},
               {480, 640, Portrait3x4, 240, 320}};
  for (const Case& c : cases) {
    vmo::UserExtraction2D engine(c.type, nullptr);
    ASSERT_EQ(engine.InitUE(setupOf(c.w, c.h)), 0) << c.w << "x" << c.h;
    EXPECT_EQ(engine.getProcWidth(), c.pw) << c.w << "x" << c.h << " type " << c.type;
    EXPECT_EQ(engine.getProcHeight(), c.ph) << c.w << "x" << c.h << " type " << c.type;
    EXPECT_EQ(engine.getOutSize(), cv::Size(c.w, c.h));
    auto frame = engine.createFrame();
    EXPECT_EQ(frame->alphaWork.width(), c.pw);
    EXPECT_EQ(frame->alphaOut.width(), c.w);
  }
}

TEST(UserExtraction2D, CutsThePersonOutOfAPortrait) {
  cv::Mat picture = portrait();
  ASSERT_FALSE(picture.empty());
  ASSERT_EQ(picture.size(), cv::Size(512, 512));
  vmo::UserExtraction2D engine(AspectRatioTypeFromSize(512, 512), nullptr);
  ASSERT_EQ(engine.InitUE(setupOf(512, 512)), 0);
  // No run has been timed yet, so the average is still zero.
  EXPECT_EQ(engine.GetAvgExecutionTime(), 0.0f);
  auto frame = engine.createFrame();
  picture.copyTo(frame->color.Mat());
  UE_Baton baton;
  EXPECT_EQ(engine.run(frame, baton), 0);

  const cv::Mat& alpha = frame->alphaOut.Mat();
  // Hand-placed patches for this 512x512 picture. Averages over a patch, with limits of 200 and 50
  // out of 255, tolerate a few wrong pixels but not a missing body part.
  const cv::Rect person[] = {{195, 90, 55, 60}, {170, 175, 90, 40}, {60, 330, 70, 90}};
  const cv::Rect background[] = {{462, 0, 50, 50}, {320, 10, 50, 50}, {60, 0, 60, 25}};
  for (const cv::Rect& r : person) EXPECT_GT(cv::mean(alpha(r))[0], 200) << r;
  for (const cv::Rect& r : background) EXPECT_LT(cv::mean(alpha(r))[0], 50) << r;
  // The output colour shares the camera picture; the processing planes are its half-size copies.
  EXPECT_EQ(frame->colorOut.ptr(), frame->color.ptr());
  cv::Mat half;
  // Nearest-neighbour picks existing pixels without blending, so the half-size mask can be
  // required to match exactly.
  cv::resize(alpha, half, frame->alphaWork.Mat().size(), 0, 0, cv::INTER_NEAREST);
  EXPECT_EQ(cv::norm(half, frame->alphaWork.Mat(), cv::NORM_INF), 0);
  EXPECT_EQ(frame->colorWork.width(), 256);
  // The baton stays empty.
  EXPECT_EQ(baton.currentData, nullptr);
  EXPECT_EQ(engine.getBaton().currentData, nullptr);
  EXPECT_EQ(engine.getBaton().previousData, nullptr);
}

TEST(UserExtraction2D, RefusedSegmenterLeavesThePictureWhole) {
  vmo::UserExtraction2D engine(Landscape4x3, nullptr);
  // A height of 159 makes InitUE return 1, yet the engine must stay usable for the calls that
  // follow.
  EXPECT_EQ(engine.InitUE(setupOf(320, 159)), 1);
  EXPECT_EQ(engine.getFocalLengthX(), 0.0f);
  EXPECT_EQ(engine.getRegionProcess(), nullptr);
  auto frame = engine.createFrame();
  // A filler other than 255, so the last check fails if run leaves the mask unwritten.
  frame->alphaOut.Mat().setTo(7);
  UE_Baton baton;
  EXPECT_EQ(engine.run(frame, baton), 0);
  EXPECT_EQ(cv::countNonZero(frame->alphaOut.Mat() != 255), 0);
}

TEST(UserExtraction2D, RegisteredForTheColourFamiliesAsASerialEngine) {
  for (int family : {7, 8}) {
    // ASSERT rather than EXPECT: creating an engine makes no sense if the family is absent.
    ASSERT_TRUE(vmo::EngineRegistry::Has(family));
    vmo::EngineRequest request;
    request.family = family;
    request.engineClass = "vmo::UserExtraction2D";
    request.aspect = Landscape16x9;
    vmo::EngineInstance made = vmo::EngineRegistry::Create(request);
    // The registry hands back a base pointer; the cast proves which engine is behind it.
    ASSERT_NE(dynamic_cast<vmo::UserExtraction2D*>(made.engine.get()), nullptr);
    EXPECT_FALSE(made.concurrentRuns);
    // The callback is checked for presence before it is called below.
    ASSERT_TRUE(made.avgExecutionTime);
    EXPECT_EQ(made.avgExecutionTime(), 0.0f);
  }
}
