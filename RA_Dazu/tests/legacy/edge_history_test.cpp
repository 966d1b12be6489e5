// The background edge history: learning rules, dividers, the vector path and refused input.
#include <gtest/gtest.h>

#include <boost/lexical_cast/bad_lexical_cast.hpp>
#include <cmath>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "modules/EdgeHistory2.h"
#include "utils/het_mem.h"

namespace {

// Mat() gives a view of the plane's memory, so setTo fills the plane that is returned.
vmo::HetMem Gating(int width, int height, float value) {
  vmo::HetMem plane(unsigned(width), unsigned(height), vmo::HetMem::FMT_32FC1);
  plane.Mat().setTo(value);
  return plane;
}

cv::Mat Plane(int width, int height, float value) { return cv::Mat(height, width, CV_32FC1, cv::Scalar(value)); }

// Defaults of the table, with the given size and confidence step.
EdgeHistory2 Make(int width, int height, float edgeConfidence = 0.05f) {
  // edgeConfidence is how far one observation moves the confidence. At 0.05 it takes 20 of them to
  // go from 1 to 0; tests pass 0.25 or 0.5 for fewer and exact steps.
  return EdgeHistory2(width, height, 30, 1, 5, edgeConfidence, 0.25f, 0.5f, 0.05f);
}

// A 2 x 1 picture: left pixel grey 0, right pixel grey `right` (difference 3 x right).
cv::Mat Pair(int right) {
  // The difference is summed over the three channels, so Pair(40) shows the history an edge of 120
  // at column 1.
  cv::Mat image(1, 2, CV_8UC3, cv::Scalar::all(0));
  image.at<cv::Vec3b>(0, 1) = cv::Vec3b(uint8_t(right), uint8_t(right), uint8_t(right));
  return image;
}

TEST(EdgeHistory2, HalfGreyImageGivesDividerAtTheEdgeColumn) {
  const ParamMap params = {{"width", "64"}, {"height", "48"}};
  EdgeHistory2 history(params);
  cv::Mat image(48, 64, CV_8UC3, cv::Scalar::all(100));
  image.colRange(32, 64).setTo(cv::Scalar::all(200));
  // -10 everywhere counts as clear background, so the first Update may start entries at all pixels
  // that have the neighbour in question.
  const vmo::HetMem gating = Gating(64, 48, -10.0f);
  history.SetInput(gating);
  history.ComputeDivider(Plane(64, 48, 300), Plane(64, 48, 300));
  EXPECT_EQ(cv::countNonZero(history.leftDivider != 1.0f), 0);  // nothing known yet

  history.Update(image);
  // One background observation is enough to start an entry, with the observed difference of 3 x
  // 100 = 300 and full confidence.
  EXPECT_EQ(history.LeftValid().at<uint8_t>(20, 32), 1);
  EXPECT_EQ(history.LeftHistory().at<float>(20, 32), 300.0f);
  EXPECT_EQ(history.LeftConfidence().at<float>(20, 32), 1.0f);
  EXPECT_EQ(history.LeftValid().at<uint8_t>(20, 0), 0);  // column 0 has no left edge
  EXPECT_EQ(history.UpValid().at<uint8_t>(0, 20), 0);    // row 0 has no upper edge

  // The scalar and the vector path must agree with the same expected values, computed from one
  // learned state.
  for (const bool simd : {false, true}) {
    history.SetUseSimd(simd);
    history.ComputeDivider(Plane(64, 48, 300), Plane(64, 48, 300));
    for (int y = 0; y < 48; ++y) {
      for (int x = 0; x < 64; ++x) {
        // The observed difference equals the remembered one, so the divider is 1 / (1 + 0.5 x 300)
        // = 1 / 151. Other columns remember a difference of 0, which gives 1 / (1 + 0) = 1.
        const float expected = x == 32 ? 1.0f / 151.0f : 1.0f;
        ASSERT_NEAR(history.leftDivider.at<float>(y, x), expected, 1e-6) << x << "," << y;
        ASSERT_EQ(history.upDivider.at<float>(y, x), 1.0f) << x << "," << y;
      }
    }
  }
}

TEST(EdgeHistory2, DividerExamples) {
  for (const bool simd : {false, true}) {
    EdgeHistory2 history = Make(2, 1);
    history.SetUseSimd(simd);
    const vmo::HetMem gating = Gating(2, 1, -5.0f);
    history.SetInput(gating);
    cv::Mat image(1, 2, CV_8UC3, cv::Scalar::all(0));
    image.at<cv::Vec3b>(0, 1) = cv::Vec3b(100, 0, 0);  // a difference of 100
    history.Update(image);
    // Only one channel differs, so the sum over the channels is 100 and not 300.
    ASSERT_EQ(history.LeftHistory().at<float>(0, 1), 100.0f);
    // The remembered 100 contributes 0.5 x 100 = 50 when seen again exactly. Seen as 120 it fades
    // by exp(-1) to about 18.39, so the divider is 1 / 19.39.
    for (const auto& [seen, expected] : {std::pair{100.0f, 1.0f / 51.0f},
                                         std::pair{120.0f, 1.0f / (1.0f + 50.0f * std::exp(-1.0f))}}) {
      history.ComputeDivider(Plane(2, 1, seen), Plane(2, 1, seen));
      EXPECT_NEAR(history.leftDivider.at<float>(0, 1), expected, 1e-6) << seen;
      EXPECT_EQ(history.leftDivider.at<float>(0, 0), 1.0f);
    }
    // Still the result of the last pass, with 120 observed.
    EXPECT_NEAR(1.0f / history.leftDivider.at<float>(0, 1), 19.39f, 0.01f);
  }
}

TEST(EdgeHistory2, GatingRules) {
  struct Case {
    float s;
    bool learns;
  };
  // s = -bgErode is background; the band between learns nothing; foreground never starts an entry.
  for (const Case& c : {Case{-5.0f, true}, Case{-4.99f, false}, Case{0.0f, false}, Case{1.0f, false},
                        Case{-100.0f, true}}) {
    EdgeHistory2 history = Make(2, 2);
    const vmo::HetMem gating = Gating(2, 2, c.s);
    history.SetInput(gating);
    cv::Mat image(2, 2, CV_8UC3, cv::Scalar::all(0));
    // Only the bottom right pixel differs, by 10 + 20 + 30 = 60 from its left and its upper
    // neighbour alike, so both directions are tested by one pixel.
    image.at<cv::Vec3b>(1, 1) = cv::Vec3b(10, 20, 30);
    history.Update(image);
    EXPECT_EQ(history.LeftValid().at<uint8_t>(1, 1), c.learns ? 1 : 0) << c.s;
    EXPECT_EQ(history.UpValid().at<uint8_t>(1, 1), c.learns ? 1 : 0) << c.s;
    // Column 0 has no left neighbour and row 0 no upper one, so these stay invalid even with a
    // gating value that learns; the dividers checked below stay 1 for the same reason.
    EXPECT_EQ(history.LeftValid().at<uint8_t>(1, 0), 0);
    EXPECT_EQ(history.UpValid().at<uint8_t>(0, 1), 0);
    // Passes exactly the remembered 60, where the divider is smallest, 1 / (1 + 30). An entry, if
    // there is one, must then show as a value below 1.
    history.ComputeDivider(Plane(2, 2, 60), Plane(2, 2, 60));
    EXPECT_EQ(history.leftDivider.at<float>(1, 0), 1.0f);
    EXPECT_EQ(history.upDivider.at<float>(0, 1), 1.0f);
    EXPECT_EQ(history.leftDivider.at<float>(1, 1) < 1.0f, c.learns) << c.s;
  }
}

TEST(EdgeHistory2, ConfidenceAndRememberedDifference) {
  EdgeHistory2 history = Make(2, 1);
  // Not const, because the last part of this test changes the plane after it was handed over.
  vmo::HetMem gating = Gating(2, 1, -5.0f);
  history.SetInput(gating);
  // The lambdas read the history again at each call, so they follow every Update.
  const auto confidence = [&] { return history.LeftConfidence().at<float>(0, 1); };
  const auto remembered = [&] { return history.LeftHistory().at<float>(0, 1); };

  // Non-matching observations alternate far from the remembered value: 20 take 1 down to 0.
  history.Update(Pair(0));
  ASSERT_EQ(confidence(), 1.0f);
  for (int i = 1; i <= 20; ++i) {
    history.Update(Pair(i % 2 == 1 ? 100 : 0));
    // One step before the end the confidence should be about 0.05; this catches steps that are too
    // large.
    if (i == 19) {
      EXPECT_GT(confidence(), 0.01f);
    }
  }
  // Twenty subtractions of 0.05 in float leave a rounding error, hence the tolerance; the next
  // check demands that the error does not end below 0.
  EXPECT_NEAR(confidence(), 0.0f, 1e-6f);
  EXPECT_GE(confidence(), 0.0f);
  history.Update(Pair(100));
  EXPECT_GE(confidence(), 0.0f);

  // The remembered value moves a quarter of the way, rounded down.
  history.Reset();
  history.Update(Pair(40));  // 120
  // The three observations build on each other. The first gives (123 + 3 x 120) / 4 = 120.75, cut
  // to 120; the last starts from the 121 left by the second.
  for (const auto& [observed, expected] : {std::pair{41, 120.0f},    // 123: unchanged
                                           std::pair{42, 121.0f},    // 126: (126 + 360) / 4 = 121.5
                                           std::pair{40, 120.0f}}) {  // 120: (120 + 363) / 4 = 120.75
    history.Update(Pair(observed));
    EXPECT_EQ(remembered(), expected) << observed;
    // The confidence is capped at 1, so repeated matches do not store up credit.
    EXPECT_EQ(confidence(), 1.0f);  // matching keeps it at the top
  }

  // Matching foreground observations lower the confidence, keep the value, then clear the entry.
  EdgeHistory2 coarse = Make(2, 1, 0.5f);
  coarse.SetInput(gating);
  coarse.Update(Pair(40));
  gating.Mat().setTo(1.0f);  // the shared plane: the history sees the change
  // 123 is close enough to 120 to match. In the foreground that lowers the confidence from 1 to
  // 0.5, where in the background it would raise it.
  coarse.Update(Pair(41));
  EXPECT_EQ(coarse.LeftConfidence().at<float>(0, 1), 0.5f);
  EXPECT_EQ(coarse.LeftHistory().at<float>(0, 1), 120.0f);
  coarse.Update(Pair(90));  // not matching: no change
  EXPECT_EQ(coarse.LeftConfidence().at<float>(0, 1), 0.5f);
  coarse.Update(Pair(40));
  EXPECT_EQ(coarse.LeftConfidence().at<float>(0, 1), 0.0f);
  // Reaching 0 does not remove the entry yet. It takes one more matching foreground observation,
  // which then also sets the remembered value to 0.
  EXPECT_EQ(coarse.LeftValid().at<uint8_t>(0, 1), 1);
  coarse.Update(Pair(40));
  EXPECT_EQ(coarse.LeftValid().at<uint8_t>(0, 1), 0);
  EXPECT_EQ(coarse.LeftHistory().at<float>(0, 1), 0.0f);
}

TEST(EdgeHistory2, NoDividerAtOrBelowMinimumConfidence) {
  EdgeHistory2 history = Make(2, 1, 0.25f);
  const vmo::HetMem gating = Gating(2, 1, -6.0f);
  history.SetInput(gating);
  history.Reset();
  history.Update(Pair(0));
  // Steps of 0.25 are exact in float, so the confidence can be compared with ASSERT_EQ.
  for (const float expected : {0.75f, 0.5f, 0.25f}) {
    // The observations are 300, 0, 300. The 0 counts as not matching only because the first 300
    // has already moved the remembered value away from 0.
    history.Update(Pair(expected == 0.5f ? 0 : 100));
    ASSERT_EQ(history.LeftConfidence().at<float>(0, 1), expected);
    // Read anew in each pass since the value moves with each observation. Feeding it back as the
    // observed difference gives the strongest divider the entry allows, so a value of 1 can only
    // come from the confidence.
    const float h = history.LeftHistory().at<float>(0, 1);
    history.ComputeDivider(Plane(2, 1, h), Plane(2, 1, h));
    EXPECT_EQ(history.leftDivider.at<float>(0, 1) < 1.0f, expected > 0.25f) << expected;
  }
}

// Random gating, colours and differences; a few updates so that entries of every kind exist.
void Scramble(EdgeHistory2& history, vmo::HetMem& gating, cv::RNG& rng) {
  cv::Mat image(int(history.Height()), int(history.Width()), CV_8UC3);
  for (int i = 0; i < 4; ++i) {
    // The range reaches below -5, through the band where nothing is learned, and above 0, so
    // entries are started, strengthened, weakened and left alone.
    rng.fill(gating.Mat(), cv::RNG::UNIFORM, -12.0, 6.0);
    rng.fill(image, cv::RNG::UNIFORM, 0, 256);
    history.Update(image);
  }
  // New gating values after the last Update, so the dividers are computed with a plane other than
  // the one learned from.
  rng.fill(gating.Mat(), cv::RNG::UNIFORM, -12.0, 6.0);
}

TEST(EdgeHistory2, VectorPathMatchesScalarPath) {
  // A build without the vector path would compare the scalar path with itself, so the test is
  // skipped.
  if (!EdgeHistory2::VectorPathAvailable()) GTEST_SKIP() << "no vector path in this build";
  cv::RNG rng(57);
  // Width 61 is odd, so each row ends in a remainder that does not fill a vector.
  EdgeHistory2 history = Make(61, 37);
  // The gating plane is a view of a wider buffer, the differences views at an odd column.
  const vmo::HetMem wide(63, 38, vmo::HetMem::FMT_32FC1);
  // The view has 61 columns but keeps the 63-column row step of the buffer, so code that assumes
  // packed rows would read wrong values.
  vmo::HetMem gating = wide(61, 37);
  history.SetInput(gating);
  Scramble(history, gating, rng);
  cv::Mat bigLeft(40, 70, CV_32FC1), bigUp(40, 70, CV_32FC1);
  // 765 = 3 x 255 is the largest difference two pixels can have.
  rng.fill(bigLeft, cv::RNG::UNIFORM, 0.0, 765.0);
  rng.fill(bigUp, cv::RNG::UNIFORM, 0.0, 765.0);
  // The regions begin at columns 0, 1 and 7 of a 70-column plane, which gives aligned and
  // unaligned row starts.
  for (const cv::Rect region : {cv::Rect(0, 0, 61, 37), cv::Rect(1, 2, 61, 37), cv::Rect(7, 3, 61, 37)}) {
    const cv::Mat left = bigLeft(region), up = bigUp(region);
    history.SetUseSimd(false);
    history.ComputeDivider(left, up);
    // Cloned because the vector run below writes to the same members.
    const cv::Mat scalarLeft = history.leftDivider.clone(), scalarUp = history.upDivider.clone();
    history.SetUseSimd(true);
    history.ComputeDivider(left, up);
    EXPECT_LE(cv::norm(history.leftDivider, scalarLeft, cv::NORM_INF), 1e-5) << region;
    EXPECT_LE(cv::norm(history.upDivider, scalarUp, cv::NORM_INF), 1e-5) << region;
    // Two planes full of 1s would agree trivially; more than 50 real dividers make the comparison
    // count.
    EXPECT_GT(cv::countNonZero(scalarLeft < 0.99f), 50) << "too few dividers to compare";
  }
}

TEST(EdgeHistory2, RefusesUnusableInput) {
  EXPECT_THROW(EdgeHistory2(ParamMap{{"width", "-1"}}), std::invalid_argument);
  // Written as try and catch instead of EXPECT_THROW to look at the message, which must name the
  // offending parameter.
  try {
    EdgeHistory2 bad(ParamMap{{"height", "-4"}});
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("\"height\""), std::string::npos) << e.what();
  }
  // A whole-number parameter refuses 3.5 instead of cutting it to 3, and text that is no number
  // fails in the same way.
  EXPECT_THROW(EdgeHistory2(ParamMap{{"edge_history_edge_difference", "3.5"}}), boost::bad_lexical_cast);
  EXPECT_THROW(EdgeHistory2(ParamMap{{"edge_history_kappa_edge", "half"}}), boost::bad_lexical_cast);

