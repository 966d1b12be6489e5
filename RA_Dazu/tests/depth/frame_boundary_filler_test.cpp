// Frame-boundary fills: the bottom band under each user's widest run, edge strip releases, the
// colour-histogram fill below the first user, and the stage's dispatch by key.
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "depth/DepthFamilyParams.h"
#include "depth/DepthProcess.h"
#include "depth/FrameBoundaryFiller.h"
#include "depth/PrepareRegions2.h"

namespace {

constexpr int kW = 640, kH = 480;
constexpr float kFillerFx = 600.0f;
const cv::Vec3b kWall(128, 128, 128);
const cv::Vec3b kShirt(200, 90, 40);

const ParamMap& DepthDefaults() {
  static const ParamMap params = DepthProcess::CreateDepthParams();
  return params;
}

vmo::userInfo User(int id, int left, int right, int top, int bottom, int meanDepth) {
  vmo::userInfo u;
  u.id = id;
  u.body.left = left;
  u.body.right = right;
  u.body.top = top;
  u.body.bottom = bottom;
  u.body.meanDepth = meanDepth;
  return u;
}

struct Planes {
  cv::Mat colour{kH, kW, CV_8UC3, cv::Scalar(kWall[0], kWall[1], kWall[2])};
  cv::Mat labels{kH, kW, CV_32SC1, cv::Scalar(0)};
  cv::Mat fg{kH, kW, CV_8UC1, cv::Scalar(0)};
  cv::Mat pfg{kH, kW, CV_8UC1, cv::Scalar(0)};
  cv::Mat bg{kH, kW, CV_8UC1, cv::Scalar(255)};
};

// Columns of `row` where the mask equals `value`, as [first, last] of the one run (-1, -1 if none).
std::pair<int, int> Span(const cv::Mat& mask, int row, uint8_t value) {
  int first = -1, last = -1;
  for (int x = 0; x < mask.cols; ++x) {
    if (mask.at<uint8_t>(row, x) != value) continue;
    if (first < 0) first = x;
    last = x;
  }
  return {first, last};
}

TEST(FrameBoundaryFiller, BottomBandUnderTheWidestRun) {
  struct Case {
    int runEnd, depth;
    bool filled;
  };
  // 200 px at 1500 mm is 500 mm; 100 px at 3000 mm is 500 mm; 50 px at 3000 mm is 250 mm < 300.
  const Case cases[] = {{400, 1500, true}, {300, 3000, true}, {250, 3000, false}};
  const FrameBoundaryFiller filler(kFillerFx, kFillerFx, DepthDefaults());
  const int scanRow = kH - 20 - 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.runEnd);
    Planes p;
    p.labels.row(scanRow).colRange(200, c.runEnd + 1).setTo(5);
    filler.FillBottomForeground(p.colour, p.labels, {User(5, 100, 500, 100, kH - 1, c.depth)}, 20, p.fg, p.bg);
    EXPECT_EQ(cv::countNonZero(p.fg.rowRange(0, scanRow)), 0);
    for (int y = scanRow; y < kH; ++y) {
      const std::pair<int, int> expected = c.filled ? std::pair{200, c.runEnd - 1} : std::pair{-1, -1};
      ASSERT_EQ(Span(p.fg, y, 255), expected) << y;
      ASSERT_EQ(Span(p.bg, y, 0), expected) << y;
    }
  }
}

TEST(FrameBoundaryFiller, GapBudgetBridgesOrCloses) {
  struct Case {
    bool aquifi;
    int gap;
    bool sameColour;
    bool bridged;
  };
  const Case cases[] = {
      {false, 4, false, true}, {false, 5, false, false},  // common table: budget 4, both costs 1
      {true, 16, true, true},  {true, 17, true, false},   // Aquifi: colour cost 1 of 16
      {true, 8, false, true},  {true, 9, false, false},   // Aquifi: depth cost 2 of 16
  };
  const int scanRow = kH - 20 - 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.aquifi << " gap " << c.gap);
    const FrameBoundaryFiller filler(kFillerFx, kFillerFx,
                                     c.aquifi ? CreateFamilyParams(DepthFamily::Aquifi) : DepthDefaults());
    Planes p;
    // User pixels in the shirt colour on 200..400 with a gap after column 250; the gap is shirt
    // coloured (within 30) or wall coloured.
    p.labels.row(scanRow).colRange(200, 401).setTo(5);
    p.colour.row(scanRow).colRange(200, 401).setTo(cv::Scalar(kShirt[0], kShirt[1], kShirt[2]));
    p.labels.row(scanRow).colRange(251, 251 + c.gap).setTo(0);
    if (!c.sameColour) p.colour.row(scanRow).colRange(251, 251 + c.gap).setTo(cv::Scalar(kWall[0], kWall[1], kWall[2]));
    filler.FillBottomForeground(p.colour, p.labels, {User(5, 0, kW - 1, 100, kH - 1, 1500)}, 20, p.fg, p.bg);
    // Bridged: one segment 200..400; closed: the wider right part from 251 + gap wins.
    EXPECT_EQ(Span(p.fg, kH - 1, 255), (std::pair{c.bridged ? 200 : 251 + c.gap, 399}));
  }
}

