// Hair detector: the ray scan of the head outline.
#include <gtest/gtest.h>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "head/HairDetection.h"
#include "StageSetup.h"

namespace {

struct RayDetector {
  HairDetection hair;
  explicit RayDetector(const ParamMap& overrides = {}) : hair(depth_test::StageSetup(200, 200, 600.f), 0.9f) {
    hair.ReadParams(depth_test::StageParams(overrides));
  }
};

TEST(HairRays, GeometryWithTheCommonValues) {
  RayDetector d;
  const HairDetection& h = d.hair;
  const cv::Point centre(100, 100);
  const HairDetection::RayShape up = h.RayShapeAt({100, 60}, centre);
  EXPECT_EQ(up.outside, 40);
  // Both shapes fit (outside + 30) / 0.5, with 30 pixels inside the head and a step of 0.5: (40 +
  // 30) / 0.5 = 140 above the centre and (10 + 30) / 0.5 = 80 beside it. The outline is at sample
  // 60, so targets 80 and 65 lie outside the head and 45 inside.
  EXPECT_EQ(up.samples, 140);
  EXPECT_EQ(h.RayTarget(1, up.samples), 45);
  EXPECT_EQ(h.RayTarget(0, up.samples), 80);
  for (const cv::Point side : {cv::Point(60, 100), cv::Point(140, 100)}) {
    const HairDetection::RayShape s = h.RayShapeAt(side, centre);
    EXPECT_EQ(s.outside, 10);
    EXPECT_EQ(s.samples, 80);
    EXPECT_EQ(h.RayTarget(0, s.samples), 65);
  }
}

TEST(HairRays, HairRunNearestTheTarget) {
  RayDetector d;
  const HairDetection& h = d.hair;
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> runs;  // label-1 ranges, inclusive
    int target;
    HairRun expected;
  };
  // The length is end minus start, so samples 10 to 12 count as 2 and are too short. A run still
  // open at the last sample skips that test but needs a length above 0, and a result of all zeros
  // means no run was found.
  const Case cases[] = {
      {"a run at sample 0 loses to a later one", {{0, 6}, {100, 106}}, 3, {100, 106, 6}},
      {"nearest of two", {{10, 20}, {40, 50}}, 42, {40, 50, 10}},
      {"too short to qualify", {{10, 12}}, 11, {0, 0, 0}},
      {"open at the end, no length test", {{116, 119}}, 60, {116, 119, 3}},
      {"open run of one sample", {{119, 119}}, 60, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    cv::Mat labels(120, 1, CV_8UC1, cv::Scalar(0));
    for (const auto& [a, b] : c.runs) labels.rowRange(a, b + 1).setTo(1);
    HairRun run;
    h.FindHairRun(labels, c.target, run);
    EXPECT_EQ(run.start, c.expected.start);
    EXPECT_EQ(run.end, c.expected.end);
    EXPECT_EQ(run.length, c.expected.length);
  }
}

// A face-coloured head disc of radius 45 with a 15-pixel hair ring on a grey background.
struct RingScene {
  static constexpr int kRadius = 45;
  static constexpr int kRing = 15;
  cv::Point centre{100, 110};
  cv::Mat colour{200, 200, CV_8UC3, cv::Scalar(128, 128, 128)};
  cv::Mat user = cv::Mat::zeros(200, 200, CV_8UC1);
  RingScene() {
    // The larger disc goes first and the face is drawn over it, which leaves hair between radius
    // 45 and 60. The user mask covers the face disc alone, so the hair lies outside the outline.
    cv::circle(colour, centre, kRadius + kRing, cv::Scalar(30, 40, 60), cv::FILLED);
    cv::circle(colour, centre, kRadius, cv::Scalar(110, 140, 200), cv::FILLED);
    cv::circle(user, centre, kRadius, cv::Scalar(255), cv::FILLED);
  }
  // Prepares a start-up cycle (every outline point scanned) with the box around the head.
  void Prepare(HairDetection& h) const {
    // The box leaves wall above the ring, whose top is at row 110 - 60 = 50, so rays can run
    // through the hair into the background. A detector whose frame_count was set earlier gets a
    // later cycle instead.
    h.PrepareRayScan(colour, user, nullptr, depth_test::HeadBox(30, 180, 30, 170), nullptr, centre);
  }
};

TEST(HairRays, HairOutsideTheOutlineWinsAndIsPainted) {
  const RingScene scene;
  RayDetector d;
  HairDetection& h = d.hair;
  scene.Prepare(h);
  ASSERT_FALSE(h.shape_failed);
  cv::Mat painted(200, 200, CV_8UC1, cv::Scalar(0));
  // Without a cycle position the call scans the whole outline and decides at once. Set 0 collects
  // the runs outside the outline and set 1 those inside.
  EXPECT_TRUE(h.ScanRays(scene.user, painted, std::nullopt));
  const int accepted = static_cast<int>(h.hair_runs[0].size());
  EXPECT_GT(accepted, 5);
  EXPECT_GT(accepted, static_cast<int>(h.hair_runs[1].size()));
  EXPECT_EQ(h.segment_counters[0], accepted);

  // Painted: 1 on the ring, 2 beyond it, 3 inside the head (a pixel of slack at the edges).
  int counts[4] = {0, 0, 0, 0};
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 200; ++x) {
      const int label = painted.at<uint8_t>(y, x);
      if (label == 0) continue;
      // The label is used as an index, so the painting has to keep to 0 to 3.
      ++counts[label];
      const double r = std::hypot(x - scene.centre.x, y - scene.centre.y);
      if (label == 1) {
        EXPECT_TRUE(r > RingScene::kRadius - 1.5 && r < RingScene::kRadius + RingScene::kRing + 1.5);
      } else if (label == 2) {
        EXPECT_GT(r, RingScene::kRadius + RingScene::kRing - 1.5);
      } else {
        EXPECT_LT(r, RingScene::kRadius + 1.5);
      }
    }
  }
  EXPECT_GT(counts[1], 0);
  EXPECT_GT(counts[2], 0);
  EXPECT_GT(counts[3], 0);
  // Every painted ray sits at or above the centre row.
  EXPECT_EQ(cv::countNonZero(painted.rowRange(scene.centre.y + RingScene::kRadius / 2, 200)), 0);

  // The decision needs more than "min_hair_segments" accepted rays.
  for (const int least : {accepted - 1, accepted}) {
    // A new detector per limit is needed because the segment counters add up over start-up scans.
    // With exactly as many accepted rays as the limit, the decision is still no.
    RayDetector e(ParamMap{{"min_hair_segments", std::to_string(least)}});
    scene.Prepare(e.hair);
    EXPECT_EQ(e.hair.ScanRays(scene.user, painted, std::nullopt), least < accepted) << least;
  }
}

