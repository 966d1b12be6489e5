// Camera-family depth pre-processors: which steps each family runs, the pulsed-depth filter, the
// filter-and-fill pass with its range depth, and the infrared-aided labels of the Sk family.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "StageSetup.h"
#include "depth/DepthFamilyParams.h"
#include "depth/DepthPreprocessDS.h"
#include "depth/DepthPreprocessDs415.h"
#include "depth/DepthPreprocessDs5.h"
#include "depth/DepthPreprocessIVCam15.h"
#include "depth/DepthPreprocessMantis.h"
#include "depth/DepthPreprocessMora.h"
#include "depth/DepthPreprocessPgMs.h"
#include "depth/DepthPreprocessPrimesense.h"
#include "depth/DepthPreprocessSk.h"
#include "depth/RegionProcess.h"

namespace {

constexpr int16_t kFamilyInvalid = -2500;

vmo::SetupInfo FamilySetup(int width, int height) { return depth_test::StageSetup(width, height, 60.0f); }

ParamMap Params(DepthFamily family, const ParamMap& overrides = {}) {
  ParamMap p = CreateFamilyParams(family);
  RegionProcess::PatchParams(overrides, p);
  return p;
}

// UV pairs of pixel centres: every raw pixel lands on its own share of any output.
cv::Mat CentreUv(int width, int height) {
  cv::Mat uv(height, width * 2, CV_32FC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uv.at<float>(y, 2 * x) = (x + 0.5f) / width;
      uv.at<float>(y, 2 * x + 1) = (y + 0.5f) / height;
    }
  return uv;
}

// The planes of one Process call; aligned planes at `aligned`, the raw ones at the depth's size.
struct FamilyFrame {
  FamilyFrame(const cv::Mat& rawDepth, cv::Size aligned)
      : depth(rawDepth),
        infrared(rawDepth.size(), CV_16SC1, cv::Scalar(200)),
        uv(CentreUv(rawDepth.cols, rawDepth.rows)),
        alignedDepth(aligned, CV_16SC1, cv::Scalar(7)),
        alignedInfrared(aligned, CV_16SC1, cv::Scalar(7)) {}

  int Run(DepthPreprocess& pre, bool hasInfrared = false) {
    return pre.Process(depth, infrared, uv, none, none, range, alignedDepth, alignedInfrared, processed, labels,
                       hasInfrared, false);
  }