TEST(FrameBoundaryFiller, EqualSegmentsKeepTheFirstAndOddUsersAreSafe) {
  const FrameBoundaryFiller filler(kFillerFx, kFillerFx, DepthDefaults());
  const int scanRow = kH - 20 - 1;
  Planes p;
  p.labels.row(scanRow).colRange(100, 251).setTo(5);
  p.labels.row(scanRow).colRange(300, 451).setTo(5);
  // Boxes past every edge, reversed boxes and huge depths touch nothing outside the image.
  const std::vector<vmo::userInfo> users = {User(5, -100, kW + 100, -5, kH + 50, 1500),
                                            User(6, 500, 20, 0, kH - 1, 1500),
                                            User(7, kW + 10, kW + 90, 0, kH - 1, 2000000000)};
  filler.FillBottomForeground(p.colour, p.labels, users, 20, p.fg, p.bg);
  EXPECT_EQ(Span(p.fg, kH - 1, 255), (std::pair{100, 249}));
  // A band as high as the image has no scan row.
  Planes q;
  q.labels.setTo(5);
  filler.FillBottomForeground(q.colour, q.labels, users, kH, q.fg, q.bg);
  filler.FillBottomForeground(q.colour, q.labels, users, -1, q.fg, q.bg);
  EXPECT_EQ(cv::countNonZero(q.fg), 0);
}

TEST(FrameBoundaryFiller, StripsScanTheirColumnsAndStopAtTheFirstDifference) {
  const FrameBoundaryFiller filler(kFillerFx, kFillerFx, DepthDefaults());  // 5 samples, offset 0, threshold 150
  struct Case {
    FrameBoundaryFiller::Side side;
    int foregroundColumn;
    int released;  // background pixels released on the row
  };
  const Case cases[] = {
      {FrameBoundaryFiller::Side::Left, 19, 19},  {FrameBoundaryFiller::Side::Left, 20, 0},
      {FrameBoundaryFiller::Side::Left, 0, 0},    {FrameBoundaryFiller::Side::Right, 619, 20},
      {FrameBoundaryFiller::Side::Right, 618, 0}, {FrameBoundaryFiller::Side::Right, 639, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.foregroundColumn);
    Planes p;
    p.fg.at<uint8_t>(10, c.foregroundColumn) = 255;
    if (c.side == FrameBoundaryFiller::Side::Left)
      filler.FillLeftUncertain(p.colour, 20, p.fg, p.bg, 5);
    else
      filler.FillRightUncertain(p.colour, 20, p.fg, p.bg, 5);
    EXPECT_EQ(kW - cv::countNonZero(p.bg.row(10)), c.released);
    EXPECT_EQ(cv::countNonZero(p.bg), kW * kH - c.released);
  }

  // Left strip, foreground at column 15: a difference of 149 is released, 150 stops the row even
  // though the pixels nearer the edge match again.
  for (int diff : {149, 150}) {
    Planes p;
    p.fg.at<uint8_t>(30, 15) = 255;
    p.colour.at<cv::Vec3b>(30, 10) = kWall + cv::Vec3b(50, 50, diff - 100);
    filler.FillLeftUncertain(p.colour, 20, p.fg, p.bg, 0);
    EXPECT_EQ(Span(p.bg, 30, 0), (std::pair{diff < 150 ? 0 : 11, 14})) << diff;
  }
}

