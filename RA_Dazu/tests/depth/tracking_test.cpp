// Tracking records, the head and point Kalman filters, the window models and mean shift.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"
#include "depth/DepthModel.h"
#include "depth/DepthProcess.h"
#include "depth/IRModel.h"
#include "depth/KFHead.h"
#include "depth/KFPoint.h"
#include "depth/MeanShift.h"
#include "users/TrackingRecords.h"
#include "users/UserInformation.h"

namespace {

// Takes left, top, right, bottom and assigns by name, so the tests do not depend on the order of
// the fields in TrackBox.
TrackBox Box(int left, int top, int right, int bottom) {
  TrackBox b;
  b.left = left;
  b.top = top;
  b.right = right;
  b.bottom = bottom;
  return b;
}

// One step of the owner's loop: predict, gate, update with the box when it passed.
bool Step(KFHead& kf, TrackBox box, bool measured) {
  // Predict must come first, as the gate compares with the prediction. An unmeasured step skips
  // Check and leaves the bad count alone, and a box that fails the gate goes to Update as missing.
  // The box is a copy, so the filtered values are dropped.
  kf.Predict();
  const bool pass = !measured || kf.Check(box, true);
  return kf.Update(box, measured && pass);
}

// ---- records -------------------------------------------------------------------------------

TEST(TrackingRecords, EmptyFormsAndValidity) {
  const TrackBox t;
  // Minimum edges start at the largest value and maximum edges at 0, so the first pixel folded in
  // sets all four. The near and far depths below follow the same pattern.
  EXPECT_EQ(t.top, INT32_MAX);
  EXPECT_EQ(t.left, INT32_MAX);
  EXPECT_EQ(t.bottom, 0);
  EXPECT_EQ(t.right, 0);
  const FeatureBox f;
  EXPECT_EQ(f.near, 32767);
  EXPECT_EQ(f.far, 0);
  EXPECT_EQ(f.count, 0);
  EXPECT_EQ(f.furtherValue, 0);

  FeatureRecord r;
  r.found = true;
  EXPECT_FALSE(r.IsValid()) << "found with an empty box";
  // Here right and bottom act as exclusive ends: left 4 with right 5 holds a column, left 4 with
  // right 4 holds none.
  r.box.top = 3, r.box.bottom = 9, r.box.left = 4, r.box.right = 4;
  EXPECT_FALSE(r.IsValid()) << "right equal to left holds no pixel";
  r.box.right = 5;
  EXPECT_TRUE(r.IsValid());
  r.box.bottom = 3;
  EXPECT_FALSE(r.IsValid());
  r.box.bottom = 9;
  r.found = false;
  EXPECT_FALSE(r.IsValid());

  const BodyGeometry g;
  EXPECT_EQ(g.head, FeatureBox::Empty());
  EXPECT_EQ(g.neckRow + g.torsoRow + g.neckLeft + g.torsoBottom + g.torsoBoxLeft, 0);
}

TEST(TrackingRecords, UserPartRoundTripKeepsEveryField) {
  FeatureRecord full;
  full.found = true;
  // The values in each record differ from one another, and some are negative, so a swapped or
  // narrowed field would show up in the comparison.
  full.box = {120, 10, 40, 70, 30, 900, 1300, 123456};
  full.secondBox = {50, 40, 80, 90, 20, -5, 2000, -77};
  const UserPart part = ToUserPart(full);
  EXPECT_TRUE(part.valid);
  EXPECT_EQ(part.box.area, 120);
  EXPECT_EQ(part.box.minDepth, 900);
  EXPECT_EQ(part.count, 123456);
  EXPECT_EQ(part.innerBox.left, 20);
  EXPECT_EQ(part.innerCount, -77);
  EXPECT_EQ(ToFeatureRecord(part), full);

  const FeatureRecord empty;
  EXPECT_EQ(ToFeatureRecord(ToUserPart(empty)), empty);
  EXPECT_EQ(ToFeatureRecord(UserPart()), empty) << "the user record's empty part is the empty record";
  // Checked while compiling: the three names stand for one type, so records pass between them
  // without conversion.
  static_assert(std::is_same_v<DepthBox, FeatureRecord> && std::is_same_v<vmo::Features, FeatureRecord>);
}

// ---- KFHead ----------------------------------------------------------------------------------

TEST(KFHead, BuiltInGateAndBadCount) {
  KFHead kf;
  EXPECT_FLOAT_EQ(kf.Gate(), 17.5f);
  const TrackBox start = Box(100, 50, 140, 100);
  kf.Init(start);
  EXPECT_TRUE(kf.Check(Box(200, 50, 140, 100), true)) << "no prediction yet: passes, nothing counted";
  EXPECT_EQ(kf.BadCount(), 0);

  ASSERT_TRUE(kf.Predict());
  // The prediction of a still box is the box: left 17 columns away passes, 17.5 fails.
  EXPECT_TRUE(kf.Check(Box(117, 50, 140, 100), false));
  EXPECT_FALSE(kf.Check(Box(118, 50, 140, 100), false));
  EXPECT_FALSE(kf.Check(Box(100, 50, 140, 118), false));
  EXPECT_EQ(kf.BadCount(), 0) << "count not set";

  // The flag makes the call count. Each failure adds 1, and each pass takes off 2 down to a floor
  // of 0, so the count goes 3, 1, 0.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(kf.Check(Box(200, 50, 140, 100), true));
  EXPECT_EQ(kf.BadCount(), 3);
  EXPECT_TRUE(kf.Check(start, true));
  EXPECT_EQ(kf.BadCount(), 1);
  EXPECT_TRUE(kf.Check(start, true));
  EXPECT_EQ(kf.BadCount(), 0) << "never below 0";
}

TEST(KFHead, GateIsStrict) {
  // A whole-number gate shows the limit itself fails: variance 16 gives gate 14.
  ParamMap params = DepthProcess::CreateDepthParams();
  params["kf_measurement_variance"] = "16";
  KFHead kf(params);
  ASSERT_FLOAT_EQ(kf.Gate(), 14.0f);
  kf.Init(Box(0, 0, 40, 40));
  kf.Predict();
  // Tried on both sides of the prediction: 13 columns away passes and 14 fails, on the right as on
  // the left or top, since the size of the difference counts and not its sign.
  EXPECT_TRUE(kf.Check(Box(13, 0, 40, 40), false));
  EXPECT_TRUE(kf.Check(Box(-13, 0, 40, 40), false));
  EXPECT_FALSE(kf.Check(Box(14, 0, 40, 40), false));
  EXPECT_FALSE(kf.Check(Box(0, -14, 40, 40), false));
}

TEST(KFHead, LostAfterNetFailuresOrMissedUpdates) {
  KFHead kf;
  kf.Init(Box(100, 50, 140, 100));
  // Twenty failures are tolerated and the 21st loses the track. Update is not called here, so
  // missed updates play no part.
  for (int i = 1; i <= 21; ++i) {
    kf.Predict();
    EXPECT_FALSE(kf.Check(Box(300, 50, 140, 100), true));
    EXPECT_EQ(kf.IsLost(), i >= 21) << "failure " << i;
  }

  KFHead missed;
  TrackBox box = Box(100, 50, 140, 100);
  missed.Init(box);
  // The second way to lose a track: five steps without a measurement are tolerated and the sixth
  // is too many.
  for (int i = 1; i <= 6; ++i) {
    Step(missed, box, false);
    EXPECT_EQ(missed.IsLost(), i >= 6) << "missed update " << i;
  }
  // One accepted measurement clears the missed count at once, unlike the bad count, which comes
  // down by steps.
  Step(missed, box, true);
  EXPECT_EQ(missed.MissedCount(), 0);
  EXPECT_FALSE(missed.IsLost());
}

TEST(KFHead, WarmUpThenFilteredBox) {
  KFHead kf;
  // Update before Init returns false and must leave the box as it was.
  TrackBox none = Box(1, 2, 3, 4);
  EXPECT_FALSE(kf.Update(none, true)) << "not initialised";
  EXPECT_EQ(none, Box(1, 2, 3, 4));

  kf.Reset();
  kf.Init(Box(100, 50, 140, 100));
  // During the 30 warm-up updates the filter learns, but returns false and does not touch the box.
  // A caller goes on with its measured box until then.
  for (int i = 1; i <= 30; ++i) {
    TrackBox b = Box(100, 50, 140, 100);
    kf.Predict();
    EXPECT_FALSE(kf.Update(b, true)) << "update " << i;
    EXPECT_EQ(b, Box(100, 50, 140, 100));
  }
  // Update 31 is the first to write back. The result lies between the still box and the new
  // measurement: left near 101 for 100 and 102.
  TrackBox b = Box(102, 51, 141, 103);
  kf.Predict();
  EXPECT_TRUE(kf.Update(b, true));
  EXPECT_NE(b, Box(102, 51, 141, 103)) << "the filtered box is written";
  EXPECT_NEAR(b.left, 101, 1);
  EXPECT_NEAR(b.bottom, 101, 2);

  // A filtered box with left >= right is written back and not valid.
  KFHead inverted;
  inverted.Init(Box(50, 10, 40, 30));
  // Warm-up updates return false as well, so they have to be used up first; otherwise the false
  // below would say nothing about the inverted box.
  for (int i = 0; i < 30; ++i) {
    TrackBox x = Box(50, 10, 40, 30);
    Step(inverted, x, true);
  }
  TrackBox x = Box(50, 10, 40, 30);
  inverted.Predict();
  EXPECT_FALSE(inverted.Update(x, true));
  EXPECT_EQ(x.left, 50);
  EXPECT_EQ(x.right, 40);
}

TEST(KFHead, PredictCopiesPredictionIntoCorrectedState) {
  KFHead kf;
  kf.Init(Box(10, 20, 30, 40));
  kf.Predict();
  const cv::KalmanFilter& f = kf.Filter();
  // With the prediction stored as the corrected state too, a step without a measurement goes on
  // from the predicted position, and the uncertainty grows with it.
  EXPECT_EQ(cv::norm(f.statePre, f.statePost, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(f.errorCovPre, f.errorCovPost, cv::NORM_INF), 0.0);
  // Position and velocity uncertainty add up, plus q / 4.
  EXPECT_FLOAT_EQ(f.errorCovPost.at<float>(0, 0), 20001.0f);
}

TEST(KFHead, CommonTableValues) {
  KFHead kf;
  kf.ReadParams(DepthProcess::CreateDepthParams());
  EXPECT_FLOAT_EQ(kf.Gate(), 21.0f);
  TrackBox box = Box(100, 50, 140, 100);
  kf.Init(box);
  // The common table allows ten missed updates where the built-in values allow five.
  for (int i = 1; i <= 11; ++i) {
    Step(kf, box, false);
    EXPECT_EQ(kf.IsLost(), i >= 11) << "missed update " << i;
  }

  ParamMap broken = DepthProcess::CreateDepthParams();
  // One missing key makes the whole read throw. The gate then still shows the built-in 17.5 and
  // not the table's 21.
  broken.erase("kf_warmup_frame");
  KFHead partial;
  EXPECT_THROW(partial.ReadParams(broken), std::out_of_range);
  EXPECT_FLOAT_EQ(partial.Gate(), 17.5f) << "the gate follows only a complete read";
}

// ---- KFPoint ---------------------------------------------------------------------------------

TEST(KFPoint, NoiseFactorFollowsTheDistance) {
  struct Case {
    float distance, factor;
  };
  // The factor is 1.5 / (distance + 1), so 0 gives 1.5, 0.5 gives 1 and 2 gives 0.5. A large
  // residual lowers it, which lets the filter follow a jump faster.
  for (const Case c : {Case{0.0f, 1.5f}, Case{0.5f, 1.0f}, Case{2.0f, 0.5f}})
    EXPECT_FLOAT_EQ(KFPoint::NextNoiseFactor(c.distance), c.factor) << c.distance;

  KFPoint kf;
  cv::Point p(40, 30);
  EXPECT_FALSE(kf.Correct(p)) << "not initialised";
  kf.Init(p);
  // The two position variances sum to 20000, whose root is 141.42, so a fresh point starts out
  // very uncertain and not settled.
  EXPECT_NEAR(std::sqrt(kf.Filter().errorCovPre.at<float>(0, 0) + kf.Filter().errorCovPre.at<float>(1, 1)), 141.42,
              0.01);
  EXPECT_FALSE(kf.IsSettled());
  EXPECT_FLOAT_EQ(kf.PostCovarianceThreshold(), 7.0f);

  // A measurement on the estimate leaves no residual: squared distance 0, factor 1.5.
  kf.Predict();
  ASSERT_TRUE(kf.Correct(p));
  EXPECT_EQ(p, cv::Point(40, 30));
  EXPECT_FLOAT_EQ(kf.Distance(), 0.0f);
  EXPECT_FLOAT_EQ(kf.NoiseFactor(), 1.5f);

  // A jump gives a positive distance and the factor that goes with it.
  kf.Predict();
  cv::Point far(60, 30);
  ASSERT_TRUE(kf.Correct(far));
  EXPECT_GT(kf.Distance(), 0.0f);
  EXPECT_FLOAT_EQ(kf.NoiseFactor(), 1.5f / (kf.Distance() + 1.0f));
  // After a correction the predicted state holds the corrected value as well, so reading either
  // one gives the same position.
  EXPECT_EQ(cv::norm(kf.Filter().statePre, kf.Filter().statePost, cv::NORM_INF), 0.0);

  // A point is measured in two coordinates, so the noise matrix has to be 2 x 2; any other size
  // would not fit the correction.
  EXPECT_THROW(kf.CorrectWithNoise(far, cv::Mat::eye(3, 3, CV_32F)), std::invalid_argument);
  EXPECT_TRUE(kf.CorrectWithNoise(far, cv::Mat::eye(2, 2, CV_32F)));
}

TEST(KFPoint, SettlesOnAStillPoint) {
  KFPoint kf;
  kf.ReadParams(DepthProcess::CreateDepthParams());
  cv::Point p(10, 10);
  kf.Init(p);
  int frames = 0;
  // The cap of 100 turns a filter that never settles into a failed test instead of an endless
  // loop.
  while (!kf.IsSettled() && frames < 100) {
    kf.Predict();
    // Correct overwrites its argument with the filtered point, so each round needs a new
    // measurement.
    cv::Point m(10, 10);
    kf.Correct(m);
    ++frames;
  }
  EXPECT_TRUE(kf.IsSettled());
  EXPECT_LT(frames, 100);
}

// ---- window models ---------------------------------------------------------------------------

// A one-row plane of the values, read by a window as wide as the row.
template <class M>
std::vector<int> BinsOf(const std::vector<int16_t>& values) {
  cv::Mat row(1, static_cast<int>(values.size()), CV_16SC1);
  for (size_t i = 0; i < values.size(); ++i) row.at<int16_t>(0, static_cast<int>(i)) = values[i];
  const ModelPlanes planes = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), row, row);
  // An even window width is cut by one, so the list of values must have an odd length. Nine
  // values, centred on column 4, are read in full.
  M model(row.cols, 1, 0, 0, 0, row.cols - 1);
  const std::vector<float> weights(static_cast<size_t>(row.cols), 1.0f);
  model.Compute(planes, weights.data(), row.cols / 2, 0);
  std::vector<int> bins;
  for (int c = 0; c < row.cols; ++c) bins.push_back(model.GetBinIndex(c, 0));
  return bins;
}