  cv::Mat depth, infrared, uv, none, range, alignedDepth, alignedInfrared, processed, labels;
};

// A row hole (no depth) at columns 6-8 of row 5, right side farther (2000 against 1000).
cv::Mat ShadowScene(int width, int height) {
  cv::Mat d(height, width, CV_16SC1, cv::Scalar(1000));
  d.row(5).colRange(9, width).setTo(2000);
  d.row(5).colRange(6, 9).setTo(0);
  return d;
}

TEST(FamilyPreprocess, DispatchTable) {
  {
    SCOPED_TRACE("DS fills shadows only on images wider than high");
    for (const cv::Size size : {cv::Size(24, 12), cv::Size(12, 24)}) {
      DepthPreprocessDS pre(FamilySetup(size.width, size.height), Params(DepthFamily::Ds));
      FamilyFrame f(ShadowScene(size.width, size.height), size);
      EXPECT_EQ(f.Run(pre), 0);
      const int16_t expected = size.width > size.height ? 2000 : kFamilyInvalid;
      for (int x = 6; x < 9; ++x) EXPECT_EQ(f.processed.at<int16_t>(5, x), expected) << size << " " << x;
      // The range depth is the raw depth within [min_depth, far_depth], its zeros made invalid.
      EXPECT_EQ(f.range.at<int16_t>(5, 7), kFamilyInvalid);
      EXPECT_EQ(f.range.at<int16_t>(2, 2), 1000);
    }
  }
  {
    SCOPED_TRACE("Ds5 copies and fills shadows whatever align_depth and use_fill_shadow say");
    for (const char* align : {"0", "1"}) {
      DepthPreprocessDs5 pre(FamilySetup(24, 12),
                             Params(DepthFamily::Ds5, {{"align_depth", align}, {"use_fill_shadow", "0"}}));
      FamilyFrame f(ShadowScene(24, 12), cv::Size(24, 12));
      f.uv.release();  // never read
      f.Run(pre);
      EXPECT_EQ(f.alignedDepth.at<int16_t>(0, 0), 1000) << align;  // copied, not warped
      // The family's right scale predicts a 1-pixel shadow: the hole's last pixel is filled.
      EXPECT_EQ(f.processed.at<int16_t>(5, 8), 2000) << align;
      EXPECT_EQ(f.processed.at<int16_t>(5, 7), kFamilyInvalid) << align;
    }
  }
  {
    SCOPED_TRACE("Mora clamps to [min_depth, max_depth)");
    DepthPreprocessMora pre(FamilySetup(8, 6), Params(DepthFamily::Mora));
    cv::Mat raw(12, 16, CV_16SC1, cv::Scalar(1000));
    raw.at<int16_t>(2, 2) = 4000;  // max_depth
    raw.at<int16_t>(2, 4) = 3999;
    raw.at<int16_t>(2, 6) = 100;  // min_depth
    raw.at<int16_t>(2, 8) = 99;
    FamilyFrame f(raw, cv::Size(8, 6));
    f.infrared.release();  // never read
    f.Run(pre, true);
    EXPECT_EQ(f.alignedDepth.at<int16_t>(1, 1), kFamilyInvalid);
    EXPECT_EQ(f.alignedDepth.at<int16_t>(1, 2), 3999);
    EXPECT_EQ(f.alignedDepth.at<int16_t>(1, 3), 100);
    EXPECT_EQ(f.alignedDepth.at<int16_t>(1, 4), kFamilyInvalid);
    EXPECT_EQ(f.labels.at<int32_t>(1, 3), -1);  // kept, yet at min_depth: no depth for the labels
    EXPECT_EQ(f.alignedInfrared.at<int16_t>(0, 0), 7);
  }
  {
    SCOPED_TRACE("Mantis copies and Primesense halves at equal sizes");
    cv::Mat raw(6, 8, CV_16SC1, cv::Scalar(900));
    raw.at<int16_t>(0, 0) = 50;  // below min_depth: copied as it is
    DepthPreprocessMantis mantis(FamilySetup(8, 6), Params(DepthFamily::Mantis));
    FamilyFrame m(raw, raw.size());
    m.Run(mantis);
    EXPECT_EQ(cv::norm(m.alignedDepth, raw, cv::NORM_INF), 0.0);
    DepthPreprocessPrimesense primesense(FamilySetup(8, 6), Params(DepthFamily::Primesense));
    FamilyFrame p(raw, raw.size());
    p.Run(primesense);
    const cv::Mat quarter = p.alignedDepth(cv::Rect(0, 0, 4, 3));
    EXPECT_EQ(cv::countNonZero(quarter == 900), 12);
    EXPECT_EQ(cv::countNonZero(p.alignedDepth == kFamilyInvalid), 48 - 12);
  }
  {
    SCOPED_TRACE("halving keeps each 2x2 block's nearest valid depth");
    const cv::Mat raw = (cv::Mat_<int16_t>(2, 6) << 1000, 700, 50, 100, 1200, 1300,  //
                         0, 900, 800, 40, 1250, 1100);
    DepthPreprocessMantis pre(FamilySetup(3, 1), Params(DepthFamily::Mantis, {{"min_depth", "600"}}));
    cv::Mat out(1, 3, CV_16SC1, cv::Scalar(1));
    pre.HalveDepth(raw, out);
    EXPECT_EQ(out.at<int16_t>(0, 0), 700);
    EXPECT_EQ(out.at<int16_t>(0, 1), 800);  // 50, 100 and 40 lie below min_depth
    EXPECT_EQ(out.at<int16_t>(0, 2), 1100);
    cv::Mat empty = (cv::Mat_<int16_t>(2, 2) << 1, 2, 3, 4);
    cv::Mat one(1, 1, CV_16SC1);
    pre.HalveDepth(empty, one);
    EXPECT_EQ(one.at<int16_t>(0, 0), kFamilyInvalid);
  }
}

TEST(FamilyPreprocess, SmallRawPlanesAndStrangerInfraredAreRefusedUntouched) {
  struct Case {
    const char* name;
    std::unique_ptr<DepthPreprocess> pre;
    cv::Size raw;
    bool infraredOfAnotherSize;
  };
  const vmo::SetupInfo setup = FamilySetup(16, 12);
  Case cases[] = {
      {"Mantis", std::make_unique<DepthPreprocessMantis>(setup, Params(DepthFamily::Mantis)), {15, 12}, false},
      {"Primesense", std::make_unique<DepthPreprocessPrimesense>(setup, Params(DepthFamily::Primesense)), {16, 11}, false},
      {"Ds415", std::make_unique<DepthPreprocessDs415>(setup, Params(DepthFamily::Ds415)), {15, 12}, false},
      {"PgMs", std::make_unique<DepthPreprocessPgMs>(setup, Params(DepthFamily::PgMs)), {16, 11}, false},
      {"Ds415 infrared", std::make_unique<DepthPreprocessDs415>(setup, Params(DepthFamily::Ds415)), {32, 24}, true},
      {"DS infrared", std::make_unique<DepthPreprocessDS>(setup, Params(DepthFamily::Ds)), {32, 24}, true},
      {"Ds5 infrared", std::make_unique<DepthPreprocessDs5>(setup, Params(DepthFamily::Ds5)), {32, 24}, true},
      {"IVCam15 infrared", std::make_unique<DepthPreprocessIVCam15>(setup, Params(DepthFamily::IVCam15)), {32, 24}, true},
      {"Sk infrared", std::make_unique<DepthPreprocessSk>(setup, Params(DepthFamily::Sk)), {32, 24}, true},
  };
  for (Case& c : cases) {
    FamilyFrame f(cv::Mat(c.raw, CV_16SC1, cv::Scalar(1000)), cv::Size(16, 12));
    if (c.infraredOfAnotherSize) f.infrared = cv::Mat(c.raw.height, c.raw.width - 1, CV_16SC1, cv::Scalar(1));
    f.range = cv::Mat(c.raw, CV_16SC1, cv::Scalar(9));
    EXPECT_THROW(f.Run(*c.pre, true), std::invalid_argument) << c.name;
    EXPECT_EQ(cv::countNonZero(f.alignedDepth != 7), 0) << c.name;
    EXPECT_EQ(cv::countNonZero(f.range != 9), 0) << c.name;
    EXPECT_TRUE(f.processed.empty()) << c.name;
  }
  // A range-depth plane of another size is refused rather than reallocated.
  DepthPreprocessDS ds(setup, Params(DepthFamily::Ds));
  FamilyFrame f(cv::Mat(12, 16, CV_16SC1, cv::Scalar(1000)), cv::Size(16, 12));
  f.range = cv::Mat(12, 15, CV_16SC1, cv::Scalar(9));
  EXPECT_THROW(f.Run(ds), std::invalid_argument);
}

// A dark (IR 1) 4x4 patch at 300 mm in a bright wall at 1000 mm, copied without warping.
TEST(FamilyPreprocess, IVCam15PulsedDepth) {
  DepthPreprocessIVCam15 pre(FamilySetup(16, 12), Params(DepthFamily::IVCam15, {{"align_depth", "0"}}));
  cv::Mat raw(12, 16, CV_16SC1, cv::Scalar(1000));
  const cv::Rect patch(6, 4, 4, 4);
  raw(patch).setTo(300);
  FamilyFrame f(raw, raw.size());
  auto runWith = [&](int16_t patchIr) {
    f.infrared.setTo(200);
    f.infrared(patch).setTo(patchIr);
    f.Run(pre, true);
    return f.processed.at<int16_t>(6, 8);
  };
  EXPECT_EQ(runWith(1), 300);       // the first frame only records
  EXPECT_EQ(runWith(1), kFamilyInvalid);  // newly a candidate: 25 >= 20
  EXPECT_EQ(runWith(1), 300);       // stays a candidate: 15
  EXPECT_EQ(runWith(1), 300);       // 5
  EXPECT_EQ(runWith(200), 300);     // not a candidate: the counter keeps 5
  EXPECT_EQ(runWith(1), kFamilyInvalid);  // a candidate again: 30
  EXPECT_EQ(runWith(3), 300);       // IR 3 is not below the threshold
  EXPECT_EQ(f.processed.at<int16_t>(1, 1), 1000);

  // Without an infrared plane the small-component filter runs: the patch, an island ringed by
  // no depth, is cut.
  raw(cv::Rect(5, 3, 6, 6)).setTo(0);
  raw(patch).setTo(300);
  DepthPreprocessIVCam15 fresh(FamilySetup(16, 12), Params(DepthFamily::IVCam15, {{"align_depth", "0"}}));
  FamilyFrame g(raw, raw.size());
  g.infrared.release();
  g.Run(fresh, false);
  EXPECT_EQ(g.processed.at<int16_t>(6, 8), kFamilyInvalid);
  EXPECT_EQ(g.processed.at<int16_t>(1, 1), 1000);
}

TEST(FamilyPreprocessConcurrent, Ds415FillsHolesOnlyAboveHalfTheRawResolution) {
  cv::Mat raw(720, 1280, CV_16SC1, cv::Scalar(1000));
  raw(cv::Rect(500, 300, 4, 4)).setTo(0);  // a hole in the middle of the in-range region
  for (const cv::Size aligned : {cv::Size(640, 360), cv::Size(848, 480)}) {
    DepthPreprocessDs415 pre(FamilySetup(aligned.width, aligned.height), Params(DepthFamily::Ds415));
    FamilyFrame f(raw, aligned);
    f.Run(pre);
    const cv::Rect inner(10, 10, aligned.width - 20, aligned.height - 20);
    EXPECT_GT(cv::countNonZero(f.alignedDepth(inner) == kFamilyInvalid), 0) << aligned;
    EXPECT_EQ(cv::countNonZero(f.processed(inner) == kFamilyInvalid), aligned.width == 640 ? 4 : 0) << aligned;
  }
}

TEST(FamilyPreprocess, Ds415FillCandidates) {
  DepthPreprocessDs415 pre(FamilySetup(11, 11), Params(DepthFamily::Ds415, {{"small_cc_depth_size_threshold", "5"}}));
  // (row, column) offsets of the candidates in their order; the centre takes the first valid one.
  const cv::Point right(2, 0), down(0, 2), left(-2, 0), up(0, -2);
  struct Case {
    const char* name;
    std::vector<cv::Point> invalid;
    int16_t expected;
  };
  const Case cases[] = {
      {"right first", {}, 1100},
      {"then down", {right}, 1200},
      {"then left", {right, down}, 1300},
      {"then up", {right, down, left}, 1400},
      {"none valid", {right, down, left, up}, kFamilyInvalid},
  };
  const cv::Point centre(5, 5);
  for (const Case& c : cases) {
    cv::Mat a(11, 11, CV_16SC1, cv::Scalar(1000));
    a.at<int16_t>(centre) = kFamilyInvalid;
    a.at<int16_t>(centre + right) = 1100;
    a.at<int16_t>(centre + down) = 1200;
    a.at<int16_t>(centre + left) = 1300;
    a.at<int16_t>(centre + up) = 1400;
    for (const cv::Point p : c.invalid) a.at<int16_t>(centre + p) = kFamilyInvalid;
    cv::Mat d = a.clone();
    pre.FilterAndFillDepth(a, d);
    EXPECT_EQ(d.at<int16_t>(centre), c.expected) << c.name;
  }
  // Outside the in-range region (beyond far_depth) a hole stays.
  cv::Mat a(11, 11, CV_16SC1, cv::Scalar(2600));
  a.at<int16_t>(centre) = kFamilyInvalid;
  cv::Mat d = a.clone();
  pre.FilterAndFillDepth(a, d);
  EXPECT_EQ(d.at<int16_t>(centre), kFamilyInvalid);
}

TEST(FamilyPreprocess, RangeDepthAndPgMsMedian) {
  // Beyond far_depth left of column 10; 1000 in columns 10-11; 2000 further right; a one-pixel
  // hole at (20, 11). Its 5x5 range-depth window holds 6 zeros, 9 x 1000 and 10 x 2000: with the
  // zeros counted the median is 1000 (2000 without them).
  cv::Mat raw(40, 40, CV_16SC1, cv::Scalar(2000));
  raw.colRange(0, 10).setTo(5000);
  raw.colRange(10, 12).setTo(1000);
  raw.at<int16_t>(20, 11) = 0;
  raw.at<int16_t>(30, 2) = 300;   // min_depth
  raw.at<int16_t>(30, 5) = 3000;  // far_depth
  raw.at<int16_t>(30, 34) = 299;  // PgMs fills these two as holes of its closed range area
  raw.at<int16_t>(30, 36) = 3001;
  DepthPreprocessPgMs pgms(FamilySetup(40, 40), Params(DepthFamily::PgMs, {{"align_depth", "0"}}));
  FamilyFrame m(raw, raw.size());
  m.Run(pgms);
  EXPECT_EQ(m.range.at<int16_t>(20, 11), 1000);
  DepthPreprocessDs415 ds415(FamilySetup(40, 40),
                             Params(DepthFamily::Ds415, {{"align_depth", "0"}, {"far_depth", "3000"}}));
  FamilyFrame d(raw, raw.size());
  d.Run(ds415);
  EXPECT_EQ(d.range.at<int16_t>(20, 11), 0);
  EXPECT_EQ(d.range.at<int16_t>(30, 34), 0);
  EXPECT_EQ(d.range.at<int16_t>(30, 36), 0);
  for (FamilyFrame* f : {&m, &d}) {
    EXPECT_EQ(f->range.at<int16_t>(30, 2), 300);
    EXPECT_EQ(f->range.at<int16_t>(30, 5), 3000);
    EXPECT_EQ(f->range.at<int16_t>(10, 3), 0);
    EXPECT_EQ(cv::countNonZero(f->range(cv::Rect(10, 0, 30, 40)) == 0), f == &m ? 0 : 3) << "holes left in the range area";
  }
}

// Sk planes at the set-up depth size: depth, aligned infrared and labels.
struct SkPlanes {
  SkPlanes(int width, int height, int16_t depthMm, int16_t ir)
      : depth(height, width, CV_16SC1, cv::Scalar(depthMm)), infrared(height, width, CV_16SC1, cv::Scalar(ir)) {}
  cv::Mat depth, infrared, labels;
};

TEST(FamilyPreprocess, SkLabelsByInfraredAndVariance) {
  DepthPreprocessSk pre(FamilySetup(24, 20), Params(DepthFamily::Sk, {{"far_depth", "3000"}}));
  {
    SCOPED_TRACE("depth kept only where the infrared is above 90");
    SkPlanes p(24, 20, 900, 91);
    p.infrared.colRange(12, 24).setTo(90);
    pre.LabelByVariance(p.depth, p.infrared, p.labels);
    EXPECT_EQ(p.depth.at<int16_t>(10, 5), 900);
    EXPECT_EQ(p.labels.at<int32_t>(10, 5), 3);
    EXPECT_EQ(p.depth.at<int16_t>(10, 18), kFamilyInvalid);
    EXPECT_EQ(p.labels.at<int32_t>(10, 18), -1);
  }
  {
    SCOPED_TRACE("a 5x5 window split 12 to 13 across a step");
    for (const int step : {1500, 1000}) {
      SkPlanes p(24, 20, 1000, 200);
      int n = 0;  // the first 13 pixels of the window around (10, 10), row by row
      for (int y = 8; y <= 12; ++y)
        for (int x = 8; x <= 12; ++x)
          if (n++ < 13) p.depth.at<int16_t>(y, x) = static_cast<int16_t>(1000 + step);
      pre.ComputeVariance(p.depth);
      EXPECT_EQ(pre.Variance().at<int32_t>(10, 10), step == 1500 ? 561600 : 249600);
      pre.LabelByVariance(p.depth, p.infrared, p.labels);
      EXPECT_EQ(p.labels.at<int32_t>(10, 10), step == 1500 ? -1 : 3) << step;
    }
  }
  {
    SCOPED_TRACE("a flat wall at 20,000 mm: 32-bit window sums of squares would overflow");
    SkPlanes p(24, 20, 20000, 200);
    pre.ComputeVariance(p.depth);
    EXPECT_EQ(cv::countNonZero(pre.Variance()), 0);
  }
}

TEST(FamilyPreprocess, SkBoxCountCleanUp) {
  DepthPreprocessSk pre(FamilySetup(24, 20), Params(DepthFamily::Sk));
  SkPlanes p(24, 20, 1200, 200);  // background: beyond far_depth 1100
  const auto candidate = [&](int y, int x) { p.depth.at<int16_t>(y, x) = 1000; };
  candidate(5, 5);  // alone
  for (const cv::Point q : {cv::Point(10, 5), cv::Point(11, 5), cv::Point(10, 6), cv::Point(11, 6)})
    candidate(q.y, q.x);  // a 2x2 block
  for (const cv::Point q : {cv::Point(4, 14), cv::Point(5, 14), cv::Point(4, 15), cv::Point(5, 15)})
    candidate(q.y, q.x);  // another, with background beside it
  pre.LabelByVariance(p.depth, p.infrared, p.labels);
  EXPECT_EQ(p.labels.at<int32_t>(5, 5), -1);
  EXPECT_EQ(p.depth.at<int16_t>(5, 5), kFamilyInvalid);
  EXPECT_EQ(p.labels.at<int32_t>(5, 10), 3);
  EXPECT_EQ(p.labels.at<int32_t>(6, 11), 3);
  EXPECT_EQ(p.labels.at<int32_t>(14, 6), -1);  // beside two candidates
  EXPECT_EQ(p.depth.at<int16_t>(14, 6), kFamilyInvalid);
  EXPECT_EQ(p.labels.at<int32_t>(13, 6), 0);  // beside one
  EXPECT_EQ(p.depth.at<int16_t>(13, 6), 1200);
}

TEST(FamilyPreprocess, SkShadowFillAndHoles) {
  DepthPreprocessSk pre(FamilySetup(20, 6), Params(DepthFamily::Sk));
  // Row 2: holes of 4 between 800 and 1400 (right farther) and between 1400 and 800 (left farther).
  SkPlanes p(20, 6, 800, 300);
  p.labels = cv::Mat(6, 20, CV_32SC1, cv::Scalar(3));
  int16_t* d = p.depth.ptr<int16_t>(2);
  int32_t* l = p.labels.ptr<int32_t>(2);
  for (int x = 7; x < 12; ++x) d[x] = 1400;
  for (int x = 3; x < 7; ++x) l[x] = x % 2 ? -1 : 2;
  p.infrared.at<int16_t>(2, 7) = 555;
  for (int x = 12; x < 16; ++x) l[x] = -1;
  pre.FillShadow(p.depth, p.infrared, p.labels);
  for (int x = 3; x < 7; ++x) {
    EXPECT_EQ(d[x], 1400) << x;
    EXPECT_EQ(l[x], 3) << x;
    EXPECT_EQ(p.infrared.at<int16_t>(2, x), 555) << x;
  }
  for (int x = 12; x < 16; ++x) EXPECT_EQ(l[x], -1) << "left scale 0 fills no left-farther hole";

  // A one-pixel hole takes its right neighbour's depth, label and infrared; the outer two rows
  // and columns are never filled.
  cv::Mat labels(6, 20, CV_32SC1, cv::Scalar(3));
  labels.at<int32_t>(3, 8) = -1;
  labels.at<int32_t>(1, 8) = -1;
  cv::Mat depth(6, 20, CV_16SC1, cv::Scalar(900));
  depth.at<int16_t>(3, 9) = 950;
  cv::Mat ir(6, 20, CV_16SC1, cv::Scalar(100));
  ir.at<int16_t>(3, 9) = 123;
  pre.FillSmallHoles(depth, ir, labels);
  EXPECT_EQ(labels.at<int32_t>(3, 8), 3);
  EXPECT_EQ(depth.at<int16_t>(3, 8), 950);
  EXPECT_EQ(ir.at<int16_t>(3, 8), 123);
  EXPECT_EQ(labels.at<int32_t>(1, 8), -1);
}

TEST(FamilyPreprocess, SkConstruction) {
  // The Sk keys are the family's own: another family's map lacks them.
  EXPECT_THROW(DepthPreprocessSk(FamilySetup(8, 8), Params(DepthFamily::Ds)), std::out_of_range);
  EXPECT_THROW(DepthPreprocessSk(FamilySetup(8, 8), Params(DepthFamily::Sk, {{"variance_win_size", "0"}})),
               std::invalid_argument);
}

}  // namespace
