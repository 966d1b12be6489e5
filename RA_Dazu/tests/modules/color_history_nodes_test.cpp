// Colour history node modules: when a pixel is trusted, the weights it gets, the user windows that
// forget, resets, size changes, frames that do not fit and parallel rows.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <boost/lexical_cast.hpp>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "ModuleScene.h"
#include "modules/BrightnessModelColorHistory.h"
#include "modules/ConservativeColorHistory.h"
#include "users/LegacyUserInfo.h"
#include "users/UserInformation.h"
#include "utils/het_mem.h"

namespace {

using module_test::MakeUniformScene;
using module_test::NodeWeights;
using module_test::PaintScene;

// The node grid is 24 columns by 18 rows. cv::Size takes width first, while at() in the tests
// takes the row first, so the unequal sides matter when indices are added.
const cv::Size kNodesSize(24, 18);
const cv::Vec3b kNodesWall(60, 110, 170);

// The clone is needed because w, which owns the pixels, dies on return. The call is not a pure
// read for ConservativeColorHistory: its weight pass also halves the count of an established pixel
// on the person's side, so an extra call can change what later assertions see.
cv::Mat HistoryWeights(NodeWeightModule& module, const vmo::Frame& frame) {
  vmo::HetMem w = NodeWeights(frame.colorWork.Mat().size());
  module.AddNodeWeightsSimple(frame, w);
  return w.Mat().clone();
}

// As the engine drives a module: a weight pass, then learning from the finished frame.
void Learn(NodeWeightModule& module, const vmo::Frame& frame, int times) {
  // The weights are dropped here. The pass still runs because it sizes the planes to the frame
  // and, in the conservative module, can lower counts before update() learns.
  for (int i = 0; i < times; ++i) {
    HistoryWeights(module, frame);
    module.update(frame);
  }
}

// Repaints the signed region only (the colour, hence the cached blur, stays).
void SetSigned(vmo::Frame& frame, const cv::Rect& area, float value) { frame.floatWorkA.Mat()(area).setTo(value); }

::userInfo LegacyUser(int top, int bottom, int left, int right, bool isNew, bool entered) {
  ::userInfo u;
  // The box is half open: top 8 and bottom 10 cover rows 8 and 9. Coordinates may lie outside the
  // frame, and equal top and bottom make an empty box.
  u.body.top = top;
  u.body.bottom = bottom;
  u.body.left = left;
  u.body.right = right;
  u.isNew = isNew;
  u.entered = entered;
  return u;
}

// Either flag being non-zero marks the user as one that makes the conservative history forget; the
// tests count (1, 0) and (0, 3) as flagged and (0, 0) as not.
vmo::userInfo User(uint8_t flagA, uint8_t flagB) {
  vmo::userInfo u;
  u.flagA = flagA;
  u.flagB = flagB;
  return u;
}

// The brightness weight of one pixel from the module's planes.
float BrightnessWeight(const BrightnessModelColorHistory& m, const cv::Vec3b& colour, float beta, int y, int x) {
  // This recomputes the formula independently of the weight pass. It checks neither the number of
  // samples nor the signed region, so the caller must pick a pixel that has learnt enough and is
  // not on the person's side.
  const cv::Vec3f mean = m.Mean().at<cv::Vec3f>(y, x);
  const cv::Vec3f var = m.Variance().at<cv::Vec3f>(y, x);
  double d = 0.0;
  // Colours are scaled to 0..1 before the mean is subtracted, and each channel's squared distance
  // is divided by its own variance, so the same shift counts less where the background flickers.
  for (int k = 0; k < 3; ++k) d += std::pow(colour[k] / 255.0 - mean[k], 2) / var[k];
  const double fit = std::exp(-beta * d);
  // The 1e-4 keeps the divisor away from zero when the variances are tiny; it then settles near
  // 0.5623, making the scale about 133 times the confidence.
  const double scale = 75.0 * m.Confidence().at<float>(y, x) / std::pow(var[0] * var[1] * var[2] + 1e-4, 0.0625);
  // The result runs from -scale for a perfect fit (fit 1) to +scale for a foreign colour (fit 0),
  // and crosses zero at fit 0.5, where beta * d equals ln 2.
  return static_cast<float>(scale * (1.0 - 2.0 * fit));
}

TEST(ColorHistoryNodes, NamesAndParameters) {
  // A negative window is accepted and stored as given, not clamped.
  BrightnessModelColorHistory brightness(ParamMap{{"beta_history", "10"}, {"user_clear_window", "-2"}});
  EXPECT_EQ(brightness.name, "BrightnessModelColorHistoryNode");
  EXPECT_FALSE(brightness.serial);
  EXPECT_FLOAT_EQ(brightness.bg_erode, 10.0f);
  EXPECT_FLOAT_EQ(brightness.beta_history, 10.0f);
  EXPECT_EQ(brightness.user_clear_window, -2);
  // An explicit plus sign parses too. Keys that are left out keep their defaults, checked below
  // for update_rate and beta_history.
  ConservativeColorHistory conservative(ParamMap{{"gamma", "2"}, {"user_clear_window", "+7"}});
  EXPECT_EQ(conservative.name, "ConservativeColorHistoryNode");
  EXPECT_FALSE(conservative.serial);
  EXPECT_FLOAT_EQ(conservative.gamma, 2.0f);
  EXPECT_FLOAT_EQ(conservative.update_rate, 0.9f);
  EXPECT_FLOAT_EQ(conservative.beta_history, 30.0f);
  EXPECT_EQ(conservative.user_clear_window, 7);
  // Both modules must refuse every one of these maps, so a bad value throws from the constructor
  // instead of falling back to a default. Boost's own cast can read "nan" as a float, so refusing
  // it takes more than a plain cast.
  for (const ParamMap& malformed : std::vector<ParamMap>{{{"update_rate", "fast"}},
                                                         {{"user_clear_window", "2.5"}},
                                                         {{"user_clear_window", ""}},
                                                         {{"beta_history", "nan"}}}) {
    EXPECT_THROW(BrightnessModelColorHistory{malformed}, boost::bad_lexical_cast);
    EXPECT_THROW(ConservativeColorHistory{malformed}, boost::bad_lexical_cast);
  }
}

TEST(BrightnessModelColorHistory, WeightsOnlyFromTheThirdBackgroundSample) {
  BrightnessModelColorHistory module(ParamMap{});
  // Negative signed values are the background side; -15 is far enough from the line to be learnt
  // with the default parameters.
  auto wall = MakeUniformScene(kNodesSize, kNodesWall, -15.0f);
  SetSigned(*wall, cv::Rect(0, 0, kNodesSize.width, 4), 0.0f);  // on the line: weighted, never learns
  for (int sample = 1; sample <= 2; ++sample) {
    Learn(module, *wall, 1);
    EXPECT_EQ(cv::countNonZero(HistoryWeights(module, *wall)), 0) << sample;
  }
  // The first sample leaves the confidence at 0 and each later one closes a quarter of the gap to
  // 1: 0.25 after two samples, then 0.25 + 0.25 * 0.75 = 0.4375 after three.
  EXPECT_FLOAT_EQ(module.Confidence().at<float>(10, 10), 0.25f);
  Learn(module, *wall, 1);
  EXPECT_FLOAT_EQ(module.Confidence().at<float>(10, 10), 0.4375f);
  const cv::Mat w = HistoryWeights(module, *wall);
  // The colour fits: k (1 - 2) with k = 75 x confidence / (1e-15 + 1e-4)^0.0625.
  const float k = 75.0f * 0.4375f / std::pow(1e-15f + 1e-4f, 0.0625f);
  // With equal samples the variance sits at 1e-5 per channel, whose product is the 1e-15 above. So
  // k is 32.8125 / 0.5623, about 58.35, and a perfect fit gives -k.
  EXPECT_NEAR(w.at<float>(10, 10), -k, 1e-3f);
  // Rows on the line would accept a weight, but they have learnt nothing and so stay at zero.
  EXPECT_EQ(cv::countNonZero(w.rowRange(0, 4)), 0);
  EXPECT_EQ(cv::countNonZero(w.rowRange(4, kNodesSize.height) != w.at<float>(10, 10)), 0);

  // Background-side or open pixels get the weight; the person's side none; a departing colour
  // pushes towards the person.
  auto test = MakeUniformScene(kNodesSize, cv::Vec3b(200, 30, 20), -15.0f);
  // Rows 10 to 17 go to the person's side and rows 8 and 9 onto the line, so one pass covers all
  // three cases.
  SetSigned(*test, cv::Rect(0, 10, kNodesSize.width, 8), 0.5f);
  SetSigned(*test, cv::Rect(0, 8, kNodesSize.width, 2), 0.0f);
  const cv::Mat away = HistoryWeights(module, *test);
  // The blue channel alone is 140 / 255 away; divided by a variance of 1e-5 this drives the fit to
  // 0, leaving the full +k.
  EXPECT_NEAR(away.at<float>(6, 6), k, 1e-3f);
  EXPECT_NEAR(away.at<float>(9, 6), k, 1e-3f);
  EXPECT_EQ(cv::countNonZero(away.rowRange(10, kNodesSize.height)), 0);
}

TEST(ColorHistoryNodes, BetaHistoryHoldsAcrossReset) {
  // Brightness: two alternating blues give each pixel a spread, so beta matters.
  const cv::Vec3b other(kNodesWall[0] + 60, kNodesWall[1], kNodesWall[2]),
      probe(kNodesWall[0] + 35, kNodesWall[1], kNodesWall[2]);
  auto a = MakeUniformScene(kNodesSize, kNodesWall, -15.0f), b = MakeUniformScene(kNodesSize, other, -15.0f);
  auto test = MakeUniformScene(kNodesSize, probe, -15.0f);
  BrightnessModelColorHistory brightness(ParamMap{{"beta_history", "10"}});
  ConservativeColorHistory conservative(ParamMap{{"beta_history", "10"}, {"gamma", "2"}});
  float brightnessWeight = 0.0f, conservativeWeight = 0.0f;
  for (int round = 0; round < 2; ++round) {
    // Three samples of each colour alternate, which is enough to pass the third-sample threshold
    // and leaves a blue variance well above its floor.
    for (int i = 0; i < 6; ++i) Learn(brightness, i % 2 ? *b : *a, 1);
    // Eleven samples are the fewest that give a conservative weight.
    Learn(conservative, *a, 11);
    const float expected = BrightnessWeight(brightness, probe, 10.0f, 5, 5);
    // This guards the test itself: if beta 10 and beta 30 gave nearly the same weight here, a beta
    // lost in Reset() would go unnoticed.
    ASSERT_GT(std::fabs(expected - BrightnessWeight(brightness, probe, 30.0f, 5, 5)), 1.0f);
    const float w = HistoryWeights(brightness, *test).at<float>(5, 5);
    EXPECT_NEAR(w, expected, 1e-3f * std::fabs(expected)) << round;
    // Conservative: the mean is exactly the wall colour, the distance 35 / 255.
    const float c = HistoryWeights(conservative, *test).at<float>(5, 5);
    // The conservative distance is not squared and not divided by a variance. 10 * 35 / 255 is
    // about 1.373, so the weight is about -0.507; with beta 30 it would be about -0.033.
    EXPECT_NEAR(c, -2.0f * std::exp(-10.0f * 35.0f / 255.0f), 1e-6f) << round;
    if (round == 0) {
      brightnessWeight = w;
      conservativeWeight = c;
      // Reset() must empty the learnt planes but keep the parameters. The second round then
      // repeats the same samples and has to reproduce the first round's weights bit for bit.
      brightness.Reset();
      conservative.Reset();
      EXPECT_EQ(brightness.beta_history, 10.0f);
      EXPECT_EQ(cv::countNonZero(brightness.Valid()), 0);
      EXPECT_EQ(cv::countNonZero(conservative.Count()), 0);
      EXPECT_EQ(cv::countNonZero(HistoryWeights(brightness, *test)), 0);
      EXPECT_EQ(cv::countNonZero(HistoryWeights(conservative, *test)), 0);
    } else {
      EXPECT_EQ(w, brightnessWeight);
      EXPECT_EQ(c, conservativeWeight);
    }
  }
}

TEST(BrightnessModelColorHistory, ChangedLegacyUserForgetsAWindowClippedToTheBorder) {
  struct Case {
    const char* what;
    ::userInfo user;
    cv::Rect cleared;  // the valid flags that drop, the rest stay
  };
  const int W = kNodesSize.width, H = kNodesSize.height;
  // Each box pixel p clears from p - 5 to p + 4 on both axes. For the inside case, columns 10 to
  // 12 clear 5 to 16, which is 3 + 5 + 4 = 12 wide, and rows 8 and 9 clear 3 to 13, which is 11
  // high. Windows are cut at the border. One of isNew and entered is enough to trigger the
  // clearing.
  const std::vector<Case> cases = {
      {"top left, past the border", LegacyUser(-3, 4, -3, 4, true, false), cv::Rect(0, 0, 8, 8)},
      {"bottom right, past the border", LegacyUser(H - 3, H + 5, W - 3, W + 5, false, true),
       cv::Rect(W - 8, H - 8, 8, 8)},
      {"inside", LegacyUser(8, 10, 10, 13, true, true), cv::Rect(5, 3, 3 + 5 + 4, 2 + 5 + 4)},
      {"not flagged", LegacyUser(0, H, 0, W, false, false), cv::Rect()},
      {"empty box", LegacyUser(5, 5, 0, W, true, false), cv::Rect()},
  };
  for (const Case& c : cases) {
    BrightnessModelColorHistory module(ParamMap{});
    auto frame = MakeUniformScene(kNodesSize, kNodesWall, -15.0f);
    Learn(module, *frame, 1);
    // The valid flag is set by the very first sample, well before the pixel earns a weight, so one
    // Learn() is enough to have something to clear.
    ASSERT_EQ(cv::countNonZero(module.Valid()), kNodesSize.area());
    // The whole box is on the person's side (0 counts); the window reaches beyond it.
    const cv::Rect box(cv::Point(c.user.body.left, c.user.body.top), cv::Point(c.user.body.right, c.user.body.bottom));
    // The intersection keeps the region inside the matrix, since some boxes start at -3 or end
    // past the border and an out-of-range region would throw.
    SetSigned(*frame, box & cv::Rect(0, 0, W, H), 0.0f);
    frame->legacyUsers->push_back(c.user);
    // The pixels around the box are still at -15 and could be learnt in this same update, yet they
    // must end up invalid, so clearing has to win over learning.
    module.update(*frame);
    cv::Mat expected(kNodesSize, CV_8UC1, cv::Scalar(1));
    expected(c.cleared).setTo(cv::Scalar(0));
    EXPECT_EQ(cv::norm(module.Valid(), expected, cv::NORM_INF), 0.0) << c.what;
  }
  // Box pixels on the background side clear nothing.
  BrightnessModelColorHistory module(ParamMap{});
  auto frame = MakeUniformScene(kNodesSize, kNodesWall, -15.0f);
  frame->legacyUsers->push_back(LegacyUser(0, H, 0, W, true, true));
  // Clearing needs both a flagged user and box pixels at 0 or above; here the flagged box covers
  // the frame but all of it is at -15.
  Learn(module, *frame, 2);
  EXPECT_EQ(cv::countNonZero(module.Valid()), kNodesSize.area());
}

TEST(ConservativeColorHistory, ElevenSamplesOfTheMeanGiveExactlyMinusGamma) {
  ConservativeColorHistory module(ParamMap{{"gamma", "2"}});
  auto wall = MakeUniformScene(kNodesSize, kNodesWall, -15.0f);
  Learn(module, *wall, 10);
  // Ten samples are still too few; the eleventh, added by the bare update() below, switches the
  // weight on.
  EXPECT_EQ(cv::countNonZero(HistoryWeights(module, *wall)), 0);
  module.update(*wall);
  const cv::Mat w = HistoryWeights(module, *wall);
  // Exact equality holds because the distance to the mean is 0 and exp(0) is 1, leaving just
  // -gamma.
  EXPECT_EQ(cv::countNonZero(w != -2.0f), 0);

  // On the person's side an established pixel gets nothing and its count halves.
  SetSigned(*wall, cv::Rect(0, 0, 4, 4), 1.0f);
  // The halving happens inside this weight pass, with no update() in between: 11 >> 1 = 5. At 5
  // the pixel is below the threshold again and must learn anew before it gets a weight.
  const cv::Mat onPerson = HistoryWeights(module, *wall);
  EXPECT_EQ(cv::countNonZero(onPerson(cv::Rect(0, 0, 4, 4))), 0);
  EXPECT_EQ(module.Count().at<int32_t>(0, 0), 5);
  EXPECT_EQ(module.Count().at<int32_t>(5, 5), 11);
  EXPECT_EQ(onPerson.at<float>(5, 5), -2.0f);
}

TEST(ConservativeColorHistory, EveryFlaggedUserHalvesAgainNearThePerson) {
  const int w = 5;
  auto wall = MakeUniformScene(kNodesSize, kNodesWall, -15.0f);
  // Two person pixels 3 columns apart, one in the corner.
  auto frame = MakeUniformScene(kNodesSize, kNodesWall, -15.0f);
  SetSigned(*frame, cv::Rect(10, 8, 1, 1), 2.0f);
  SetSigned(*frame, cv::Rect(13, 8, 1, 1), 2.0f);
  SetSigned(*frame, cv::Rect(0, 0, 1, 1), 2.0f);
  // The expected passes are the number of flagged users per list, 0, 0, 1 and 2, so the unflagged
  // user in the last list adds nothing.
  const std::vector<std::vector<vmo::userInfo>> lists = {
      {}, {User(0, 0)}, {User(1, 0)}, {User(1, 0), User(0, 0), User(0, 3)}};
  const std::vector<int> passes = {0, 0, 1, 2};
  for (size_t l = 0; l < lists.size(); ++l) {
    ConservativeColorHistory module(ParamMap{});
    // Eighty samples leave room for four halvings without reaching zero.
    Learn(module, *wall, 80);
    *frame->users = lists[l];
    // update() is called without a weight pass, whose own halving on person pixels would otherwise
    // mix into the counts. Learning comes before forgetting: a neighbour goes to 81 and then 81 >>
    // 1 = 40, whereas the reverse order would give 41.
    module.update(*frame);
    const int k = passes[l];
    const cv::Mat count = module.Count();
    // Person pixels do not learn; the rest hold 81 before halving.
    EXPECT_EQ(count.at<int32_t>(8, 10), 80 >> (2 * k)) << l;
    // Column 8 is 2 from column 10 and exactly 5 from column 13, so it lies in both windows.
    EXPECT_EQ(count.at<int32_t>(8, 8), 81 >> (2 * k)) << l;           // near both
    EXPECT_EQ(count.at<int32_t>(8, 16), 81 >> k) << l;                // near the second only
    // The conservative window includes both ends, p - 5 to p + 5, unlike the brightness one, which
    // stops at p + 4.
    EXPECT_EQ(count.at<int32_t>(8, 13 + w), 81 >> k) << l;            // w from it
    EXPECT_EQ(count.at<int32_t>(8, 13 + w + 1), 81) << l;             // beyond
    EXPECT_EQ(count.at<int32_t>(8 + w + 1, 10), 81) << l;
    EXPECT_EQ(count.at<int32_t>(w, 0), 81 >> k) << l;                 // the corner's window
    EXPECT_EQ(count.at<int32_t>(w + 1, 0), 81) << l;
  }
  // The public form halves once per person pixel; 32 and more halvings empty the count.
  ConservativeColorHistory module(ParamMap{{"user_clear_window", "7"}});
  // With window 7 even a corner pixel has 8 * 8 = 64 person pixels in reach. Shifting a 32-bit
  // integer by 32 or more is undefined in C++, so the module cannot simply shift by that number.
  Learn(module, *wall, 3);
  auto person = MakeUniformScene(kNodesSize, kNodesWall, 3.0f);
  module.ForgetAroundForeground(person->floatWorkA);
  EXPECT_EQ(cv::countNonZero(module.Count()), 0);
}

TEST(ColorHistoryNodes, APixelAlwaysOnThePersonsSideNeverLearns) {
  auto frame = module_test::MakeModuleScene({.size = cv::Size(64, 48)});
  const cv::Mat person = frame->floatWorkA.Mat() > 0.0f;
  // The scene's user is left unflagged, so zeros under the person come from not learning and not
  // from forgetting.
  frame->users->front().flagA = 0;
  BrightnessModelColorHistory brightness(ParamMap{});
  ConservativeColorHistory conservative(ParamMap{});
  // Fifteen rounds exceed both thresholds, 3 and 11 samples, so a person pixel that learnt by
  // mistake would show up as a weight.
  for (int i = 0; i < 15; ++i) {
    const cv::Mat wb = HistoryWeights(brightness, *frame), wc = HistoryWeights(conservative, *frame);
    EXPECT_EQ(cv::countNonZero((wb != 0.0f) & person), 0);
    EXPECT_EQ(cv::countNonZero((wc != 0.0f) & person), 0);
    brightness.update(*frame);
    conservative.update(*frame);
  }
  EXPECT_EQ(cv::countNonZero(brightness.Valid() & person), 0);
  // The count is 32-bit while the mask is 8-bit; comparing with 0 first gives an 8-bit mask that
  // the & operator can combine.
  EXPECT_EQ(cv::countNonZero((conservative.Count() != 0) & person), 0);
  // The background must have learnt, otherwise the zeros above would prove nothing.
  EXPECT_GT(cv::countNonZero(conservative.Count()), 0);
  EXPECT_GT(cv::countNonZero(brightness.Valid()), 0);
}

TEST(ColorHistoryNodes, PlanesFollowTheFrameSize) {
  auto small = MakeUniformScene(kNodesSize, kNodesWall, -15.0f);
  auto large = MakeUniformScene(cv::Size(32, 20), kNodesWall, -15.0f);
  auto transposed = MakeUniformScene(cv::Size(kNodesSize.height, kNodesSize.width), kNodesWall, -15.0f);
  BrightnessModelColorHistory brightness(ParamMap{});
  ConservativeColorHistory conservative(ParamMap{});
  // Learning before any weight pass creates the planes at the blurred colour's size.
  brightness.update(*small);
  conservative.update(*small);
  EXPECT_EQ(brightness.Valid().size(), kNodesSize);
  EXPECT_EQ(conservative.Count().at<int32_t>(3, 3), 1);
  Learn(conservative, *small, 2);
  // A new size, even of the same pixel count, starts over.
  for (const vmo::Frame* frame : {large.get(), transposed.get()}) {
    const cv::Size size = frame->colorWork.Mat().size();
    // A weight pass alone has to replace the planes; no update() runs on the new sizes.
    HistoryWeights(brightness, *frame);
    HistoryWeights(conservative, *frame);
    EXPECT_EQ(brightness.Valid().size(), size);
    EXPECT_EQ(cv::countNonZero(brightness.Valid()), 0);
    EXPECT_EQ(conservative.Count().size(), size);
    EXPECT_EQ(cv::countNonZero(conservative.Count()), 0);
  }
}

TEST(ColorHistoryNodes, FramesWhosePlanesDifferAreSkipped) {
  auto frame = MakeUniformScene(kNodesSize, kNodesWall, -15.0f);
  BrightnessModelColorHistory brightness(ParamMap{});
  ConservativeColorHistory conservative(ParamMap{{"gamma", "3"}});
  // Four and twelve samples put both modules past their thresholds, so the zero weights at the end
  // can only come from skipping the frame.
  Learn(brightness, *frame, 4);
  Learn(conservative, *frame, 12);
  // Only the signed plane shrinks, to 21 columns; the colour keeps its size, so the modules must
  // compare the planes with each other.
  frame->floatWorkA = vmo::HetMem(kNodesSize.width - 3, kNodesSize.height, vmo::HetMem::FMT_32FC1);
  frame->floatWorkA.Mat().setTo(cv::Scalar(-15.0f));
  frame->users->push_back(User(1, 1));
  frame->legacyUsers->push_back(LegacyUser(0, kNodesSize.height, 0, kNodesSize.width, true, true));
  // A plain cv::Mat copy shares its pixels, so without clone() the later comparison could compare
  // a plane with itself.
  const cv::Mat validBefore = brightness.Valid().clone(), countBefore = conservative.Count().clone();
  brightness.update(*frame);
  conservative.update(*frame);
  EXPECT_EQ(cv::norm(brightness.Valid(), validBefore, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(conservative.Count(), countBefore, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::countNonZero(HistoryWeights(brightness, *frame)), 0);
  EXPECT_EQ(cv::countNonZero(HistoryWeights(conservative, *frame)), 0);
}

TEST(ColorHistoryNodes, ConcurrentRowsEqualSerialRows) {
  const cv::Size size(96, 54);
  BrightnessModelColorHistory brightness(ParamMap{{"bg_erode", "1"}}), brightnessSerial(ParamMap{{"bg_erode", "1"}});
  ConservativeColorHistory conservative(ParamMap{{"bg_erode", "1"}}), conservativeSerial(ParamMap{{"bg_erode", "1"}});
  // The flag is set after construction and must take effect on the following passes.
  brightnessSerial.serial = true;
  conservativeSerial.serial = true;
  std::vector<std::unique_ptr<vmo::Frame>> frames;
  for (uint32_t seed = 1; seed <= 3; ++seed) frames.push_back(module_test::MakeModuleScene({.size = size, .seed = seed}));
  // One frame carries a flagged user and another a new legacy user, so the forgetting paths run in
  // the comparison as well.
  frames[1]->users->front().flagA = 1;
  frames[2]->legacyUsers->front().isNew = true;
  // Twelve rounds show each of the three frames four times, in the same order to all four modules.
  for (int i = 0; i < 12; ++i) {
    const vmo::Frame& frame = *frames[static_cast<size_t>(i) % 3];
    Learn(brightness, frame, 1);
    Learn(brightnessSerial, frame, 1);
    Learn(conservative, frame, 1);
    Learn(conservativeSerial, frame, 1);
  }
  auto frame = module_test::MakeModuleScene({.size = size, .seed = 99, .openBand = 6});
  const cv::Mat a = HistoryWeights(brightness, *frame), b = HistoryWeights(brightnessSerial, *frame);
  EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0);
  // Two empty results would also be equal, so over a third of the 5184 pixels must carry a weight.
  EXPECT_GT(cv::countNonZero(a), size.area() / 3);
  const cv::Mat c = HistoryWeights(conservative, *frame), d = HistoryWeights(conservativeSerial, *frame);
  EXPECT_EQ(cv::norm(c, d, cv::NORM_INF), 0.0);
  EXPECT_GT(cv::countNonZero(c < 0.0f), size.area() / 3);
  EXPECT_EQ(cv::norm(conservative.Count(), conservativeSerial.Count(), cv::NORM_INF), 0.0);
}

}  // namespace