TEST(WindowModel, Bins) {
  // Infrared bins are 512 wide, so 32767 falls into bin 63; negative values all go to bin 0. Depth
  // bins are 128 wide, and there 32767 falls into bin 255.
  EXPECT_EQ(BinsOf<IRModel>({-600, -1, 0, 511, 512, 1023, 1024, 32767, -32768}),
            (std::vector<int>{0, 0, 0, 0, 1, 1, 2, 63, 0}));
  EXPECT_EQ(BinsOf<DepthModel>({-127, -1, 0, 127, 128, 255, 256, 32767, -32768}),
            (std::vector<int>{0, 0, 0, 0, 1, 1, 2, 255, 0}));
  EXPECT_EQ(IRModel(4, 4, 0, 0, 0, 0).GetBinCount(), 128);
  EXPECT_EQ(DepthModel(4, 4, 0, 0, 0, 0).GetBinCount(), 512);
}

TEST(WindowModel, WindowSizes) {
  struct Case {
    int top, bottom, left, right, width, height;
  };
  // Limits are inclusive and the size is made odd, so that the window has a centre pixel: columns
  // 0 to 7 are 8 and become 7, while rows 0 to 4 stay 5.
  for (const Case c : {Case{0, 4, 0, 7, 7, 5}, Case{10, 14, 3, 10, 7, 5}, Case{0, 40, 0, 31, 31, 41},
                       Case{5, 5, 9, 9, 1, 1}, Case{0, 5, 0, 6, 7, 5}}) {
    const DepthModel m(100, 100, c.top, c.bottom, c.left, c.right);
    EXPECT_EQ(m.GetWindowWidth(), c.width);
    EXPECT_EQ(m.GetWindowHeight(), c.height);
  }
  EXPECT_THROW(DepthModel(100, 100, 10, 5, 0, 4), std::invalid_argument);
  EXPECT_THROW(IRModel(100, 100, 0, 4, 9, 4), std::invalid_argument);
  // The span is 4000000000, more than 32 bits hold. A plain subtraction would overflow before the
  // check could refuse it.
  EXPECT_THROW(IRModel(100, 100, 0, 4, -2000000000, 2000000000), std::invalid_argument);
}

