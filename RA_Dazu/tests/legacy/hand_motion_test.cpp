// Raised-hand analyzer and its matrix: gestures per hand, tracks cleared and kept, matrix errors.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "legacy/HandMotionAnalyzer.h"
#include "legacy/Matrix.h"
#include "ue/UE_Config.h"
#include "users/LegacyUserInfo.h"

namespace {

struct Pt {
  int x, y;
};

class HandMotionTest : public ::testing::Test {
protected:
  void SetUp() override {
    analyzer.Init(320, 240, &cfg, 285.0f, 285.0f);
    body.meanDepth = 1500;  // 100 mm is 19 pixels
    head.left = 100;
    head.right = 140;
    head.top = 50;
    head.bottom = 100;
    head.centerY = 75;
  }
  // Feeds first-hand positions (and the mirrored second-hand ones when asked); the last result.
  RaisedHand Feed(const std::vector<Pt>& first, const std::vector<Pt>& second) {
    RaisedHand r = RaisedHand::kNone;
    for (size_t k = 0; k < std::max(first.size(), second.size()); ++k) {
      ExtremityBox w[3] = {head, {}, {}};
      bool valid[3] = {true, k < first.size(), k < second.size()};
      if (valid[1]) w[1].centerX = first[k].x, w[1].centerY = first[k].y;
      if (valid[2]) w[2].centerX = second[k].x, w[2].centerY = second[k].y;
      r = analyzer.Check(w, valid, firstTrack, secondTrack, body);
    }
    return r;
  }
  UE_Config cfg;
  HandMotionAnalyzer analyzer;
  blob body;
  ExtremityBox head;
  HandTrack firstTrack, secondTrack;
};

const std::vector<Pt> kRaisedLeft{{60, 70}, {61, 60}, {60, 50}, {61, 40}};      // 20 px held: 105 mm
const std::vector<Pt> kRaisedRight{{180, 70}, {181, 60}, {180, 50}, {181, 40}};

}  // namespace

TEST_F(HandMotionTest, RaisedHandsGiveTheirCodes) {
  EXPECT_EQ(Feed(kRaisedLeft, {}), RaisedHand::kFirst);
  EXPECT_EQ(firstTrack.count, 0);  // cleared after the gesture
  EXPECT_EQ(Feed({}, kRaisedRight), RaisedHand::kSecond);
  EXPECT_EQ(Feed(kRaisedLeft, kRaisedRight), RaisedHand::kBoth);
}

TEST_F(HandMotionTest, TracksThatDoNotMakeAGesture) {
  // Three positions are not enough; a climb of 84 mm is not enough either.
  EXPECT_EQ(Feed({{60, 70}, {61, 60}, {60, 50}}, {}), RaisedHand::kNone);
  EXPECT_EQ(firstTrack.count, 3);
  firstTrack.Clear();
  EXPECT_EQ(Feed({{60, 70}, {61, 62}, {60, 54}, {61, 46}}, {}), RaisedHand::kNone);
  EXPECT_EQ(firstTrack.count, 4);

  // A level position clears the track without storing itself; the next starts a new track.
  EXPECT_EQ(Feed({{60, 46}}, {}), RaisedHand::kNone);
  EXPECT_EQ(firstTrack.count, 0);
  Feed({{60, 45}}, {});
  EXPECT_EQ(firstTrack.count, 1);
  EXPECT_EQ(firstTrack.positions[0].y, 45);
  firstTrack.Clear();

  // A sideways drift keeps recording; after ten the oldest is overwritten.
  std::vector<Pt> drift;
  for (int k = 0; k < 12; ++k) drift.push_back({95 - 7 * k, 74 - 5 * k});
  EXPECT_EQ(Feed(drift, {}), RaisedHand::kNone);
  EXPECT_EQ(firstTrack.count, 10);
  EXPECT_EQ(firstTrack.positions[firstTrack.oldest].y, 74 - 5 * 2);

  // A hand right of the head's left edge or below its centre is ignored; the track stays.
  const HandTrack kept = firstTrack;
  Feed({{100, 20}, {50, 75}}, {});
  EXPECT_EQ(firstTrack.count, kept.count);
  EXPECT_EQ(firstTrack.newest, kept.newest);

  // An invalid head changes nothing.
  ExtremityBox w[3] = {head, {}, {}};
  w[1].centerX = 10;
  w[1].centerY = 0;
  const bool valid[3] = {false, true, true};
  EXPECT_EQ(analyzer.Check(w, valid, firstTrack, secondTrack, body), RaisedHand::kNone);
  EXPECT_EQ(firstTrack.count, kept.count);
}