TEST(HairRays, CountersDecideTheWinnerAndATieGoesToSetZero) {
  const RingScene scene;
  struct Case {
    int extraForSetOne;  // added to set 1's counter before the decision
    bool setZeroPainted;
  };
  RayDetector probe;
  scene.Prepare(probe.hair);
  cv::Mat scratch(200, 200, CV_8UC1, cv::Scalar(0));
  probe.hair.ScanRays(scene.user, scratch, std::nullopt);
  const int c0 = static_cast<int>(probe.hair.hair_runs[0].size());
  const int c1 = static_cast<int>(probe.hair.hair_runs[1].size());
  // If the scans find 20 and 3 runs, 17 extra make it 20 to 20 and set 0 wins the tie; 18 extra
  // make it 21 and set 1 wins.
  for (const Case& c : {Case{c0 - c1, true}, Case{c0 - c1 + 1, false}}) {
    SCOPED_TRACE(c.extraForSetOne);
    RayDetector d;
    scene.Prepare(d.hair);
    // This has to follow Prepare and precede the scan, which adds its own runs to these counters.
    d.hair.segment_counters = {0, c.extraForSetOne};  // the start-up keeps counting
    cv::Mat painted(200, 200, CV_8UC1, cv::Scalar(0));
    d.hair.ScanRays(scene.user, painted, std::nullopt);
    cv::Mat expected(200, 200, CV_8UC1, cv::Scalar(0));
    d.hair.PaintRays(c.setZeroPainted ? 0 : 1, expected);
    EXPECT_EQ(cv::norm(painted, expected, cv::NORM_INF), 0.0);
  }
}