TEST(FrameBoundaryFiller, StripRowsWhoseSamplesLeaveTheRowAreSkipped) {
  Planes p;
  p.fg.at<uint8_t>(0, 630) = 255;  // right strip: samples 630 - offset .. backwards are inside
  p.fg.at<uint8_t>(1, 5) = 255;    // left strip: samples 5 + 600 .. 604 + 40 leave the row
  FrameBoundaryFiller::FillStripUncertain(p.colour, p.fg, p.bg, 20, FrameBoundaryFiller::Side::Left, 0, 40, 600, 150);
  FrameBoundaryFiller::FillStripUncertain(p.colour, p.fg, p.bg, 20, FrameBoundaryFiller::Side::Right, 0, 40, 600,
                                          150);
  FrameBoundaryFiller::FillStripUncertain(p.colour, p.fg, p.bg, 20, FrameBoundaryFiller::Side::Right, 0, 5, 2, 150);
  EXPECT_EQ(cv::countNonZero(p.bg.row(1)), kW);
  EXPECT_EQ(Span(p.bg, 0, 0), (std::pair{631, 639}));
  // Strip widths far past the image on either side stay inside it.
  for (int width : {-5, 0, 1, kW, 1 << 30}) {
    FrameBoundaryFiller::FillStripUncertain(p.colour, p.fg, p.bg, width, FrameBoundaryFiller::Side::Left, -3, 1, 0, 150);
    FrameBoundaryFiller::FillStripUncertain(p.colour, p.fg, p.bg, width, FrameBoundaryFiller::Side::Right, kH + 3, 1,
                                            0, 150);
  }
}

TEST(FrameBoundaryFiller, UserBottomLearnsLowestRowsAndFillsBelow) {
  FrameBoundaryFiller filler(kFillerFx, kFillerFx, DepthDefaults());
  const cv::Vec3b known = kShirt, learntNot(20, 220, 20), unknown(250, 250, 10);
  Planes p;
  p.fg(cv::Rect(100, 300, 101, 171)).setTo(255);  // the user: columns 100..200, rows 300..470
  p.colour(cv::Rect(100, 300, 101, 171)).setTo(cv::Scalar(known[0], known[1], known[2]));
  p.colour.row(461).setTo(cv::Scalar(learntNot[0], learntNot[1], learntNot[2]));  // above the learning rows
  p.colour.row(467).setTo(cv::Scalar(learntNot[0], learntNot[1], learntNot[2]));  // first filled row
  p.colour(cv::Rect(0, 471, kW, 9)).setTo(cv::Scalar(known[0], known[1], known[2]));
  p.colour.at<cv::Vec3b>(475, 150) = unknown;
  const cv::Mat fgBefore = p.fg.clone();

  filler.FillUserBottom(p.colour, {User(5, 100, 200, 300, 470, 1500)}, p.fg, p.pfg, p.bg);
  EXPECT_FLOAT_EQ(filler.Histogram().total, 1.0f);
  EXPECT_GT(filler.Histogram().Bin(known[0], known[1], known[2]), 0.001f);
  EXPECT_EQ(filler.Histogram().Bin(learntNot[0], learntNot[1], learntNot[2]), 0.0f);
  // Rows 467..479 over columns 97..202: known colours join, the unknown one only leaves the background.
  EXPECT_EQ(cv::countNonZero(p.fg.rowRange(0, 467) != fgBefore.rowRange(0, 467)), 0);
  EXPECT_EQ(Span(p.fg, 475, 255), (std::pair{97, 202}));
  EXPECT_EQ(p.fg.at<uint8_t>(475, 150), 0);
  EXPECT_EQ(p.pfg.at<uint8_t>(475, 150), 0);
  EXPECT_EQ(p.bg.at<uint8_t>(475, 150), 0);
  EXPECT_EQ(Span(p.pfg, 479, 255), (std::pair{97, 202}));
  EXPECT_EQ(Span(p.bg, 479, 0), (std::pair{97, 202}));
  // Row 468: 100..200 already foreground; the wall colour beside it is unknown.
  EXPECT_EQ(cv::countNonZero(p.pfg.row(468)), 0);
  EXPECT_EQ(kW - cv::countNonZero(p.bg.row(468)), 5);
  EXPECT_EQ(cv::countNonZero(p.bg.rowRange(0, 467)), 467 * kW);
}