TEST(WindowModel, PositionsOffTheImageAreSkipped) {
  // Every pixel in bin 2: positions inside add their weight there, positions outside keep bin 0
  // and add nothing.
  const cv::Mat plane(6, 8, CV_16SC1, cv::Scalar(1024 + 3 * 128 * 0));
  const ModelPlanes planes = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), plane, plane);
  IRModel ir(8, 6, 0, 4, 0, 4);
  DepthModel depth(8, 6, 0, 4, 0, 4);
  const std::vector<float> weights(25, 1.0f);
  struct Centre {
    int cx, cy, inside;
  };
  // The window reaches two pixels each way. At centre (0, 3) the columns -2 and -1 fall off, which
  // leaves 3 * 5 = 15 positions. For -2147483647, taking off 2 no longer fits 32 bits.
  for (const Centre c : {Centre{0, 3, 15}, Centre{7, 3, 15}, Centre{3, 0, 15}, Centre{3, 5, 15}, Centre{0, 0, 9},
                         Centre{7, 5, 9}, Centre{3, 3, 25}, Centre{100, 3, 0}, Centre{-2147483647, 3, 0}}) {
    for (Model* m : {static_cast<Model*>(&ir), static_cast<Model*>(&depth)}) {
      // The value 1024 is in bin 1024 / 512 = 2 for infrared and in bin 1024 / 128 = 8 for depth.
      const int bin = m == &ir ? 2 : 8;
      m->Compute(planes, weights.data(), c.cx, c.cy);
      int inside = 0;
      for (int r = 0; r < 5; ++r)
        for (int col = 0; col < 5; ++col) inside += m->GetBinIndex(col, r) == bin;
      EXPECT_EQ(inside, c.inside) << c.cx << "," << c.cy;
      EXPECT_EQ(m->GetBin(0), 0.0f);
      // The bins are divided by the weight that was really added, so a window partly off the image
      // still sums to 1.
      EXPECT_EQ(m->GetBin(bin), c.inside > 0 ? 1.0f : 0.0f) << "no weight: bins stay 0, not NaN";
    }
  }
}

