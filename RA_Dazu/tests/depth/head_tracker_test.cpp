// Head tracker: hue-depth model on a moving disc, the search window, the hair box and its
// warm-up, parameters and refused input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "SyntheticScene.h"
#include "depth/DepthProcess.h"
#include "depth/UserTrack.h"
#include "head/HeadTracker.h"

namespace {

constexpr int kTrackerW = 160, kTrackerH = 120, kRadius = 20, kLabel = 5;

const ParamMap& Common() {
  static const ParamMap params = DepthProcess::CreateDepthParams();
  return params;
}

cv::Vec3b FromHsv(int h, int s, int v) {
  cv::Mat hsv(1, 1, CV_8UC3, cv::Scalar(h, s, v)), bgr;
  cv::cvtColor(hsv, bgr, cv::COLOR_HSV2BGR);
  return bgr.at<cv::Vec3b>(0, 0);
}

// A hue-20 disc at 800 mm, labelled kLabel, on a hue-100 background at 2000 mm; the disc moves
// 3 px to the right per frame.
struct DiscFrame {
  explicit DiscFrame(int frame)
      : colour(kTrackerH, kTrackerW, CV_8UC3, cv::Scalar(FromHsv(100, 200, 200))),
        depth(kTrackerH, kTrackerW, CV_16SC1, cv::Scalar(2000)),
        labels(kTrackerH, kTrackerW, CV_32SC1, cv::Scalar(0)),
        centre(40 + 3 * frame, 60) {
    const cv::Vec3b disc = FromHsv(20, 200, 200);
    cv::circle(colour, centre, kRadius, cv::Scalar(disc[0], disc[1], disc[2]), cv::FILLED);
    cv::circle(depth, centre, kRadius, cv::Scalar(800), cv::FILLED);
    cv::circle(labels, centre, kRadius, cv::Scalar(kLabel), cv::FILLED);
  }
  bool Build(HeadTracker& t, int margin = 4) const {
    return t.BuildModel(depth, colour, labels, kLabel, centre.y - kRadius + margin, centre.y + kRadius - margin,
                        centre.x + kRadius - margin, centre.x - kRadius + margin);
  }
  cv::Mat colour, depth, labels;
  cv::Point centre;
};

HeadTracker Tracker(const ParamMap& params = Common()) {
  HeadTracker t;
  t.ReadParams(params);
  return t;
}

TrackBox TrackBoxAt(int top, int bottom, int right, int left) {
  TrackBox b;
  b.top = top, b.bottom = bottom, b.right = right, b.left = left;
  return b;
}

TEST(HeadTracker, FollowsAMovingDisc) {
  HeadTracker t = Tracker();
  t.Reset();
  EXPECT_TRUE(DiscFrame(0).Build(t));
  ASSERT_TRUE(t.HasModel());
  EXPECT_EQ(t.last_percent, -1);
  for (int frame = 1; frame <= 10; ++frame) {
    const DiscFrame f(frame);
    TrackBox out;
    ASSERT_TRUE(t.Track(f.depth, f.colour, f.labels, kLabel, out)) << frame;
    const cv::Point centre((out.left + out.right) / 2, (out.top + out.bottom) / 2);
    EXPECT_LE(std::abs(centre.x - f.centre.x), 3) << frame;
    EXPECT_LE(std::abs(centre.y - f.centre.y), 3) << frame;
    EXPECT_EQ(out.right - out.left, 32);
    EXPECT_TRUE(t.HasModel());
    EXPECT_GT(t.last_percent, 50);
    // The search window stops one pixel short of the right and bottom edges.
    EXPECT_LT(t.search_window.x + t.search_window.width, kTrackerW);
    EXPECT_LT(t.search_window.y + t.search_window.height, kTrackerH);
  }
}

// The owner's calls on the shared scene: the head learnt at frame 0 is followed as the person
// moves, the tracked box replacing the user's head box.
TEST(HeadTracker, UserTrackFollowsTheSceneHead) {
  using namespace depth_test;
  const SyntheticScene scene = SyntheticScene(320, 240, 300.0f).Sequence(SceneSequence::kMoving);
  vmo::SetupInfo setup;
  setup.colorWidth = setup.depthWidth = scene.Width();
  setup.colorHeight = setup.depthHeight = scene.Height();
  setup.colorFx = setup.colorFy = setup.depthFx = setup.depthFy = scene.Fx();
  UserTrack user(setup, Common());
  user.id = kScenePerson;

  const ScenePlanes first = scene.Render(0);
  const cv::Rect head = cv::boundingRect((first.parts == kPartFace) | (first.parts == kPartHair));
  user.feature.found = true;
  user.feature.box.top = head.y, user.feature.box.bottom = head.y + head.height;
  user.feature.box.left = head.x, user.feature.box.right = head.x + head.width;
  user.StartHeadTracker(first.depth, first.bgr, first.truth);
  ASSERT_TRUE(user.head_tracker->HasModel());
  for (int frame = 1; frame <= 6; ++frame) {
    const ScenePlanes p = scene.Render(frame);
    ASSERT_TRUE(user.TrackHead(p.depth, p.bgr, p.truth)) << frame;
    const cv::Rect truth = cv::boundingRect((p.parts == kPartFace) | (p.parts == kPartHair));
    const FeatureBox& b = user.feature.box;
    EXPECT_NEAR((b.left + b.right) / 2.0, truth.x + truth.width / 2.0, 4.0) << frame;
    EXPECT_NEAR((b.top + b.bottom) / 2.0, truth.y + truth.height / 2.0, 6.0) << frame;
  }
}

TEST(HeadTracker, NoModelNoBox) {
  HeadTracker t = Tracker();
  const DiscFrame f(0);
  ASSERT_TRUE(f.Build(t));
  t.Reset();
  TrackBox out = TrackBoxAt(1, 2, 3, 4);
  EXPECT_FALSE(t.Track(f.depth, f.colour, f.labels, kLabel, out));
  EXPECT_EQ(out, TrackBoxAt(0, 0, 0, 0));

  // No label pixel in the box: true, nothing learnt, on a fresh and on a trained tracker.
  HeadTracker fresh = Tracker();
  EXPECT_TRUE(fresh.BuildModel(f.depth, f.colour, f.labels, kLabel, 0, 10, 10, 0));
  EXPECT_FALSE(fresh.HasModel());
  ASSERT_TRUE(f.Build(t));
  const cv::Mat model = t.model_hist.clone();
  EXPECT_TRUE(t.BuildModel(f.depth, f.colour, f.labels, kLabel + 1, 40, 80, 60, 20));
  EXPECT_TRUE(t.HasModel());
  EXPECT_EQ(cv::norm(model, t.model_hist, cv::NORM_INF), 0.0);
  // Nor without a label image.
  EXPECT_TRUE(fresh.BuildModel(f.depth, f.colour, cv::Mat(), kLabel, 40, 80, 60, 20));
  EXPECT_FALSE(fresh.HasModel());
}

TEST(HeadTracker, DepthAtTheRangeEndsCountsForNothing) {
  for (const int lower : {0, 500}) {
    ParamMap params = Common();
    params["head_tracker_lower_z_range"] = std::to_string(lower);
    HeadTracker t = Tracker(params);
    ASSERT_TRUE(DiscFrame(0).Build(t));
    DiscFrame f(1);
    // A column of the disc at each end of the range; the disc at 800 mm between them.
    const int endValue[] = {lower, t.upper_z};
    for (int k = 0; k < 2; ++k) f.depth.at<int16_t>(f.centre.y + 5 * k, f.centre.x) = static_cast<int16_t>(endValue[k]);
    TrackBox out;
    ASSERT_TRUE(t.Track(f.depth, f.colour, f.labels, kLabel, out)) << lower;
    const cv::Point origin = t.search_window.tl();
    for (int k = 0; k < 2; ++k) {
      EXPECT_EQ(t.ratio_image.at<float>(f.centre - origin + cv::Point(0, 5 * k)), 0.0f) << lower << " " << k;
    }
    EXPECT_GT(t.ratio_image.at<float>(f.centre - origin + cv::Point(1, 0)), 0.5f);
  }
}

TEST(HeadTracker, SearchWindowAndHairBox) {
  HeadTracker t = Tracker();
  t.track_window = cv::Rect(140, 40, 20, 40);  // against the right edge
  cv::Rect s = t.ComputeSearchWindow(kTrackerW, kTrackerH);
  EXPECT_EQ(s, cv::Rect(135, 30, kTrackerW - 135 - 1, 60));

  // A band of hair above the head box: the box with full age.
  t.track_window = cv::Rect(30, 40, 40, 40);
  const TrackBox head = TrackBoxAt(40, 80, 70, 30);
  cv::Mat hair = cv::Mat::zeros(kTrackerH, kTrackerW, CV_8UC1);
  hair(cv::Rect(35, 25, 30, 10)).setTo(5);
  hair(cv::Rect(35, 65, 30, 10)).setTo(5);  // below the head's middle: not scanned
  t.UpdateHairBox(hair, &head);
  EXPECT_EQ(t.hair_box, TrackBoxAt(25, 34, 64, 35));
  EXPECT_EQ(t.hair_age, 5);
  EXPECT_EQ(t.hair_found_count, 1);

  // Values 0 and 20 or more are no hair; no mask or no box age it too.
  cv::Mat notHair = cv::Mat::zeros(kTrackerH, kTrackerW, CV_8UC1);
  notHair(cv::Rect(35, 25, 30, 10)).setTo(20);
  notHair(cv::Rect(35, 36, 30, 2)).setTo(255);
  t.UpdateHairBox(notHair, &head);
  EXPECT_EQ(t.hair_age, 4);
  t.UpdateHairBox(cv::Mat(), &head);
  t.UpdateHairBox(hair, nullptr);
  EXPECT_EQ(t.hair_age, 2);
  EXPECT_EQ(t.hair_box, TrackBoxAt(25, 34, 64, 35));

  // The window's top follows the hair only once 30 boxes were found, and while the box is fresh.
  t.Reset();
  for (int i = 1; i < 30; ++i) t.UpdateHairBox(hair, &head);
  EXPECT_EQ(t.ComputeSearchWindow(kTrackerW, kTrackerH).y, 30);
  t.UpdateHairBox(hair, &head);
  EXPECT_EQ(t.ComputeSearchWindow(kTrackerW, kTrackerH).y, 25);
  for (int i = 0; i < 5; ++i) t.UpdateHairBox(notHair, &head);
  EXPECT_EQ(t.hair_age, 0);
  EXPECT_EQ(t.ComputeSearchWindow(kTrackerW, kTrackerH).y, 30);

  // Off: nothing changes, and the hair keys are not needed.
  ParamMap params = Common();
  params["head_tracker_use_hair_mask"] = "0";
  for (const char* key : {"head_tracker_hair_mask_threshold", "head_tracker_hair_mask_max_age",
                          "head_tracker_hair_mask_warm_up_frames"}) {
    params.erase(key);
  }
  HeadTracker off = Tracker(params);
  off.UpdateHairBox(hair, &head);
  EXPECT_EQ(off.hair_found_count, 0);
}

TEST(HeadTracker, Parameters) {
  HeadTracker t = Tracker();
  EXPECT_EQ(t.hue_bins, 18);
  EXPECT_EQ(t.z_bins, 4);
  EXPECT_EQ(t.reupdate_min_percent, 50);
  EXPECT_EQ(t.hair_mask_threshold, 20);
  EXPECT_EQ(t.hist_size[1], 4);
  EXPECT_EQ(t.ranges[3], 1200.0f);

  struct Case {
    const char* key;
    const char* value;
  };
  const Case refused[] = {{"head_tracker_hue_bins", "0"},
                          {"head_tracker_z_bins", "0"},
                          {"head_tracker_upper_hue_range", "0"},
                          {"head_tracker_upper_z_range", "-5"}};
  for (const Case& c : refused) {
    ParamMap params = Common();
    params[c.key] = c.value;
    HeadTracker r;
    try {
      r.ReadParams(params);
      ADD_FAILURE() << c.key;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
    }
    EXPECT_EQ(r.hist_size[0] * r.hist_size[1], 18 * 24);  // the former sizes stay
  }
  ParamMap params = Common();
  params.erase("head_tracker_head_tracker_reupdate_min_percent");
  EXPECT_THROW(Tracker(params), std::out_of_range);
  params = Common();
  params["head_tracker_hair_mask_threshold"] = "300";
  EXPECT_EQ(Tracker(params).hair_mask_threshold, 255);
}

TEST(HeadTracker, BoxesAndPlanesOutsideTheImage) {
  const DiscFrame f(0);
  HeadTracker t = Tracker();
  // A box reaching past every edge learns from its part inside the image.
  EXPECT_TRUE(t.BuildModel(f.depth, f.colour, f.labels, kLabel, -50, 500, 1000, -10));
  ASSERT_TRUE(t.HasModel());
  EXPECT_EQ(t.track_window, cv::Rect(0, 0, kTrackerW, kTrackerH));
  HeadTracker outside = Tracker();
  EXPECT_TRUE(outside.BuildModel(f.depth, f.colour, f.labels, kLabel, 200, 300, 400, 300));
  EXPECT_FALSE(outside.HasModel());

  // Track from a window at and beyond the edges.
  TrackBox out;
  for (const cv::Rect& w : {cv::Rect(0, 0, kTrackerW, kTrackerH), cv::Rect(kTrackerW - 2, kTrackerH - 2, 30, 30),
                            cv::Rect(-40, -40, 30, 30)}) {
    HeadTracker moved = Tracker();
    ASSERT_TRUE(f.Build(moved));
    moved.track_window = w;
    moved.Track(f.depth, f.colour, f.labels, kLabel, out);
  }
  const cv::Rect beyond(kTrackerW + 5, 10, 20, 20);
  t.track_window = beyond;
  EXPECT_FALSE(t.Track(f.depth, f.colour, f.labels, kLabel, out));
  EXPECT_EQ(out, TrackBoxAt(0, 0, 0, 0));

  // A depth image one row short, or labels of another size, are refused.
  ASSERT_TRUE(f.Build(t));
  const cv::Mat shortDepth = f.depth.rowRange(0, kTrackerH - 1).clone();
  EXPECT_FALSE(t.Track(shortDepth, f.colour, f.labels, kLabel, out));
  EXPECT_FALSE(t.Track(f.depth, f.colour, f.labels.colRange(0, kTrackerW - 1), kLabel, out));
  HeadTracker fresh = Tracker();
  EXPECT_TRUE(fresh.BuildModel(shortDepth, f.colour, f.labels, kLabel, 40, 80, 60, 20));
  EXPECT_FALSE(fresh.HasModel());

  // Depth as a view with its own row stride reads the same as its copy.
  cv::Mat wide(kTrackerH, kTrackerW + 7, CV_16SC1, cv::Scalar(0));
  f.depth.copyTo(wide.colRange(0, kTrackerW));
  HeadTracker a = Tracker(), b = Tracker();
  ASSERT_TRUE(f.Build(a));
  ASSERT_TRUE(b.BuildModel(wide.colRange(0, kTrackerW), f.colour, f.labels, kLabel, 44, 76, 56, 24));
  EXPECT_EQ(cv::norm(a.model_hist, b.model_hist, cv::NORM_INF), 0.0);

  // Hair boxes beyond the mask are clipped to it.
  cv::Mat hair = cv::Mat::zeros(kTrackerH, kTrackerW, CV_8UC1);
  hair(cv::Rect(0, 0, 10, 10)).setTo(5);
  const TrackBox huge = TrackBoxAt(-100, 400, 1000, -300);
  t.UpdateHairBox(hair, &huge);
  EXPECT_EQ(t.hair_box, TrackBoxAt(0, 9, 9, 0));
}

}  // namespace
