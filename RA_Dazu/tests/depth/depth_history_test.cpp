// Scene depth history: learning behind the nearest user, confidence steps, weakening by users and
// missing depth, clearing around a new user, the learning threshold and its keys.
#include <gtest/gtest.h>

#include <boost/lexical_cast.hpp>

#include <list>
#include <stdexcept>
#include <vector>

#include <opencv2/core.hpp>

#include "StageSetup.h"
#include "depth/DepthHistory.h"
#include "depth/UserTrack.h"

namespace {

using depth_test::AppendTrack;
using depth_test::StageParams;
using depth_test::StageSetup;

constexpr int kWidth = 16;
constexpr int kHeight = 12;
constexpr int kUser = 5;

blob UserAt(int meanDepth) {
  blob b;
  b.pixelCount = 1;
  b.meanDepth = meanDepth;
  return b;
}

struct HistoryRig {
  explicit HistoryRig(const ParamMap& overrides = {})
      : setup(StageSetup(kWidth, kHeight, 20.f)),
        params(StageParams(overrides)),
        history(setup, params),
        depth(kHeight, kWidth, CV_16SC1, cv::Scalar(2500)),
        labels(kHeight, kWidth, CV_32SC1, cv::Scalar(0)) {}

  UserTrack& Track(int meanDepth, int32_t id = kUser) { return AppendTrack(setup, params, tracks, id, UserAt(meanDepth)); }
  void Frames(int n) {
    for (int i = 0; i < n; ++i) history.Update(depth, labels, tracks);
  }
  float Confidence(int i = 0) const { return history.BackgroundConfidence()[i]; }
  int16_t Background(int i = 0) const { return history.BackgroundDepth()[i]; }
  bool Valid(int i = 0) const { return history.BackgroundValid()[i] != 0; }