TEST(WindowModel, ZeroWeightsAndBadInput) {
  const cv::Mat plane(5, 5, CV_16SC1, cv::Scalar(300));
  const ModelPlanes planes = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), plane, plane);
  DepthModel m(5, 5, 0, 4, 0, 4);
  const std::vector<float> zero(25, 0.0f);
  // All weights are 0 and so is their sum. Dividing by it would give NaN, so the bins have to stay
  // at 0.
  m.Compute(planes, zero.data(), 2, 2);
  for (int b = 0; b < m.GetBinCount(); ++b) ASSERT_EQ(m.GetBin(b), 0.0f) << b;

  EXPECT_THROW(m.GetBin(-1), std::out_of_range);
  EXPECT_THROW(m.GetBin(512), std::out_of_range);
  EXPECT_THROW(m.GetBinIndex(5, 0), std::out_of_range);
  EXPECT_THROW(m.GetBinIndex(0, -1), std::out_of_range);

  const cv::Mat other(5, 6, CV_16SC1, cv::Scalar(0));
  EXPECT_THROW(ModelPlanes::FromMats(cv::Mat(), cv::Mat(), plane, other), std::invalid_argument);
  EXPECT_THROW(ModelPlanes::FromMats(cv::Mat(), cv::Mat(), cv::Mat(5, 5, CV_32FC1), plane), std::invalid_argument);
  // The two planes agree with each other, so building them works; the mismatch with the model's 5
  // x 5 image is found by Compute.
  const ModelPlanes wide = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), other, other);
  EXPECT_THROW(m.Compute(wide, zero.data(), 2, 2), std::invalid_argument) << "planes unlike the model's image";
  // An empty plane is accepted at this point and refused once a model needs it, so depth-only
  // input can still serve the depth model.
  const ModelPlanes depthOnly = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), plane, cv::Mat());
  IRModel ir(5, 5, 0, 4, 0, 4);
  EXPECT_THROW(ir.Compute(depthOnly, zero.data(), 2, 2), std::invalid_argument) << "no infrared plane";
}