TEST(HairRays, TenRunsOfACycleScanEveryPointOnce) {
  const RingScene scene;
  RayDetector whole;
  scene.Prepare(whole.hair);
  cv::Mat painted(200, 200, CV_8UC1, cv::Scalar(0));
  whole.hair.ScanRays(scene.user, painted, std::nullopt);

  RayDetector d;
  // Frame 30 is already past the start-up for the ray scan. Set before Prepare, it spreads the
  // outline over ten calls, positions 0 to 9.
  d.hair.frame_count = 30;
  scene.Prepare(d.hair);
  const int m = static_cast<int>(d.hair.head_shape.outline.size());
  cv::Mat cycle(200, 200, CV_8UC1, cv::Scalar(0));
  for (int position = 0; position < 9; ++position) {
    EXPECT_FALSE(d.hair.ScanRays(scene.user, cycle, position));
    EXPECT_EQ(cv::countNonZero(cycle), 0);  // nothing painted before the decision
  }
  d.hair.ScanRays(scene.user, cycle, 9);
  // The shares of the ten calls must add up to the whole outline, including what a division by ten
  // leaves over, or the last points would go unscanned.
  EXPECT_EQ(d.hair.ray_cursor, m);
  EXPECT_EQ(d.hair.hair_runs[0].size(), whole.hair.hair_runs[0].size());
  EXPECT_EQ(cv::norm(cycle, painted, cv::NORM_INF), 0.0);
}

TEST(HairRays, EdgesRightToLeftAndOriginsBelowTheCentreCarryNoRays) {
  const RingScene scene;
  const cv::Point c = scene.centre;
  const int top = c.y - 40;
  struct Case {
    const char* what;
    std::vector<cv::Point> outline;
    bool rays;
  };
  // One outline point is scanned: the edge from the first point to the second.
  const Case cases[] = {
      {"left to right above the centre", {{c.x - 40, top}, {c.x + 40, top}}, true},
      {"right to left above the centre", {{c.x + 40, top}, {c.x - 40, top}}, false},
      {"left to right below the centre", {{c.x - 40, c.y + 20}, {c.x + 40, c.y + 20}}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    RayDetector d;
    HairDetection& h = d.hair;
    h.frame_count = 30;
    scene.Prepare(h);
    h.head_shape = HeadShape(k.outline);
    // Prepare worked out the shares for the disc's outline, so after swapping in a two-point
    // outline they must be set by hand to one point per call with nothing left over.
    h.rays_per_frame = {1, 1};
    h.rays_remainder = 0;
    cv::Mat painted(200, 200, CV_8UC1, cv::Scalar(0));
    h.ScanRays(scene.user, painted, 0);
    EXPECT_EQ(h.ray_cursor, 1);
    EXPECT_EQ(h.hair_runs[0].size() > 0, k.rays);
    EXPECT_EQ(h.hair_runs[1].size(), 0u);
    // Origins every "u_axis_step" pixels along the edge, on the top row.
    for (const cv::Mat& positions : h.ray_positions[0]) {
      // Sample 60 is the outline point itself, as 30 pixels inside the head at a step of 0.5 come
      // first. Positions are stored as row, then column.
      const cv::Vec2w origin = positions.at<cv::Vec2w>(60);
      EXPECT_EQ(origin[0], top);
      EXPECT_EQ((origin[1] - (c.x - 40)) % 4, 0);
    }
  }
}

TEST(HairRays, ShortRaysAreSkipped) {
  // Four samples per ray cannot give the end centre: no ray is classified.
  const RingScene scene;
  RayDetector d(ParamMap{{"head_roi_length", "1"}, {"min_bkgd_roi_length", "1"}, {"roi_step", "1"}});
  scene.Prepare(d.hair);
  cv::Mat painted(200, 200, CV_8UC1, cv::Scalar(0));
  EXPECT_FALSE(d.hair.ScanRays(scene.user, painted, std::nullopt));
  EXPECT_EQ(d.hair.hair_runs[0].size() + d.hair.hair_runs[1].size(), 0u);
  cv::Mat labels;
  const cv::Mat colours(4, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  // The direct call shows that ClassifyRay itself turns down four samples, even though the first
  // of the two given colours matches them exactly.
  EXPECT_FALSE(d.hair.ClassifyRay(labels, colours, {cv::Vec3b(1, 2, 3), cv::Vec3b(9, 9, 9)}, 0));
}

}  // namespace