  // Height 0 does nothing, with or without input.
  EdgeHistory2 empty = Make(8, 0);
  // With no rows there is nothing to compute, so even empty planes are accepted here without an
  // exception.
  empty.ComputeDivider(cv::Mat(), cv::Mat());
  empty.Update(cv::Mat());

  EdgeHistory2 history = Make(8, 6);
  const cv::Mat image(6, 8, CV_8UC3, cv::Scalar(10, 50, 90));
  // Without a gating plane Update has to return without learning, and not fail.
  history.Update(image);  // no gating plane yet
  EXPECT_EQ(cv::countNonZero(history.LeftValid()), 0);

  const vmo::HetMem gating = Gating(8, 6, -9.0f);
  history.SetInput(gating);
  cv::Mat striped = image.clone();
  // The stripe makes left edges of 190 + 150 + 110 = 450 at column 3 and again at column 4; the
  // other columns remember 0.
  striped.col(3).setTo(cv::Scalar::all(200));
  history.Update(striped);
  const cv::Mat before = history.LeftHistory().clone();
  const cv::Mat diff = Plane(8, 6, 500);
  history.ComputeDivider(diff, diff);
  // Some dividers must be below 1 now, or the later checks for all 1s would prove nothing.
  ASSERT_GT(cv::countNonZero(history.leftDivider < 1.0f), 0);