// ---- mean shift ------------------------------------------------------------------------------

TEST(MeanShift, WindowAndKernel) {
  const cv::Mat plane(60, 60, CV_16SC1, cv::Scalar(500));
  const ModelPlanes planes = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), plane, plane);
  // Columns 30 to 41 are 12 and are cut to 11. The centre is (30 + 41) / 2 = 35 in whole numbers,
  // and for the rows 15.
  DepthModel t(60, 60, 10, 20, 30, 41), c(60, 60, 10, 20, 30, 41);
  MeanShift ms(planes, &t, &c, 60, 60, 10, 20, 30, 41);
  EXPECT_EQ(ms.WindowWidth(), 11);
  EXPECT_EQ(ms.WindowHeight(), 11);
  EXPECT_EQ(ms.Cx(), 35);
  EXPECT_EQ(ms.Cy(), 15);
  // Unchanged planes of one bin: every weight 1, no shift, one iteration.
  ms.Track(planes, &t, &c);
  EXPECT_EQ(ms.Iterations(), 1);
  EXPECT_EQ(ms.Cx(), 35);
  EXPECT_EQ(ms.Cy(), 15);

  DepthModel t3(60, 60, 0, 2, 0, 2), c3(60, 60, 0, 2, 0, 2);
  const MeanShift small(planes, &t3, &c3, 60, 60, 0, 2, 0, 2);
  // With a half width of 1 the four direct neighbours lie on the rim of the kernel: weight 0, yet
  // they still count in the derivative. The corners are outside both.
  EXPECT_EQ(small.Kernel(), (std::vector<float>{0, 0, 0, 0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(small.KernelDerivative(), (std::vector<float>{0, 1, 0, 1, 1, 1, 0, 1, 0}));

  // A window of one row has a half height of 0, by which the kernel would have to scale its
  // distances.
  DepthModel line(60, 60, 5, 5, 0, 10), lineC(60, 60, 5, 5, 0, 10);
  EXPECT_THROW(MeanShift(planes, &line, &lineC, 60, 60, 5, 5, 0, 10), std::invalid_argument);
  EXPECT_THROW(MeanShift(planes, &t, &c3, 60, 60, 10, 20, 30, 41), std::invalid_argument) << "window mismatch";
  EXPECT_THROW(MeanShift(planes, &t, nullptr, 60, 60, 10, 20, 30, 41), std::invalid_argument);
}

// The scene's head box (face and hair) grown by a margin.
TrackBox HeadBox(const depth_test::ScenePlanes& scene, int margin) {
  const cv::Mat head = (scene.parts == depth_test::kPartFace) | (scene.parts == depth_test::kPartHair);
  const cv::Rect r = cv::boundingRect(head);
  // Turns the exclusive ends of the rectangle into inclusive edges before the margin is added, and
  // holds the top at row 0.
  return Box(r.x - margin, std::max(0, r.y - margin), r.x + r.width - 1 + margin, r.y + r.height - 1 + margin);
}

cv::Mat Shifted(const cv::Mat& plane, int dx, int dy) {
  cv::Mat out;
  // Moves the content by (dx, dy). Nearest-neighbour sampling keeps real depths without mixing
  // person and wall, and the replicated border fills the uncovered strip with edge values.
  const cv::Mat m = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, dy);
  cv::warpAffine(plane, out, m, plane.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  return out;
}

// Learns the head window on the planes, shifts the planes by (dx, dy) and tracks; returns the
// window's movement.
template <class M>
cv::Point FollowHead(const cv::Mat& depth, const cv::Mat& infrared, const TrackBox& box, int dx, int dy) {
  const ModelPlanes first = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), depth, infrared);
  const int w = depth.cols, h = depth.rows;
  M target(w, h, box.top, box.bottom, box.left, box.right), candidate(w, h, box.top, box.bottom, box.left, box.right);
  // The target is learned here, from the unshifted planes, so the object has to be built before
  // Track sees the shifted ones.
  MeanShift ms(first, &target, &candidate, w, h, box.top, box.bottom, box.left, box.right);
  const int cx = ms.Cx(), cy = ms.Cy();
  const cv::Mat d2 = Shifted(depth, dx, dy), ir2 = Shifted(infrared, dx, dy);
  ms.Track(ModelPlanes::FromMats(cv::Mat(), cv::Mat(), d2, ir2), &target, &candidate);
  return {ms.Cx() - cx, ms.Cy() - cy};
}