TEST_F(HandMotionTest, SingularFitClearsTheTrack) {
  body.meanDepth = 3000;  // 14 px is 147 mm
  // Positions on a line through the origin: the normal equations are singular.
  EXPECT_EQ(Feed({{10, 70}, {9, 63}, {8, 56}, {7, 49}}, {}), RaisedHand::kNone);
  EXPECT_EQ(firstTrack.count, 0);
  body.meanDepth = 0;  // no depth: no climb, no division
  EXPECT_EQ(Feed(kRaisedLeft, {}), RaisedHand::kNone);
  EXPECT_EQ(firstTrack.count, 4);
}

TEST(Matrix, ErrorsCarryTheirTexts) {
  Matrix<float> singular(2, 2);
  singular.At(0, 0) = 1;
  singular.At(0, 1) = 2;
  singular.At(1, 0) = 2;
  singular.At(1, 1) = 4;
  try {
    (void)singular.Inverse();
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Non-invertable Matrix");
  }
  try {
    (void)Matrix<float>::Multiply(Matrix<float>(2, 3), Matrix<float>(2, 3));
    FAIL();
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid Operation");
  }
  EXPECT_THROW((void)Matrix<float>(2, 1).Normalise(), Matrix<float>::OperationException);
  EXPECT_THROW((void)Matrix<float>(2, 2).Norm(), Matrix<float>::OperationException);
  EXPECT_THROW((void)Matrix<float>(2, 3).Determinant(), Matrix<float>::OperationException);
  EXPECT_THROW((void)Matrix<float>(0, 3).Inverse(), Matrix<float>::OperationException);
  EXPECT_THROW((void)Matrix<float>(2, 2).At(2, 0), Matrix<float>::OperationException);
  EXPECT_EQ(Matrix<float>(0, 0).Norm(), 0.0f);
}

TEST(Matrix, InverseDeterminantAndNorm) {
  Matrix<float> m(3, 3);
  const float v[3][3] = {{2, 0, 1}, {1, 3, 2}, {1, 1, 2}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m.At(i, j) = v[i][j];
  EXPECT_FLOAT_EQ(m.Determinant(), 6.0f);
  const Matrix<float> id = Matrix<float>::Multiply(m, m.Inverse());
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(id.At(i, j), i == j ? 1.0f : 0.0f, 1e-5f);
  Matrix<float> one(1, 1);
  one.At(0, 0) = 4;
  EXPECT_FLOAT_EQ(one.Inverse().At(0, 0), 0.25f);
  Matrix<float> vec(1, 2);
  vec.At(0, 0) = 3;
  vec.At(0, 1) = 4;
  float norm = 0;
  const Matrix<float> unit = vec.Normalise(&norm);
  EXPECT_EQ(norm, 5.0f);
  EXPECT_FLOAT_EQ(unit.At(0, 1), 0.8f);
  EXPECT_EQ(vec.Transpose().Rows(), 2);
}

TEST_F(HandMotionTest, WaveNeedsASwingEachWay) {
  body.mean1 = 100;
  WaveTrack wave;
  auto step = [&](int x) {
    ExtremityBox w[3] = {head, {}, {}};
    w[2].centerX = x;
    w[2].centerY = 50;
    const bool valid[3] = {true, false, true};
    return analyzer.CheckWave(w, valid, wave, body);
  };
  for (int x : {150, 160, 170, 180}) EXPECT_FALSE(step(x));
  EXPECT_FALSE(step(170));  // reversal after a 157 mm horizontal swing
  EXPECT_TRUE(wave.increasingSwing);
  EXPECT_EQ(wave.track.count, 0);
  for (int x : {175, 165, 155, 145}) EXPECT_FALSE(step(x));
  EXPECT_TRUE(step(150));  // and back
  EXPECT_FALSE(wave.increasingSwing || wave.decreasingSwing);
}