  vmo::SetupInfo setup;
  ParamMap params;
  DepthHistory history;
  cv::Mat depth, labels;
  std::list<UserTrack> tracks;
};

TEST(DepthHistory, WallBehindTheUserBecomesBackgroundOnItsThirdFrame) {
  HistoryRig rig;
  rig.Track(1200);
  rig.Frames(1);  // the first sample is only stored
  EXPECT_EQ(rig.history.AverageValid()[0], 1);
  EXPECT_EQ(rig.history.AverageDepth()[0], 2500);
  EXPECT_FALSE(rig.Valid());
  rig.Frames(1);
  EXPECT_EQ(rig.history.StableCount()[0], 1u);
  EXPECT_FALSE(rig.Valid());
  rig.Frames(1);
  EXPECT_TRUE(rig.Valid());
  EXPECT_EQ(rig.Background(), 2500);
  EXPECT_FLOAT_EQ(rig.Confidence(), 0.25f);
  for (int frame = 1; frame <= 15; ++frame) {
    rig.Frames(1);
    EXPECT_NEAR(rig.Confidence(), 0.25f + 0.05f * frame, 1e-5f) << frame;
  }
  rig.Frames(3);
  EXPECT_FLOAT_EQ(rig.Confidence(), 1.0f);

  // At full confidence the background follows the average one frame late.
  rig.depth.setTo(2540);
  rig.Frames(1);
  EXPECT_EQ(rig.Background(), 2500);
  EXPECT_EQ(rig.history.AverageDepth()[0], (2540 + 3 * 2500) >> 2);
  rig.Frames(1);
  EXPECT_EQ(rig.Background(), 2510);
  EXPECT_FLOAT_EQ(rig.Confidence(), 1.0f);
}

TEST(DepthHistory, LearnsOnlyBackgroundLabelsBeyondTheNearestUser) {
  struct Case {
    int32_t label;
    int16_t depth;
    bool learnt;
  };
  // The nearest user is at 1200 (another at 1800), so the threshold is 1300.
  for (const Case c : {Case{0, 2500, true}, Case{2, 2500, true}, Case{4, 1301, true}, Case{4, 1300, false},
                       Case{3, 2500, false}, Case{-2, 2500, false}}) {
    SCOPED_TRACE(testing::Message() << "label " << c.label << " at " << c.depth);
    HistoryRig rig;
    rig.Track(1800, 5);
    rig.Track(1200, 6);
    EXPECT_EQ(rig.history.LearningThreshold(rig.tracks), 1300);
    rig.labels.setTo(c.label);
    rig.depth.setTo(c.depth);
    rig.Frames(3);
    EXPECT_EQ(rig.history.AverageValid()[7], c.learnt ? 1 : 0);
    EXPECT_EQ(rig.Valid(7), c.learnt);
  }
  HistoryRig alone;  // nobody tracked: nothing is learnt
  alone.Frames(3);
  EXPECT_EQ(alone.history.LearningThreshold(alone.tracks), 32767);
  EXPECT_EQ(alone.history.AverageValid()[0], 0);
}

// A wall learnt to full confidence at 2500, then one frame with `label` at `depth`.
TEST(DepthHistory, UsersWeakenTheWallOnlyWhereTheyConflictWithIt) {
  struct Case {
    int32_t label;
    int16_t depth;
    bool weakens;
  };
  for (const Case c : {Case{kUser, 2480, true}, Case{kUser, 2000, false}, Case{kUser, 2351, true},
                       Case{kUser, 2350, false}, Case{kUser, 2700, true}, Case{1, 2480, true}, Case{1, 1000, false},
                       Case{-1, 0, true}, Case{3, 2480, false}}) {
    SCOPED_TRACE(testing::Message() << "label " << c.label << " at " << c.depth);
    HistoryRig rig;
    rig.Track(1200);
    rig.Frames(20);
    ASSERT_FLOAT_EQ(rig.Confidence(), 1.0f);
    rig.labels.setTo(c.label);
    rig.depth.setTo(c.depth);
    rig.Frames(2);
    EXPECT_NEAR(rig.Confidence(), c.weakens ? 0.9f : 1.0f, 1e-5f);
    EXPECT_EQ(rig.history.StableCount()[0], c.weakens ? 0u : 19u);
    EXPECT_EQ(rig.history.AverageDepth()[0], 2500);  // users and missing depth are not averaged
  }
}

TEST(DepthHistory, LowConfidenceBackgroundNeedsTwoWeakeningFrames) {
  HistoryRig rig(ParamMap{{"base_confidence", "0.05"}});
  rig.Track(1200);
  rig.Frames(3);
  ASSERT_FLOAT_EQ(rig.Confidence(), 0.05f);
  rig.labels.setTo(-1);
  rig.Frames(1);
  EXPECT_TRUE(rig.Valid());
  EXPECT_EQ(rig.Confidence(), 0.f);
  EXPECT_EQ(rig.Background(), 2500);
  rig.Frames(1);
  EXPECT_FALSE(rig.Valid());
  EXPECT_EQ(rig.Background(), 0);
  EXPECT_EQ(rig.history.AverageValid()[0], 1);  // the average survives
}

TEST(DepthHistory, WithoutUsersMissingDepthAndConflictsStillWeaken) {
  HistoryRig rig;
  rig.Track(1200);
  rig.Frames(3);
  rig.tracks.clear();
  rig.labels.row(0).setTo(-1);
  rig.labels.row(1).setTo(1);
  rig.Frames(1);
  EXPECT_NEAR(rig.Confidence(0), 0.20f, 1e-6f);           // label -1
  EXPECT_NEAR(rig.Confidence(kWidth), 0.20f, 1e-6f);      // label 1 at the wall's depth
  EXPECT_FLOAT_EQ(rig.Confidence(2 * kWidth), 0.25f);     // label 0: neither learnt nor weakened
  EXPECT_EQ(rig.history.StableCount()[2 * kWidth], 2u);
}

TEST(DepthHistory, NewUserClearsWhatLiesNearOrInFrontAndKeepsWhatLiesBehind) {
  // Learn a background whose depth varies by column, with a far user so that everything counts.
  HistoryRig rig;
  const std::vector<int16_t> columnDepth = {1000, 1100, 1200, 1300, 1349, 1350, 1400, 2000,
                                            1000, 1349, 1350, 2500, 1000, 1349, 1350, 2500};
  for (int x = 0; x < kWidth; ++x) rig.depth.col(x).setTo(columnDepth[x]);
  rig.Track(800);
  rig.Frames(3);
  ASSERT_TRUE(rig.Valid(0));

  // A new user of one pixel at (8, 6), 1200 mm: the window is rows 1-10, columns 3-12.
  cv::Mat depth = rig.depth.clone();
  depth.at<int16_t>(6, 8) = 1200;
  rig.labels.at<int32_t>(6, 8) = 6;
  UserTrack& fresh = AppendTrack(rig.setup, rig.params, rig.tracks, 6, UserAt(1200));
  fresh.blob.top = 6, fresh.blob.bottom = 7, fresh.blob.left = 8, fresh.blob.right = 9;
  fresh.is_new = true;
  rig.history.Update(depth, rig.labels, rig.tracks);

  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (y == 6 && x == 8) continue;
      const bool inWindow = y >= 1 && y <= 10 && x >= 3 && x <= 12;
      const bool nearOrInFront = columnDepth[x] < 1350;
      SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ") background " << columnDepth[x]);
      EXPECT_EQ(rig.Valid(y * kWidth + x), !(inWindow && nearOrInFront));
    }
  }
  EXPECT_EQ(rig.history.AverageValid()[1 * kWidth + 3], 0);  // cleared means all six planes

  // The same user once it is no longer new clears nothing.
  HistoryRig again;
  for (int x = 0; x < kWidth; ++x) again.depth.col(x).setTo(columnDepth[x]);
  again.Track(800);
  again.Frames(3);
  again.labels.at<int32_t>(6, 8) = 6;
  UserTrack& old = AppendTrack(again.setup, again.params, again.tracks, 6, fresh.blob);
  old.is_new = false;
  again.history.Update(depth, again.labels, again.tracks);
  EXPECT_TRUE(again.Valid(6 * kWidth + 3));
}