TEST(FrameBoundaryFiller, UserBottomModelFollowsTheUser) {
  const cv::Vec3b first = kShirt, second(20, 220, 20);
  FrameBoundaryFiller filler(kFillerFx, kFillerFx, DepthDefaults());
  auto learn = [&](const cv::Vec3b& c, bool isNew) {
    Planes p;
    p.fg(cv::Rect(100, 300, 101, 171)).setTo(255);
    p.colour.setTo(cv::Scalar(c[0], c[1], c[2]));
    vmo::userInfo u = User(5, 100, 200, 300, 470, 1500);
    u.flagA = isNew;
    filler.FillUserBottom(p.colour, {u}, p.fg, p.pfg, p.bg);
  };
  learn(first, false);
  learn(second, false);  // added to the previous, normalised model
  EXPECT_GT(filler.Histogram().Bin(first[0], first[1], first[2]), 0.0f);
  learn(second, true);  // a new user starts empty
  EXPECT_EQ(filler.Histogram().Bin(first[0], first[1], first[2]), 0.0f);
  EXPECT_GT(filler.Histogram().Bin(second[0], second[1], second[2]), 0.0f);

  // A bottom at row 3 or above learns and fills nothing; users past the edges stay inside.
  for (const vmo::userInfo& u : {User(5, 100, 200, 0, 3, 1500), User(5, -40, kW + 40, -10, kH + 5, 1500),
                                 User(5, -40, kW + 40, -10, kH - 1, 1500), User(5, kW + 1, kW + 9, 0, 100, 1500)}) {
    Planes p;
    p.fg.setTo(255);
    p.fg.row(kH - 1).setTo(0);
    filler.FillUserBottom(p.colour, {u}, p.fg, p.pfg, p.bg);
  }
  Planes p;
  const float total = filler.Histogram().total;
  filler.FillUserBottom(p.colour, {User(5, 100, 200, 0, 3, 1500)}, p.fg, p.pfg, p.bg);
  EXPECT_EQ(filler.Histogram().total, total);
  EXPECT_EQ(cv::countNonZero(p.bg), kW * kH);
}

TEST(FrameBoundaryFiller, BadInputIsRefused) {
  ParamMap params = DepthDefaults();
  params["fill_uc_color_sample_number"] = "0";
  EXPECT_THROW(FrameBoundaryFiller(kFillerFx, kFillerFx, params), std::invalid_argument);
  params.erase("fill_uc_color_sample_number");
  EXPECT_THROW(FrameBoundaryFiller(kFillerFx, kFillerFx, params), std::out_of_range);

  FrameBoundaryFiller filler(kFillerFx, kFillerFx, DepthDefaults());
  Planes p;
  cv::Mat small(kH - 1, kW, CV_8UC1, cv::Scalar(0));
  cv::Mat grey(kH, kW, CV_8UC1, cv::Scalar(0));
  const std::vector<vmo::userInfo> users = {User(5, 0, kW - 1, 0, 470, 1500)};
  EXPECT_THROW(filler.FillBottomForeground(p.colour, p.labels, users, 20, p.fg, small), std::invalid_argument);
  EXPECT_THROW(filler.FillBottomForeground(grey, p.labels, users, 20, p.fg, p.bg), std::invalid_argument);
  EXPECT_THROW(filler.FillLeftUncertain(p.colour, 20, small, p.bg, 0), std::invalid_argument);
  EXPECT_THROW(filler.FillUserBottom(p.colour, users, p.fg, small, p.bg), std::invalid_argument);
  EXPECT_THROW(FrameBoundaryFiller::FillStripUncertain(p.colour, p.fg, p.bg, 20, FrameBoundaryFiller::Side::Left, 0,
                                                       0, 0, 150),
               std::invalid_argument);
  EXPECT_EQ(cv::countNonZero(p.bg), kW * kH);
}

TEST(PrepareRegions2, FillFrameBoundaryFollowsTheKeys) {
  vmo::SetupInfo setup;
  setup.colorWidth = kW;
  setup.colorHeight = kH;
  setup.colorFx = setup.colorFy = kFillerFx;
  const int scanRow = kH - 20 - 1;
  auto run = [&](const ParamMap& params, int bandHeightRow) {
    const PrepareRegions2 stage(setup, params);
    Planes p;
    p.labels.rowRange(bandHeightRow, kH).colRange(200, 401).setTo(5);
    p.fg(cv::Rect(625, 0, 6, kH)).setTo(255);  // the user inside the right strip
    stage.FillFrameBoundary(p.colour, p.labels, {User(5, 100, 620, 0, kH - 1, 1500)}, p.fg, p.bg);
    return p;
  };
  // Common table: bottom fill off, right strip on: the edge side of the user is released.
  Planes common = run(DepthDefaults(), scanRow);
  EXPECT_EQ(Span(common.fg, kH - 1, 255), (std::pair{625, 630}));
  EXPECT_EQ(Span(common.bg, 0, 0), (std::pair{631, 639}));
  // Aquifi: bottom band of 35 rows on, strips off apart from the release beside the band.
  const int aquifiRow = kH - 35 - 1;
  Planes aquifi = run(CreateFamilyParams(DepthFamily::Aquifi), aquifiRow);
  EXPECT_EQ(Span(aquifi.fg, aquifiRow, 255).first, 200);
  EXPECT_EQ(aquifi.fg.at<uint8_t>(aquifiRow - 1, 300), 0);
  EXPECT_EQ(cv::countNonZero(aquifi.bg.row(0)), kW);
}

}  // namespace