TEST(MeanShift, FollowsTheScenesHead) {
  const depth_test::ScenePlanes scene = depth_test::SyntheticScene(320, 240, 285.0f).Render();
  const TrackBox box = HeadBox(scene, 8);
  // The scene's infrared (400 on people, 50 elsewhere) shares one 512-wide bin; spread it so the
  // person and the wall fall into different bins.
  cv::Mat infrared;
  // After scaling by 4 the person is at 1600, bin 3, and the wall at 200, bin 0.
  scene.infrared.convertTo(infrared, CV_16S, 4.0);
  for (int kind = 0; kind < 2; ++kind) {
    SCOPED_TRACE(kind == 0 ? "depth" : "infrared");
    auto follow = [&](int dx, int dy) {
      return kind == 0 ? FollowHead<DepthModel>(scene.depth, infrared, box, dx, dy)
                       : FollowHead<IRModel>(scene.depth, infrared, box, dx, dy);
    };
    const cv::Point back = follow(-5, -3);
    EXPECT_NEAR(back.x, -5, 1);
    EXPECT_NEAR(back.y, -3, 1);
    // The shift rounds toward minus infinity, so a move towards larger columns and rows stops as
    // soon as the mean offset falls below one pixel: it never overshoots.
    const cv::Point ahead = follow(5, 3);
    EXPECT_GE(ahead.x, 0);
    EXPECT_LE(ahead.x, 5);
    EXPECT_GE(ahead.y, 0);
    EXPECT_LE(ahead.y, 3);
  }
}