TEST(DepthHistory, ClearingBoxOutsideTheImageIsSkipped) {
  HistoryRig rig;
  rig.Track(800);
  rig.Frames(3);
  rig.labels.setTo(kUser);
  rig.history.ClearNearUser(rig.depth, rig.labels, kUser, -50, -10, 100, 200);
  rig.history.ClearNearUser(rig.depth, rig.labels, kUser, kHeight, kHeight + 9, 0, kWidth);
  EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(rig.history.BackgroundValid()))),
            kWidth * kHeight);
  // The whole image as the box: everything at the user's depth goes.
  rig.history.ClearNearUser(rig.depth, rig.labels, kUser, -5, 100, -5, 100);
  EXPECT_EQ(cv::countNonZero(cv::Mat(kHeight, kWidth, CV_8UC1, const_cast<uint8_t*>(rig.history.BackgroundValid()))),
            0);
}

TEST(DepthHistory, LearningThresholdOffsetAndSaturation) {
  // Families with offset -30000: one user at 1000 makes every depth above -29000 learnable.
  HistoryRig far(ParamMap{{"depth_history_update_offset", "-30000"}});
  far.Track(1000);
  EXPECT_EQ(far.history.LearningThreshold(far.tracks), -29000);
  const std::vector<int16_t> depths = {-28999, -29000, 0, 5, 300, 2500};
  const std::vector<int32_t> labels = {0, 0, 2, 4, 0, 2};
  for (size_t i = 0; i < depths.size(); ++i) {
    far.depth.at<int16_t>(0, static_cast<int>(i)) = depths[i];
    far.labels.at<int32_t>(0, static_cast<int>(i)) = labels[i];
  }
  far.Frames(1);
  for (size_t i = 0; i < depths.size(); ++i) EXPECT_EQ(far.history.AverageValid()[i], depths[i] > -29000) << i;

  // A far user with a large offset saturates at 32767 instead of wrapping to a near threshold.
  HistoryRig wrap(ParamMap{{"depth_history_update_offset", "1000"}});
  wrap.Track(32000);
  EXPECT_EQ(wrap.history.LearningThreshold(wrap.tracks), 32767);
  wrap.Frames(1);
  EXPECT_EQ(wrap.history.AverageValid()[0], 0);
}

TEST(DepthHistory, KeysAndPlanes) {
  const vmo::SetupInfo setup = StageSetup(kWidth, kHeight, 20.f);
  // uint keys: a leading "-" wraps modulo 2^32, so a trusted age of -1 is never reached.
  HistoryRig wrapped(ParamMap{{"depth_history_trusted_age", "-1"}});
  wrapped.Track(1200);
  wrapped.Frames(10);
  EXPECT_EQ(wrapped.history.AverageValid()[0], 1);
  EXPECT_FALSE(wrapped.Valid());

  EXPECT_THROW(DepthHistory(setup, StageParams({{"depth_history_max_age", "1.5"}})), boost::bad_lexical_cast);
  EXPECT_THROW(DepthHistory(setup, StageParams({{"depth_history_difference", "40000"}})), boost::bad_lexical_cast);
  ParamMap missing = StageParams();
  missing.erase("depth_history_clear_window");
  EXPECT_THROW(DepthHistory(setup, missing), std::out_of_range);

  HistoryRig rig;
  rig.Track(1200);
  rig.Frames(3);
  const cv::Mat smaller(kHeight - 1, kWidth, CV_16SC1, cv::Scalar(1000));
  const cv::Mat labels16(kHeight, kWidth, CV_16SC1, cv::Scalar(0));
  EXPECT_THROW(rig.history.Update(smaller, rig.labels, rig.tracks), std::invalid_argument);
  EXPECT_THROW(rig.history.Update(rig.depth, labels16, rig.tracks), std::invalid_argument);
  EXPECT_THROW(rig.history.ClearNearUser(smaller, rig.labels, kUser, 0, 1, 0, 1), std::invalid_argument);
  EXPECT_FLOAT_EQ(rig.Confidence(), 0.25f);  // nothing changed
}

}  // namespace
