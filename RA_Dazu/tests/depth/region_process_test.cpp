// Region process base: validity and defaults, parameter layering and plane allocation in Init,
// the preparation graph's distance planes and the output buffers over the caller's planes.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>

#include "depth/DistanceTransform.h"
#include "depth/RegionProcess.h"

namespace {

// Depth planes are twice the colour size in each direction, so the two pixel counts can't be
// confused: 8 x 6 gives 48 processing pixels but 16 x 12 = 192 depth pixels.
vmo::SetupInfo MakeSetup(int width, int height) {
  vmo::SetupInfo s;
  s.colorWidth = width;
  s.colorHeight = height;
  s.depthWidth = width * 2;
  s.depthHeight = height * 2;
  s.colorFx = s.colorFy = 100.0f;
  s.depthFx = s.depthFy = 200.0f;
  return s;
}

// Opens the base's planes to the test.
class OpenRegionProcess : public RegionProcess {
 public:
  using RegionProcess::RegionProcess;
  using RegionProcess::backgroundDistance_;
  using RegionProcess::backgroundMask_;
  using RegionProcess::definiteBackgroundMask_;
  using RegionProcess::depthPixels_;
  using RegionProcess::foregroundDistance_;
  using RegionProcess::foregroundMask_;
  using RegionProcess::possibleForegroundMask_;
  using RegionProcess::processingPixels_;
  using RegionProcess::regionMapBuffer_;
  using RegionProcess::weightsBuffer_;
};

TEST(RegionProcess, BareProcessIsInvalidAndAnswersMinusOne) {
  OpenRegionProcess process(MakeSetup(8, 6));
  EXPECT_FALSE(process.IsValid());
  cv::Mat m;
  cv::Point none;
  std::vector<vmo::userInfo> users;
  vmo::FrameMode mode;
  // Init has not run and each plane argument is the same empty Mat, so the base has to answer -1
  // without needing any image data.
  EXPECT_EQ(process.Run(m, m, m, m, m, m, m, m, false, &none, users, m, m, m, m, m, mode, mode, m, m, false, false),
            -1);
  EXPECT_EQ(process.GetTriggerSignal(vmo::UESignal{1}), -1);
}

TEST(RegionProcess, InitLaysOverridesAndAllocatesZeroedPlanesOnce) {
  OpenRegionProcess process(MakeSetup(8, 6));
  ParamMap params{{"a", "1"}, {"b", "2"}};
  // A null override pointer leaves the caller's map as it was.
  process.Init(MakeSetup(8, 6), nullptr, params);
  EXPECT_EQ(params, (ParamMap{{"a", "1"}, {"b", "2"}}));
  const ParamMap overrides{{"b", "5"}, {"c", "3"}};
  // Overrides are laid over the caller's map in place: b goes from 2 to 5, c is added, and a,
  // which has no override, keeps its 1.
  process.Init(MakeSetup(8, 6), &overrides, params);
  EXPECT_EQ(params, (ParamMap{{"a", "1"}, {"b", "5"}, {"c", "3"}}));

  EXPECT_EQ(process.processingPixels_, 48);
  EXPECT_EQ(process.depthPixels_, 192);
  for (const cv::Mat* m : {&process.foregroundMask_, &process.possibleForegroundMask_,
                           &process.definiteBackgroundMask_, &process.backgroundMask_}) {
    EXPECT_EQ(m->type(), CV_8UC1);
    EXPECT_EQ(m->size(), cv::Size(8, 6));
    EXPECT_EQ(cv::countNonZero(*m), 0);
  }
  EXPECT_EQ(process.foregroundDistance_.type(), CV_32FC1);
  EXPECT_EQ(process.backgroundDistance_.size(), cv::Size(8, 6));

  // A second Init of the same size keeps every plane and its contents.
  process.definiteBackgroundMask_.setTo(255);
  // The data pointers show whether a plane was reallocated; the 255 fill shows whether it was
  // cleared. Both must survive the next Init, so all 48 pixels are still set afterwards.
  const uchar* mask = process.definiteBackgroundMask_.data;
  const uchar* distance = process.foregroundDistance_.data;
  process.Init(MakeSetup(8, 6), nullptr, params);
  EXPECT_EQ(process.definiteBackgroundMask_.data, mask);
  EXPECT_EQ(process.foregroundDistance_.data, distance);
  EXPECT_EQ(cv::countNonZero(process.definiteBackgroundMask_), 48);
  // Another size re-creates them, empty.
  process.Init(MakeSetup(10, 6), nullptr, params);
  EXPECT_EQ(process.definiteBackgroundMask_.size(), cv::Size(10, 6));
  // The old mask was full of 255, so a zero count here means the new plane was really cleared.
  EXPECT_EQ(cv::countNonZero(process.definiteBackgroundMask_), 0);
}

TEST(RegionProcess, PreparationGraphComputesBothDistancePlanes) {
  OpenRegionProcess process(MakeSetup(60, 40));
  ParamMap params;
  process.Init(MakeSetup(60, 40), nullptr, params);
  process.PrepareGraph();
  process.PrepareGraph();  // replaces the nodes; still one result per plane
  // The rectangle moves one column in the second round, so distances left over from the first
  // round would fail the exact comparison.
  for (int round = 0; round < 2; ++round) {
    process.foregroundMask_.setTo(0);
    process.foregroundMask_(cv::Rect(10 + round, 5, 30, 20)).setTo(255);
    cv::bitwise_not(process.foregroundMask_, process.backgroundMask_);
    process.RunPreparationGraph();
    cv::Mat fg(40, 60, CV_32FC1), bg(40, 60, CV_32FC1);
    // With a limit of 1, the zero pixels are the ones distance is measured to, so the result is
    // positive inside the mask and 0 outside it.
    DistanceTransformBelow(process.foregroundMask_, 1, fg);
    DistanceTransformBelow(process.backgroundMask_, 1, bg);
    EXPECT_EQ(cv::norm(fg, process.foregroundDistance_, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(bg, process.backgroundDistance_, cv::NORM_INF), 0.0);
    // Indices are row, then column. Row 5 is the rectangle's top row, so its nearest outside pixel
    // is directly above, at distance 1. Row 4 is the mirror case for the background plane.
    EXPECT_EQ(process.foregroundDistance_.at<float>(5, 20 + round), 1.0f);
    EXPECT_EQ(process.backgroundDistance_.at<float>(4, 20 + round), 1.0f);
  }
  // An empty foreground mask gives a foreground distance of 0 everywhere.
  process.foregroundMask_.setTo(0);
  // The graph runs again without a new PrepareGraph call; it picks up the mask's current contents.
  process.RunPreparationGraph();
  EXPECT_EQ(cv::countNonZero(process.foregroundDistance_), 0);
}

TEST(RegionProcess, OutputBuffersShareTheCallersPlanesOnlyWhileAsked) {
  OpenRegionProcess process(MakeSetup(8, 6));
  ParamMap params;
  process.Init(MakeSetup(8, 6), nullptr, params);
  // Mat takes rows before columns, so 6, 8 matches the 8 x 6 processing size.
  cv::Mat weights(6, 8, CV_32FC1, cv::Scalar(0));
  cv::Mat region(6, 8, CV_8UC1, cv::Scalar(0));
  process.CreatePreColorSizeBuffers(true, weights, region);
  EXPECT_EQ(process.weightsBuffer_.data, weights.data);
  EXPECT_EQ(process.regionMapBuffer_.data, region.data);
  // Writing through the buffer must show up in the caller's last pixel, which proves shared memory
  // rather than a copy.
  process.regionMapBuffer_.setTo(3);
  EXPECT_EQ(region.at<uint8_t>(5, 7), 3);

  // Back to internal planes: the earlier frame's outputs are not written again.
  process.CreatePreColorSizeBuffers(false, weights, region);
  EXPECT_NE(process.weightsBuffer_.data, weights.data);
  EXPECT_NE(process.regionMapBuffer_.data, region.data);
  EXPECT_EQ(process.weightsBuffer_.size(), cv::Size(8, 6));
  process.regionMapBuffer_.setTo(1);
  // A single 3 in the corner makes the later enlargement traceable.
  process.regionMapBuffer_.at<uint8_t>(0, 0) = 3;
  process.weightsBuffer_.setTo(2.5f);
  // The internal plane now holds 1 at this pixel, while the caller's still has the 3 written
  // during sharing.
  EXPECT_EQ(region.at<uint8_t>(5, 7), 3);

  cv::Mat bigWeights(12, 16, CV_32FC1, cv::Scalar(0));
  cv::Mat bigRegion(12, 16, CV_8UC1, cv::Scalar(0));
  const uchar* before = bigRegion.data;
  process.ResizePreColorSizeBuffers(bigWeights, bigRegion);
  // An unchanged pointer means the enlarged map was written into the caller's existing memory.
  EXPECT_EQ(bigRegion.data, before);
  // Doubling the size spreads source pixel (0, 0) over rows and columns 0 to 1, so (1, 1) is 3,
  // while (2, 2) comes from source (1, 1) and is 1. Region values have to be carried over
  // unblended.
  EXPECT_EQ(bigRegion.at<uint8_t>(1, 1), 3);
  EXPECT_EQ(bigRegion.at<uint8_t>(2, 2), 1);
  EXPECT_EQ(bigWeights.at<float>(11, 15), 2.5f);
}

}  // namespace