TEST(MeanShift, StaysAtTheBorderWhenPushedOutward) {
  // A 40 x 20 image; the window at the right-hand limit learns a near block on its right; the
  // block then moves off the image, so the shift keeps pointing outward.
  cv::Mat plane(20, 40, CV_16SC1, cv::Scalar(2000));
  plane(cv::Rect(32, 5, 8, 10)).setTo(600);
  const ModelPlanes first = ModelPlanes::FromMats(cv::Mat(), cv::Mat(), plane, plane);
  // Columns 29 to 39 make a window 11 wide around 34, and its right edge already is the last
  // column, so 34 is the largest centre that keeps it inside the image.
  DepthModel t(40, 20, 4, 14, 29, 39), c(40, 20, 4, 14, 29, 39);
  MeanShift ms(first, &t, &c, 40, 20, 4, 14, 29, 39);
  ASSERT_EQ(ms.Cx(), 34);
  cv::Mat moved(20, 40, CV_16SC1, cv::Scalar(2000));
  moved(cv::Rect(37, 5, 3, 10)).setTo(600);
  ms.Track(ModelPlanes::FromMats(cv::Mat(), cv::Mat(), moved, moved), &t, &c);
  EXPECT_EQ(ms.Cx(), 34);
  EXPECT_EQ(ms.Cy(), 9);
  // The centre is held at the border while the computed shift stays nonzero, so the stop on a zero
  // shift is never met and the iteration limit ends the loop.
  EXPECT_EQ(ms.Iterations(), MeanShift::kMaxIterations);

  // Nothing in common with the target: the shift is undefined and the window stays.
  const cv::Mat foreign(20, 40, CV_16SC1, cv::Scalar(9000));
  ms.Track(ModelPlanes::FromMats(cv::Mat(), cv::Mat(), foreign, foreign), &t, &c);
  EXPECT_EQ(ms.Cx(), 34);
  EXPECT_EQ(ms.Iterations(), 1);
}

}  // namespace