  // A size or type mismatch anywhere: dividers 1, history untouched.
  const vmo::HetMem smallGating = Gating(7, 6, -9.0f);
  // The right size but the wrong element type; the plane before it has the right type and one
  // column too few.
  const vmo::HetMem intGating(8, 6, vmo::HetMem::FMT_32SC1);
  for (const vmo::HetMem* g : {&smallGating, &intGating}) {
    history.SetInput(*g);
    history.ComputeDivider(diff, diff);
    EXPECT_EQ(cv::countNonZero(history.leftDivider != 1.0f), 0);
    // A black frame would pull the remembered 450 down if it were learned, so an unchanged history
    // shows the refusal.
    history.Update(cv::Mat(6, 8, CV_8UC3, cv::Scalar::all(0)));
    EXPECT_EQ(cv::norm(history.LeftHistory(), before, cv::NORM_INF), 0.0);
  }
  history.SetInput(gating);
  // One bad plane of the two is enough: first the left one lacks a row, then the upper one has the
  // wrong type.
  for (const auto& [l, u] : {std::pair{Plane(8, 5, 500), diff}, std::pair{diff, cv::Mat(6, 8, CV_64FC1)}}) {
    // Brings back dividers below 1 before each bad call, so old values left standing would be
    // noticed.
    history.ComputeDivider(diff, diff);
    ASSERT_GT(cv::countNonZero(history.leftDivider < 1.0f), 0);
    history.ComputeDivider(l, u);
    EXPECT_EQ(cv::countNonZero(history.leftDivider != 1.0f), 0);
  }
  // Wrong width, wrong channel count and no image at all: Update ignores each of them without
  // throwing.
  for (const cv::Mat& wrong : {cv::Mat(6, 7, CV_8UC3, cv::Scalar::all(0)), cv::Mat(6, 8, CV_8UC1, cv::Scalar(0)),
                               cv::Mat()}) {
    history.Update(wrong);
    EXPECT_EQ(cv::norm(history.LeftHistory(), before, cv::NORM_INF), 0.0);
  }
}

}  // namespace
